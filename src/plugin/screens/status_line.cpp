#include "plugin/screens/status_line.h"

#include <cstdint>

#include "call_table/host_services.h"
#include "plugin/screens/fill_text.h"
#include "plugin/settings/settings.h"

void ShowStatusMessage(const char* text) {
  HostSetColour(static_cast<uint8_t>(SettingNumber(Status_Color)));
  HostGotoXY(SettingNumber(Status_X), SettingNumber(Status_Y));
  HostPrint(text);
  HostGetKey();
  HostPrint(Backspaces(static_cast<int16_t>(HostTextLength(text) - 1)));
}
