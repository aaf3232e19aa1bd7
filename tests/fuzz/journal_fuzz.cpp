// One line of zelto.log as a damaged or hand-edited journal may hold it:
// reading it never fails but by saying what is wrong, and a change it
// gives is written back as one line of UTF-8 that reads again the same.
#include <cstdint>
#include <string>
#include <string_view>

#include "board/journal.h"
#include "fuzz_check.h"

namespace {

bool Same(const zelto::board::JournalEntries& a, const zelto::board::JournalEntries& b) {
  if (a.numbers != b.numbers || a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!(a.records[i] == b.records[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  zelto::board::Change change;
  try {
    change = zelto::board::ParseJournalLine(line);
  } catch (const zelto::board::StoreError& error) {
    FUZZ_CHECK(std::string_view(error.what()).size() > 0);
    return 0;
  }
  const std::string written = zelto::board::JournalLine(change);
  FUZZ_CHECK(fuzz::IsUtf8(written));
  FUZZ_CHECK(written.find('\n') == std::string::npos);
  const zelto::board::Change again = zelto::board::ParseJournalLine(written);
  FUZZ_CHECK(again.id == change.id && again.time == change.time && again.who == change.who);
  FUZZ_CHECK(again.what == change.what && again.note == change.note && again.undoes == change.undoes);
  FUZZ_CHECK(Same(again.before, change.before));
  FUZZ_CHECK(Same(again.after, change.after));
  return 0;
}
