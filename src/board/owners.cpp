#include "board/owners.h"

#include <functional>
#include <unordered_map>

#include "board/ascii.h"

namespace zelto::board {

Copies CopiesOf(const Journal& journal, const Record& record) {
  // Every text's copies in the list, known by a hash of the texts, with the
  // caller who added the ones standing now (kept when they are gone, for an
  // undo that brings them back).
  struct Census {
    int32_t live = 0;
    bool shared = false;
    std::string adder;
  };
  std::unordered_map<size_t, Census> census;
  const auto key = [](std::string_view packed) { return std::hash<std::string_view>{}(packed); };
  const auto arrive = [](Census& at, const std::string& adder, bool shared) {
    at.shared = shared || (at.live > 0 && (at.shared || !EqualNoCase(at.adder, adder)));
    at.adder = adder;
    ++at.live;
  };
  const auto leave = [](Census& at) {
    if (at.live > 0) --at.live;
    if (at.live == 0) at.shared = false;
  };
  journal.ForEach(
      [&](const Change& change) {
        FollowedOf(KindOf(change))
            .copies(change,
                    TextMoves{[&](size_t after) {
                                Census& at = census[key(change.after.records.Packed(after))];
                                // An entry brought back by an undo is still its adder's.
                                const std::string adder =
                                    change.what == "undo" && !at.adder.empty() ? at.adder : change.who;
                                arrive(at, adder, false);
                                return false;
                              },
                              [&](size_t before) {
                                leave(census[key(change.before.records.Packed(before))]);
                                return false;
                              },
                              [&](size_t before, size_t after) {
                                Census& was_at = census[key(change.before.records.Packed(before))];
                                const Census was = was_at;
                                leave(was_at);
                                arrive(census[key(change.after.records.Packed(after))], was.adder, was.shared);
                                return false;
                              }});
        return true;
      },
      [](size_t, const std::string&) {},
      // A sort and the lines that hold no record change no copy: not parsed.
      [](std::string_view what) { return what != "sort" && what != "recover" && what != "compact"; });
  RecordList one;
  one.push_back(record);
  const auto it = census.find(key(one.Packed(0)));
  return it == census.end() ? Copies{} : Copies{it->second.live, it->second.shared};
}

std::optional<std::string> OwnerOf(const History& history, const Copies& copies, int32_t in_list) {
  if (!history.added || copies.shared || in_list > copies.live || EqualNoCase(history.added->who, kNamelessWho))
    return std::nullopt;
  return history.added->who;
}

bool OwnedBy(const BoardDir& board, const Record& record, int32_t in_list, std::string_view name) {
  if (name.empty() || EqualNoCase(name, kSysopWho) || EqualNoCase(name, kNamelessWho)) return false;
  try {
    const Journal journal(board);
    const auto owner = OwnerOf(HistoryOf(journal, record), CopiesOf(journal, record), in_list);
    return owner && EqualNoCase(*owner, name);
  } catch (const StoreError&) {
    return false;
  }
}

bool CallerOwns(const BoardDir& board, BoardFile& file, const Record& record, std::string_view name) {
  const int32_t position = file.Tell();
  if (position < 0 || file.Seek(0, 0) != 0) return false;
  int32_t in_list = 0;
  Record::Bytes bytes;
  while (file.Read(bytes.data(), kRecordSize, 1) == 1) {
    const Record other(bytes);
    if (other.IsBlank()) break;
    if (SameTexts(other, record)) ++in_list;
  }
  if (file.Seek(position, 0) != 0) return false;
  return OwnedBy(board, record, in_list, name);
}

}  // namespace zelto::board
