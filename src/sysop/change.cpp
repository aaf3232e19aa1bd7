#include "sysop/change.h"

#include "sysop/fields.h"

namespace zelto::sysop {

bool Commit(std::string_view command, board::EntryStore& store, const board::ListChange& change,
            board::Change& line) {
  if (line.who.empty()) line.who = kSysopName;
  // A change that failed (board::ChangeFailed) is told by the dispatcher.
  const board::Applied applied = store.Apply(change, line);
  if (applied.journalled) return true;
  std::fprintf(stderr, "zelto %.*s: %s (the change stands, %s)\n", static_cast<int>(command.size()), command.data(),
               applied.journal_error.c_str(), applied.line_kept ? "journalled at the next open" : "not journalled");
  return false;
}

void CheckEntry(int32_t entry, int32_t count) {
  if (entry > count)
    throw Failure::Work("no entry " + std::to_string(entry) + " (the list has " + std::to_string(count) +
                        (count == 1 ? " entry)" : " entries)"));
}

void CheckExpectedName(const Options& options, int32_t entry, const board::Record& record) {
  auto expected = options.Value("--expect-name");
  if (!expected) return;
  board::TextCounts ignored;
  if (StoredText(*expected, ignored) == record.Text(board::Field::kName)) return;
  throw Failure::Work("entry " + std::to_string(entry) + " is named '" + ShownText(record.Text(board::Field::kName)) +
                      "', not '" + *expected + "': left as it is");
}

}  // namespace zelto::sysop
