#include "plugin/screens/status_line.h"

#include <cstdint>

#include "call_table/host_services.h"
#include "plugin/screens/fill_text.h"
#include "plugin/settings/settings.h"

void StatusPlace() {
  HostSetColour(static_cast<uint8_t>(SettingNumber(Status_Color)));
  HostGotoXY(SettingNumber(Status_X), SettingNumber(Status_Y));
}

void ShowStatusMessage(const char* text) {
  StatusPlace();
  HostPrint(text);
  HostGetKey();
  HostPrint(Backspaces(static_cast<int16_t>(HostTextLength(text) - 1)));
}

int16_t AskOnStatusLine(const char* text) {
  StatusPlace();
  HostPrint(text);
  return HostGetKey();
}

void ClearStatusText(int16_t length) {
  StatusPlace();
  HostPrint(Blanks(length));
}
