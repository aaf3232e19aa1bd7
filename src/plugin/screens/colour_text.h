// Text with colour codes: "@" and a character c sets colour c - 48 when c is
// a digit, else c - 55 ("@A" to "@F" are 10 to 15; lowercase is not hex
// here); "@@" prints one "@". Everything else is printed as it stands.
#pragma once

// Writes text at the cursor, one character at a time. The last colour set
// stays in force. Nothing beyond the terminating zero is read.
void ColourText(const char* text);
