#include "sysop/sync/state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "board/address.h"
#include "board/durable.h"
#include "board/files.h"

namespace zelto::sysop::sync {
namespace {

constexpr std::string_view kHeader = "zelto-sync 1";

struct ClaimWord {
  std::string_view word;
  Claim claim;
};
constexpr ClaimWord kClaimWords[] = {
    {"owned", Claim::kOwned},
    {"changed", Claim::kChanged},
    {"deleted", Claim::kDeleted},
    {"listed", Claim::kListed},
};

std::string_view WordOf(Claim claim) {
  for (const ClaimWord& word : kClaimWords)
    if (word.claim == claim) return word.word;
  return "";
}

[[noreturn]] void Damaged(size_t line, const std::string& what) {
  throw std::runtime_error("line " + std::to_string(line) + ": " + what);
}

// A value kept on a line of its own: no line break or other control in it.
bool Storable(std::string_view value) {
  for (const char c : value)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

[[noreturn]] void Failed(const std::filesystem::path& path, const char* what) {
  throw std::runtime_error(path.string() + ": " + what + ": " + std::strerror(errno));
}

// The bytes of a plain file; nothing, with why, for one that cannot be read
// or is no plain file (a FIFO planted there would hold the sync forever).
std::optional<std::string> ReadPlainFile(const std::filesystem::path& path, std::string& why) {
  std::string bytes;
  if (const int error = board::ReadWholeFile(path, bytes); error != 0) {
    why = board::ErrorText(error);
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

SourceState* SyncState::Find(std::string_view url) {
  for (SourceState& source : sources)
    if (source.url == url) return &source;
  return nullptr;
}

SourceState& SyncState::For(std::string_view url) {
  if (SourceState* source = Find(url)) return *source;
  sources.push_back(SourceState{std::string(url), {}, {}, {}, {}, {}, false, {}, {}, {}, {}});
  return sources.back();
}

void SyncState::Drop(std::string_view url) {
  std::erase_if(sources, [&](const SourceState& source) { return source.url == url; });
}

std::string WriteState(const SyncState& state) {
  std::string out(kHeader);
  out += '\n';
  auto line = [&](std::string_view name, std::string_view value) {
    if (value.empty() || !Storable(value)) return;
    out += name;
    out += ' ';
    out += value;
    out += '\n';
  };
  for (const SourceState& source : state.sources) {
    line("source", source.url);
    line("etag", source.etag);
    line("modified", source.last_modified);
    line("synced", source.synced);
    line("signed", source.signed_at);
    line("result", source.result);
    line("tried", source.tried);
    line("outcome", source.outcome);
    line("moved", source.moved);
    if (source.keyed) line("origins", "yes");
    // In the order of the addresses, so that the file reads and compares
    // the same from one sync to the next.
    std::vector<const Claims::value_type*> sorted;
    sorted.reserve(source.claims.size());
    for (const auto& claim : source.claims) sorted.push_back(&claim);
    std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
    for (const auto* claim : sorted) {
      const auto& [key, on] = *claim;
      out += WordOf(on.claim);
      out += ' ';
      out += key;
      if (on.claim == Claim::kOwned) {
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(on.hash));
        out += ' ';
        out += hex;
      }
      out += '\n';
    }
  }
  return out;
}

SyncState ParseState(std::string_view bytes, bool with_claims) {
  SyncState state;
  size_t number = 0;
  SourceState* source = nullptr;
  if (bytes.empty()) Damaged(1, "empty");
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    ++number;
    if (number == 1) {
      if (line != kHeader) Damaged(number, "not a zelto.sync file");
      continue;
    }
    if (line.empty()) continue;
    const size_t space = line.find(' ');
    if (space == std::string_view::npos) Damaged(number, "no value");
    const std::string_view name = line.substr(0, space), value = line.substr(space + 1);
    if (name == "source") {
      state.sources.push_back(SourceState{std::string(value), {}, {}, {}, {}, {}, false, {}, {}, {}, {}});
      source = &state.sources.back();
      continue;
    }
    if (source == nullptr) Damaged(number, "'" + std::string(name) + "' before the first source");
    if (name == "etag") {
      source->etag = value;
    } else if (name == "modified") {
      source->last_modified = value;
    } else if (name == "synced") {
      source->synced = value;
    } else if (name == "signed") {
      source->signed_at = value;
    } else if (name == "result") {
      source->result = value;
    } else if (name == "tried") {
      source->tried = value;
    } else if (name == "outcome") {
      source->outcome = value;
    } else if (name == "moved") {
      source->moved = value;
    } else if (name == "origins") {
      source->keyed = value == "yes";
    } else if (with_claims) {
      const ClaimWord* word = nullptr;
      for (const ClaimWord& w : kClaimWords)
        if (w.word == name) word = &w;
      if (word == nullptr) Damaged(number, "'" + std::string(name) + "' is not a claim");
      ClaimOn on{word->claim, 0};
      std::string_view key = value;
      if (word->claim == Claim::kOwned) {
        const size_t blank = value.rfind(' ');
        if (blank == std::string_view::npos) Damaged(number, "an owned address without its hash");
        key = value.substr(0, blank);
        const std::string_view hex = value.substr(blank + 1);
        const auto [at, error] = std::from_chars(hex.data(), hex.data() + hex.size(), on.hash, 16);
        if (error != std::errc() || at != hex.data() + hex.size() || hex.size() != 16)
          Damaged(number, "the hash is not 16 hex digits");
      }
      if (key.empty()) Damaged(number, "no address");
      source->claims[std::string(key)] = on;
    }
  }
  return state;
}

SyncState LoadState(const board::BoardDir& board, bool with_claims) {
  const auto path = board.Find(kStateFileName);
  if (!path) return {};
  std::string bytes;
  if (const int error = board::ReadWholeFile(*path, bytes); error != 0) throw std::runtime_error(board::OpenError(*path, error));
  try {
    return ParseState(bytes, with_claims);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(path->string() + ": " + error.what() +
                             " (move it away to start afresh: every entry's owner is then forgotten)");
  }
}

void SaveState(const board::BoardDir& board, const SyncState& state) {
  const auto path = board.PathFor(kStateFileName);
  WriteWhole(*path, WriteState(state));
}

void SavePending(const board::BoardDir& board, const SyncState& state) {
  WriteWhole(*board.PathFor(kPendingFileName), WriteState(state));
}


void CommitPending(const board::BoardDir& board) {
  const auto pending = board.Find(kPendingFileName);
  if (!pending) return;
  const auto path = board.PathFor(kStateFileName);
  if (board::Calls().rename(pending->c_str(), path->c_str()) != 0) Failed(*path, "cannot write");
  board::SyncDirectoryOf(path->has_parent_path() ? path->parent_path() : ".");
}

bool ResolvePending(const board::BoardDir& board, const board::RecordList& list) {
  const auto pending_path = board.Find(kPendingFileName);
  if (!pending_path) return false;
  // One that cannot be read or is not a state (empty, cut short) is damaged:
  // taken as it reads, it would forget every claim. Dropped, and said so.
  std::optional<SyncState> pending;
  std::string damaged;
  if (const auto bytes = ReadPlainFile(*pending_path, damaged)) {
    try {
      pending = ParseState(*bytes);
    } catch (const std::runtime_error& error) {
      damaged = error.what();
    }
  } else {
    damaged = "cannot be read: " + damaged;
  }
  bool holds_all = pending.has_value();
  if (pending) {
    SyncState now = LoadState(board);
    std::unordered_map<std::string, std::vector<uint64_t>> listed;
    for (size_t i = 0; i < list.size(); ++i)
      if (auto key = board::AddressKey(list.Text(i, board::Field::kNumber)))
        listed[*key].push_back(HashOfPacked(list.Packed(i)));
    auto holds = [&](const std::string& key, uint64_t hash) {
      auto it = listed.find(key);
      return it != listed.end() && std::find(it->second.begin(), it->second.end(), hash) != it->second.end();
    };
    auto owns = [](const SourceState* source, const std::string& key, uint64_t hash) {
      if (source == nullptr) return false;
      auto it = source->claims.find(key);
      return it != source->claims.end() && it->second.claim == Claim::kOwned && it->second.hash == hash;
    };
    for (SourceState& source : pending->sources) {
      const SourceState* before = now.Find(source.url);
      for (const auto& [key, on] : source.claims)
        if (on.claim == Claim::kOwned && !owns(before, key, on.hash)) holds_all &= holds(key, on.hash);
      if (before == nullptr) continue;
      for (const auto& [key, on] : before->claims) {
        auto it = source.claims.find(key);
        const bool still_owned = it != source.claims.end() && it->second.claim == Claim::kOwned;
        if (on.claim == Claim::kOwned && !still_owned) holds_all &= !holds(key, on.hash);
      }
    }
  }
  if (holds_all) {
    CommitPending(board);
    return true;
  }
  if (::unlink(pending_path->c_str()) != 0 && !damaged.empty())
    Failed(*pending_path, ("damaged (" + damaged + "), and cannot be removed").c_str());
  if (!damaged.empty())
    std::fprintf(stderr, "zelto sync: %s: %s; dropped as damaged (zelto.sync stands)\n", pending_path->c_str(),
                 damaged.c_str());
  return false;
}

void WriteWhole(const std::filesystem::path& path, std::string_view bytes) {
  board::Replacement file(path, 0644);
  if (file.fd() < 0) {
    errno = file.error();
    Failed(file.temporary().empty() ? path : file.temporary(), "cannot create");
  }
  // The file keeps the permissions of the one it replaces.
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) ::fchmod(file.fd(), old.st_mode & 0777);
  if (!file.Write(bytes) || file.Commit() != 0) {
    errno = file.error();
    Failed(path, "cannot write");
  }
}

}  // namespace zelto::sysop::sync
