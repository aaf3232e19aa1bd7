// R on the list: a caller tells the sysop the selected entry is wrong. On
// the status line: what is wrong (1 gone, 2 wrong details, 3 other), then a
// line of text that may stay empty; Esc at either gives up and nothing is
// kept. The host keeps the report; the list does not change.
#pragma once

#include <cstdint>

// True when the board takes reports (Report_Level is a number).
bool ReportsOn();

// Asks and hands the report of the selected entry (SelectedRecord, entry
// CurrentEntry) to the host, then tells the caller how it went and waits for
// one key. The status line is left as it stands; the caller shows the list
// screen again.
void ReportEntry();
