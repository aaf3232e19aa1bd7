#include "plugin/screens/report.h"

#include "call_table/host_services.h"
#include "plugin/screens/fill_text.h"
#include "plugin/screens/status_line.h"
#include "plugin/settings/settings.h"
#include "plugin/shell/plugin.h"
#include "plugin/store/entries.h"

namespace {
constexpr const char kWhatIsWrong[] = "Wrong? 1 gone, 2 wrong details, 3 other";
constexpr const char kSayMore[] = "Say more: ";
constexpr const char kThanks[] = "Thank you, the sysop will look.";
constexpr const char kAlready[] = "You reported this board already.";
constexpr const char kTooMany[] = "No more reports today, thank you.";
constexpr const char kNotKept[] = "The report could not be kept.";
constexpr int16_t kSayMoreLength = sizeof kSayMore - 1;
constexpr int16_t kWhatIsWrongLength = sizeof kWhatIsWrong - 1;
constexpr int16_t kKeyEsc = 0x1B;
constexpr int16_t kScreenColumns = 80;
// The longest line a caller may add: a field's room.
constexpr int16_t kTextMax = 79;

// What the host answers, and what the caller is told.
struct Answer {
  int16_t result;
  const char* text;
};
constexpr Answer kAnswers[] = {
    {kReportStored, kThanks},
    {kReportAlreadyOpen, kAlready},
    {kReportTooMany, kTooMany},
};

char ReportText[kTextMax + 1];


// The kind the caller chose with a digit; 0 when they gave up.
int16_t AskKind() {
  StatusPlace();
  HostPrint(kWhatIsWrong);
  for (;;) {
    const int16_t key = HostGetKey();
    if (key >= '1' && key <= '3') return static_cast<int16_t>(key - '0');
    if (key == kKeyEsc || key == 0x18 || key == 0x11) return 0;
  }
}

// The line after the prompt, up to the screen's edge and no longer than one
// run of blanks can clear again with the prompt; false when given up.
bool AskText() {
  for (char& ch : ReportText) ch = 0;
  StatusPlace();
  HostPrint(Blanks(kWhatIsWrongLength));
  StatusPlace();
  HostPrint(kSayMore);
  int16_t room = static_cast<int16_t>(kScreenColumns - SettingNumber(Status_X) - kSayMoreLength);
  if (room > kTextMax) room = kTextMax;
  if (room > kMaxBlanks - kSayMoreLength) room = static_cast<int16_t>(kMaxBlanks - kSayMoreLength);
  if (room < 1) return true;  // no room on the line: the report goes without
  const int16_t typed = HostInputField(ReportText, room, kInputEscGivesUp);
  ReportText[room] = 0;
  return typed >= 0;
}
}  // namespace

bool ReportsOn() { return SettingIsNumber(Report_Level); }

void ReportEntry() {
  const int16_t kind = AskKind();
  if (kind == 0 || !AskText()) return;
  const int16_t result = HostReportEntry(EntryFile, CurrentEntry, &SelectedRecord, kind, ReportText);
  const char* told = kNotKept;
  for (const Answer& answer : kAnswers)
    if (answer.result == result) told = answer.text;
  // Over whatever the line held before: the prompt and what was typed.
  StatusPlace();
  HostPrint(Blanks(static_cast<int16_t>(kSayMoreLength + HostTextLength(ReportText))));
  ShowStatusMessage(told);
}
