#include "plugin/screens/exit_sequence.h"

#include <cstdint>

#include "plugin/screens/colour_text.h"
#include "plugin/screens/screen_wipe.h"
#include "call_table/host_services.h"

namespace {
// The second frame is "@B" and one backslash: it writes column 1 only.
constexpr const char* const kSpinnerFrames[] = {"@B||", "@B\\", "@B--", "@B//"};
constexpr int32_t kFramePause = 50;

constexpr const char kOpeningMarks[] = "@B>>";
constexpr const char kClosingMarks[] = "@B<<";
constexpr const char kCreditLine[] = "@8Zelto v1.00 by the Zelto authors";
constexpr const char kFreeDark[] = "@8FREE";
constexpr const char kFreeGrey[] = "@7FREE";
constexpr const char kFreeBright[] = "@FFREE";
constexpr const char kWareDark[] = "@8ware";
constexpr const char kWareGrey[] = "@7ware";
constexpr const char kWareBright[] = "@Fware";
constexpr const char kFarewell[] = "@8Terminatin' .. i WILL be back ..";

constexpr int16_t kRow = 1;
constexpr int16_t kMarksColumn = 1;
constexpr int16_t kTextColumn = 4;
constexpr int16_t kWareColumn = 8;
constexpr int32_t kHoldPause = 1500;
constexpr int32_t kStepPause = 200;

// "FREE" brightens to 15 and stays; "ware" brightens to 15 and fades to 8.
struct ColourStep {
  int16_t column;
  const char* text;
};
constexpr ColourStep kColourSteps[] = {
    {kTextColumn, kFreeGrey}, {kTextColumn, kFreeBright}, {kWareColumn, kWareDark},
    {kWareColumn, kWareGrey}, {kWareColumn, kWareBright}, {kWareColumn, kWareGrey},
    {kWareColumn, kWareDark},
};

void TextAt(int16_t column, const char* text) {
  HostGotoXY(column, kRow);
  ColourText(text);
}

void SpinTwice() {
  Spinner();
  Spinner();
}
}  // namespace

void Spinner() {
  for (const char* frame : kSpinnerFrames) {
    TextAt(kMarksColumn, frame);
    HostDelay(kFramePause);
  }
}

void ExitSequence() {
  ScreenWipe();
  SpinTwice();
  TextAt(kMarksColumn, kOpeningMarks);
  TextAt(kTextColumn, kCreditLine);
  HostDelay(kHoldPause);
  SpinTwice();

  HostGotoXY(kMarksColumn, kRow);
  HostClearEol();
  TextAt(kMarksColumn, kOpeningMarks);
  TextAt(kTextColumn, kFreeDark);
  for (const ColourStep& step : kColourSteps) {
    HostGotoXY(step.column, kRow);
    HostDelay(kStepPause);
    ColourText(step.text);
  }
  HostDelay(kStepPause);
  SpinTwice();

  TextAt(kMarksColumn, kClosingMarks);
  TextAt(kTextColumn, kFarewell);
  HostDelay(kHoldPause);
  PluginExit();
}
