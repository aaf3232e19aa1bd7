// Find on the list screen: a caller types a text on the status line, and the
// next entry whose Name, Skizzo, Number, Comment1 or Comment2 holds it, in
// either case, becomes the selection. Find-next looks again with the same
// text. Both are off while Find_Length is missing or 0.
#pragma once

#include <cstdint>

// The longest text a caller may type, whatever Find_Length says.
inline constexpr int16_t kFindLengthMax = 40;

// The last text looked for: empty until a find has run.
extern char FindText[kFindLengthMax + 1];

// True when the board turned find on (Find_Length above 0).
bool FindEnabled();

// What came of a find.
enum class FindResult {
  kFound,     // the entry found is CurrentEntry; the status line is blanked
  kNotFound,  // "Not found." was shown until a key, then blanked
  kGaveUp,    // nothing looked for; the status line is left as it stands
};

// Asks for a text on the status line (in Status_Color at Status_X,
// Status_Y) and looks for it from the entry after the selection, round to
// the selection itself. Found: that entry becomes CurrentEntry. Not found:
// "Not found." on the status line and a wait for one key. Either way the
// cells of the status line its texts took are blanked again in
// Status_Color. Enter with no text, or Esc, gives up: nothing moves,
// FindText stays, and the caller shows the list screen again (what the
// field showed of the text is not known).
FindResult FindEntry();

// Looks for FindText again from the entry after the selection, as FindEntry
// does, without asking. kGaveUp when there is no text yet.
FindResult FindNextEntry();

// The first entry after the selection, going on from entry 1 after the last
// one and ending with the selection itself, whose Name, Skizzo, Number,
// Comment1 or Comment2 holds text without regard to case (ASCII letters and
// the CP437 letters that have both cases). Reads each record into
// EntryBuffer, in file order. 0 when none does, or text is empty.
int16_t SearchEntries(const char* text);

// Back to the freshly loaded state: no text looked for yet.
void ResetFind();
