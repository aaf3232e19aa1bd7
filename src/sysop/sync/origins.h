// Where each entry comes from, and what this board knows of each board's
// changes: zelto.origins in the board directory.
//
// Every entry has an origin: this board for an entry added here (the door,
// add, import, an edit here of another's entry), else the board that first
// listed it, named by its public key, or the published list it came from
// (its URL) for a list that is not a Zelto board's. What boards exchange
// is a map keyed by (origin, address) in which only the origin writes: each
// key has a version its origin sets (a Zelto board: the time of its change,
// always above the one before; a plain list: its Last-Modified, else when
// it was read), an edit is a higher version, and a removal is a tombstone
// with a higher version still. A board keeps per key the highest version
// any source showed it, tombstones included, so a copy can never replace a
// newer state: versions only grow, and every order of syncs ends alike.
//
// Kept by address, not by entry number, so that a sort, a delete, an undo
// and a compaction of zelto.dat, the door's included, carry it along: the
// entry at an address is a source's copy when a sync wrote it so (its claim
// in zelto.sync), else this board's own.
//
// The file is text, one fact a line, written whole under a temporary name
// and renamed over the old one (the address last, since a phone number
// holds blanks):
//
//   zelto-origins 1
//   own VERSION HASH ADDRESS             this board's entry there, as last seen
//   key VERSION HASH ORIGIN ADDRESS      the highest version seen of a live key
//   gone VERSION SINCE ORIGIN ADDRESS    a removal, learned at SINCE (seconds)
//   shown ORIGIN VERSION ADDRESS         the key a source's copy here shows
//   hidden ORIGIN ADDRESS                a key deleted or edited here
//   released ADDRESS                     let go by a source, not by its origin
//
// ORIGIN is "-" for this board, a public key, or a URL: never a blank in it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "board/files.h"
#include "board/record_list.h"

namespace zelto::sysop::sync {

inline constexpr std::string_view kOriginsFileName = "zelto.origins";
// This board, in the file (its key may change; its own entries stay its own).
inline constexpr std::string_view kThisBoard = "-";
// How long a removal is remembered and exported.
inline constexpr int64_t kTombstoneSeconds = int64_t{90} * 24 * 3600;

struct KeyState {
  uint64_t version = 0;
  bool gone = false;
  int64_t since = 0;  // gone: when this board learned of it
  uint64_t hash = 0;  // a plain list's entry: its texts, so that an unchanged one keeps its version
};

// The origins named in the file, each held once: keys refer to one by its
// number (a list of 30,000 entries from one source would otherwise hold
// its URL 30,000 times over). This board ("-") is number 0.
class OriginNames {
 public:
  OriginNames() { Id(kThisBoard); }
  // The number of name, given a new one when it has none yet.
  uint32_t Id(std::string_view name);
  std::optional<uint32_t> Find(std::string_view name) const;
  const std::string& Name(uint32_t id) const { return names_[id]; }
  // Every number, in the order of the names (the file's order).
  std::vector<uint32_t> InOrder() const;

 private:
  // Looked up by a string_view, without making a string of it.
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };
  std::vector<std::string> names_;
  std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> ids_;
};

inline constexpr uint32_t kThisBoardId = 0;

// (origin's number, address key)
using OriginKey = std::pair<uint32_t, std::string>;

struct Origins {
  OriginNames names;
  std::map<OriginKey, KeyState> keys;
  std::unordered_map<std::string, uint64_t> own_hash;  // address key -> hash of this board's entry there
  // address key -> (origin's number, version): the key a source's copy on
  // the list shows, for the export and for zelto show.
  std::unordered_map<std::string, std::pair<uint32_t, uint64_t>> shown;
  // Keys whose copy was deleted or edited here: this board's choice, so no
  // source brings them back (but --readd-deleted).
  std::set<OriginKey> hidden;
  // Addresses a keyed source let go without its origin's removal, until a
  // source's copy holds them again.
  std::set<std::string> released;
};

std::string WriteOrigins(const Origins& origins);
// Throws std::runtime_error "line N: ..." for a file that is not one.
Origins ParseOrigins(std::string_view bytes);
// An empty one when there is none. Throws std::runtime_error.
Origins LoadOrigins(const board::BoardDir& board);
// Written whole (temporary file, synced, renamed). Throws std::runtime_error.
void SaveOrigins(const board::BoardDir& board, const Origins& origins);

// What one source says of an entry it lists, or of a removal.
struct Fact {
  std::string origin;  // "" when the list names none: the source is the origin
  uint64_t version = 0;
  bool gone = false;
  uint64_t hash = 0;  // without an origin: the entry's texts (a new version only when they change)
};

// Brings the board's own keys up to date with the list: an entry that is no
// source's copy (copy gives the addresses that are, with the hash the sync
// wrote) is this board's own; a new or changed one gets a version above its
// last (at least now), and an own key whose entry is gone becomes a
// tombstone the same way; a source's copy deleted or edited here hides its
// key, and one back as it was (an undo) shows it again. Removals older than
// kTombstoneSeconds are forgotten. Gives true when anything changed.
bool UpdateOwn(Origins& origins, const board::RecordList& list,
               const std::unordered_map<std::string, uint64_t>& copies, int64_t now);

// Takes in what a source shows: for each fact on an address (key), the key
// (origin or, without one, the source's url) goes to the higher version; a
// tombstone wins a tie. A fact of this board's own (self: its public key)
// is passed over: only this board writes its keys.
void Learn(Origins& origins, const std::string& key, const Fact& fact, const std::string& url,
           const std::string& self, int64_t now);

enum class Verdict {
  kTake,   // the newest state of its key known here: merge it
  kEcho,   // this board's own entry come back: left out
  kDead,   // its key was removed at a version at or above it: left out
  kStale,  // an older copy of a key shown here at a newer version: the list keeps its own
  kHidden,  // a key deleted or edited here: left out
};
// What a source's entry at key with fact is worth.
Verdict Judge(const Origins& origins, const std::string& key, const Fact& fact, const std::string& url,
              const std::string& self);

// The keys whose origin is the source itself (url) and that it no longer
// lists (listed: the address keys it lists now under no origin of their
// own) become tombstones at version: a list that is its own origin shows
// every entry it has, so one it leaves out is one it removed.
void RemoveUnlisted(Origins& origins, const std::string& url,
                    const std::unordered_map<std::string, bool>& listed, uint64_t version, int64_t now);

// The version a plain list's read gives its entries: its Last-Modified
// (seconds), else now.
uint64_t PlainVersion(const std::string& last_modified, int64_t now);

}  // namespace zelto::sysop::sync
