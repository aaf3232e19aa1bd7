#include "plugin/screens/connect.h"

#include <cstdint>

#include "call_table/host_services.h"
#include "plugin/screens/fill_text.h"
#include "plugin/screens/status_line.h"
#include "plugin/settings/settings.h"
#include "plugin/store/entries.h"

namespace {
constexpr const char kConnecting[] = "Connecting to ";
// CP437 has no ellipsis: three dots stand for it.
constexpr const char kHowBack[] = " ... (Ctrl-] brings you back)";
constexpr int16_t kConnectingLength = sizeof kConnecting - 1;
constexpr int16_t kHowBackLength = sizeof kHowBack - 1;
constexpr int16_t kScreenColumns = 80;
// A host of a list's Number field, and its port.
constexpr int16_t kWhereRoom = 88;

// Why a board is not called, as the caller is told it.
struct Refusal {
  int16_t result;
  const char* text;
};
constexpr Refusal kRefusals[] = {
    {kConnectSsh, "An ssh board: call it with ssh."},
    {kConnectPhone, "Called by phone, not from here."},
    {kConnectNoAddress, "No address to call."},
    {kConnectNotAnswering, "Not answering at the last check."},
    {kConnectService, "That port is no board's."},
    {kConnectPrivate, "A private address: not called."},
    {kConnectNoAnswer, "No answer: not connected."},
};

char Where[kWhereRoom];


// The status line's cells from Status_X to the edge, blanked.
void BlankStatusLine() {
  int16_t room = static_cast<int16_t>(kScreenColumns + 1 - SettingNumber(Status_X));
  if (room > kMaxBlanks) room = kMaxBlanks;
  if (room < 1) return;
  StatusPlace();
  HostPrint(Blanks(room));
}

void SayWhyNot(int16_t result) {
  const char* told = "Not called.";
  for (const Refusal& refusal : kRefusals)
    if (refusal.result == result) told = refusal.text;
  ShowStatusMessage(told);
}

// "Connecting to host:port ... (Ctrl-] brings you back)", the address cut
// where the whole line would pass the screen's edge.
void SayConnecting() {
  int16_t room = static_cast<int16_t>(kScreenColumns + 1 - SettingNumber(Status_X) - kConnectingLength - kHowBackLength);
  if (room < 0) room = 0;
  if (room < kWhereRoom - 1) Where[room] = 0;
  StatusPlace();
  HostPrint(kConnecting);
  HostPrint("%s", Where);  // the host's text, never a format
  HostPrint(kHowBack);
}
}  // namespace

bool ConnectOn() { return SettingIsNumber(Connect_Level); }

void ConnectEntry() {
  Where[0] = 0;
  const int16_t look = HostConnectEntry(EntryFile, &SelectedRecord, kConnectLook, Where, kWhereRoom);
  if (look != kConnectReady) {
    SayWhyNot(look);
    return;
  }
  SayConnecting();
  const int16_t went = HostConnectEntry(EntryFile, &SelectedRecord, kConnectGo, Where, kWhereRoom);
  if (went == kConnectBack) return;
  BlankStatusLine();
  SayWhyNot(went);
}
