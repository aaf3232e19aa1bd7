// What zelto sync remembers between runs: zelto.sync in the board directory.
//
// For each source, the validators of its last good fetch (sent back as a
// conditional request), when it was last synced and what came of it, and a
// claim on every address the source lists: the entries it added (with a
// hash of their eight fields as the sync last wrote them), those it added
// that were since changed or deleted here, and those that were listed here
// already when the source listed them. The claims are what give each entry
// one owner: only the source that added an entry updates or removes it.
//
// The file is text, one fact a line, written whole under a temporary name
// and renamed over the old one:
//
//   zelto-sync 1
//   source https://example.org/syncterm.lst
//   etag "5f3a-1b"
//   modified Tue, 01 Dec 2026 10:00:00 GMT
//   synced 2026-12-26T04:00:00Z
//   signed 2026-12-26T03:00:00Z
//   result 3 added, 0 updated, ...
//   tried 2026-12-27T04:00:00Z
//   outcome failed: HTTP 500
//   moved https://new.example.org/syncterm.lst
//   owned bbs.example.org:23 9c1d0a4e5b6f7a81
//   changed other.example.org:2323
//   deleted 5550100
//   listed third.example.org:23
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "board/files.h"
#include "board/record.h"
#include "board/record_list.h"

namespace zelto::sysop::sync {

inline constexpr std::string_view kStateFileName = "zelto.sync";

// A hash of a record's eight texts (FNV-1a, 64 bits): the same in every
// build and on every machine, since it is kept in the file.
uint64_t HashOf(const board::Record& record);
// The same of the texts as board::RecordList::Packed gives them.
uint64_t HashOfPacked(std::string_view packed);

enum class Claim : uint8_t {
  kOwned,    // added by the source; hash is how the sync last wrote it
  kChanged,  // added by the source and changed here since: never touched again
  kDeleted,  // added by the source (or listed here) and deleted here: not added again
  kListed,   // listed here already, by someone else, when the source listed it
};

struct ClaimOn {
  Claim claim = Claim::kOwned;
  uint64_t hash = 0;  // kOwned only
  // The merge's own mark while it reads a source: the list read now holds
  // the address (so a second board at it is left out, and the claim is not
  // forgotten). False at every other time; never kept in the file.
  bool seen = false;
};

// Address key (board::AddressKey) to claim.
using Claims = std::unordered_map<std::string, ClaimOn>;

struct SourceState {
  std::string url;
  std::string etag;           // of the last good fetch, "" for none
  std::string last_modified;  // likewise
  std::string synced;         // when it was last synced, UTC ISO 8601
  // A source pinned to a key: when the last list accepted was made, as its
  // signature's trusted comment says; an older one is refused (a replay).
  std::string signed_at;
  std::string result;         // what came of it, one line
  bool keyed = false;         // its last read named its entries' origins ("origins yes")
  Claims claims;
  // The last try, good or not, when the state was written for it: when,
  // and what came of it ("read", "not changed", "failed: ...", "held back:
  // ..."). A try that failed changes nothing else here.
  std::string tried;
  std::string outcome;
  // Where a permanent redirect (301, 308) on the last try sent it: the
  // source has moved.
  std::string moved;
};

struct SyncState {
  std::vector<SourceState> sources;

  SourceState* Find(std::string_view url);
  // The state of url, made empty when there is none yet.
  SourceState& For(std::string_view url);
  void Drop(std::string_view url);
};

// The state in bytes, and back. Parse throws std::runtime_error naming the
// line for a file that is not one.
// Without claims, only the sources' validators and results are read (what
// a sync needs before it knows that any list changed).
std::string WriteState(const SyncState& state);
SyncState ParseState(std::string_view bytes, bool with_claims = true);

// The board's zelto.sync: an empty state when there is none. Throws
// std::runtime_error for a damaged one (the sysop decides: nothing is
// started afresh behind their back, since that would forget every claim).
SyncState LoadState(const board::BoardDir& board, bool with_claims = true);
// Writes the state whole: under a temporary name beside it, brought to
// disk, renamed over zelto.sync, and the directory synced. Throws
// std::runtime_error.
void SaveState(const board::BoardDir& board, const SyncState& state);

// A sync writes the state it is about to make true as zelto.sync.new before
// it changes the list, and renames it over zelto.sync once the list and the
// journal are on disk. One that stopped between the two leaves it behind:
// the next sync (under the lock, with the list as it is) adopts it when the
// list holds what it claims (every entry it owns anew is there as it says,
// every one it let go is gone), so that sync's entries keep their owner,
// and else drops it.
inline constexpr std::string_view kPendingFileName = "zelto.sync.new";
void SavePending(const board::BoardDir& board, const SyncState& state);
void CommitPending(const board::BoardDir& board);
// Gives true when a pending state was adopted. Throws std::runtime_error.
bool ResolvePending(const board::BoardDir& board, const board::RecordList& list);

// Writes bytes as the file path whole, the same way (also for zelto.sources).
void WriteWhole(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zelto::sysop::sync
