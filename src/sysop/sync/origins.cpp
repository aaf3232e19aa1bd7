#include "sysop/sync/origins.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sys/stat.h>

#include "board/address.h"
#include "board/check_results.h"
#include "board/durable.h"
#include "sysop/sync/state.h"

namespace zelto::sysop::sync {
namespace {

constexpr std::string_view kHeader = "zelto-origins 1";

[[noreturn]] void Damaged(size_t line, const std::string& what) {
  throw std::runtime_error("line " + std::to_string(line) + ": " + what);
}

// The next word of rest (up to a blank), taken off it.
std::string_view Word(std::string_view& rest) {
  const size_t blank = rest.find(' ');
  const std::string_view word = rest.substr(0, blank);
  rest.remove_prefix(blank == std::string_view::npos ? rest.size() : blank + 1);
  return word;
}

template <class Number>
Number NumberOf(std::string_view word, int base, size_t line) {
  Number value{};
  const auto [at, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
  if (word.empty() || error != std::errc() || at != word.data() + word.size()) Damaged(line, "not a number");
  return value;
}

// An origin or a key kept on a line: no blank and no control in an origin,
// no control in a key.
bool Storable(std::string_view text, bool blanks) {
  if (text.empty()) return false;
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || (!blanks && c == ' ')) return false;
  return true;
}

uint64_t Next(uint64_t before, int64_t now) { return std::max<uint64_t>(before + 1, static_cast<uint64_t>(now)); }

}  // namespace

namespace {

// One line of the file: its words, then the line's end.
template <class Out, class... Words>
void Line(Out& out, const Words&... words) {
  ((out += std::string_view(words)), ...);
  out += '\n';
}

// Writes the file's lines to out, which takes string_views (a string, or
// a buffer that goes to the file as it fills).
template <class Out>
void WriteOriginsTo(const Origins& origins, Out& out) {
  out += kHeader;
  out += '\n';
  // In order, so that the file reads and compares the same from one write
  // to the next.
  std::vector<std::pair<std::string_view, uint64_t>> own(origins.own_hash.begin(), origins.own_hash.end());
  std::sort(own.begin(), own.end());
  char hex[17];
  for (const auto& [key, hash] : own) {
    auto it = origins.keys.find(OriginKey(kThisBoardId, std::string(key)));
    if (!Storable(key, true) || it == origins.keys.end()) continue;
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    Line(out, "own ", std::to_string(it->second.version), " ", hex, " ", key);
  }
  // Keys by their origin's name, then their address.
  const std::vector<uint32_t> ids = origins.names.InOrder();
  for (const uint32_t id : ids) {
    const std::string& origin = origins.names.Name(id);
    for (auto it = origins.keys.lower_bound(OriginKey(id, "")); it != origins.keys.end() && it->first.first == id;
         ++it) {
      const auto& [address, state] = std::pair<const std::string&, const KeyState&>(it->first.second, it->second);
      if (!Storable(origin, false) || !Storable(address, true)) continue;
      if (state.gone) {
        Line(out, "gone ", std::to_string(state.version), " ", std::to_string(state.since), " ", origin, " ",
             address);
      } else if (id != kThisBoardId) {
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(state.hash));
        Line(out, "key ", std::to_string(state.version), " ", hex, " ", origin, " ", address);
      }
    }
  }
  std::vector<const std::pair<const std::string, std::pair<uint32_t, uint64_t>>*> shown;
  shown.reserve(origins.shown.size());
  for (const auto& one : origins.shown) shown.push_back(&one);
  std::sort(shown.begin(), shown.end(), [](auto* a, auto* b) { return a->first < b->first; });
  for (const auto* one : shown) {
    const std::string& origin = origins.names.Name(one->second.first);
    if (Storable(origin, false) && Storable(one->first, true))
      Line(out, "shown ", origin, " ", std::to_string(one->second.second), " ", one->first);
  }
  for (const std::string& key : origins.released)
    if (Storable(key, true)) Line(out, "released ", key);
  for (const uint32_t id : ids) {
    const std::string& origin = origins.names.Name(id);
    for (auto it = origins.hidden.lower_bound(OriginKey(id, "")); it != origins.hidden.end() && it->first == id; ++it)
      if (Storable(origin, false) && Storable(it->second, true)) Line(out, "hidden ", origin, " ", it->second);
  }
}

// The file's bytes as they are written, in blocks, so that a list's
// megabytes of origins are never held whole.
class FileOut {
 public:
  explicit FileOut(board::Replacement& file) : file_(file) { buffer_.reserve(kBlock); }
  FileOut& operator+=(std::string_view bytes) {
    buffer_ += bytes;
    if (buffer_.size() >= kBlock) Flush();
    return *this;
  }
  FileOut& operator+=(char c) { return *this += std::string_view(&c, 1); }
  bool Flush() {
    ok_ = ok_ && file_.Write(buffer_);
    buffer_.clear();
    return ok_;
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  board::Replacement& file_;
  std::string buffer_;
  bool ok_ = true;
};

}  // namespace

uint32_t OriginNames::Id(std::string_view name) {
  if (auto it = ids_.find(name); it != ids_.end()) return it->second;
  const auto id = static_cast<uint32_t>(names_.size());
  names_.emplace_back(name);
  ids_.emplace(names_.back(), id);
  return id;
}

std::optional<uint32_t> OriginNames::Find(std::string_view name) const {
  auto it = ids_.find(name);
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

std::vector<uint32_t> OriginNames::InOrder() const {
  std::vector<uint32_t> ids(names_.size());
  for (uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
  std::sort(ids.begin(), ids.end(), [&](uint32_t a, uint32_t b) { return names_[a] < names_[b]; });
  return ids;
}

std::string WriteOrigins(const Origins& origins) {
  std::string out;
  WriteOriginsTo(origins, out);
  return out;
}

namespace {

// Takes the file's lines one at a time, into origins.
class Parser {
 public:
  explicit Parser(Origins& origins) : origins_(origins) {}

  void Take(std::string_view rest) {
    if (++number_ == 1) {
      if (rest != kHeader) Damaged(number_, "not a zelto.origins file");
      return;
    }
    if (rest.empty()) return;
    const size_t number = number_;
    const std::string_view what = Word(rest);
    if (what == "own") {
      const auto version = NumberOf<uint64_t>(Word(rest), 10, number);
      const auto hash = NumberOf<uint64_t>(Word(rest), 16, number);
      if (rest.empty()) Damaged(number, "no address");
      origins_.own_hash[std::string(rest)] = hash;
      origins_.keys[OriginKey(kThisBoardId, rest)] = KeyState{version, false, 0};
    } else if (what == "key" || what == "gone") {
      KeyState state;
      state.version = NumberOf<uint64_t>(Word(rest), 10, number);
      state.gone = what == "gone";
      if (state.gone) state.since = NumberOf<int64_t>(Word(rest), 10, number);
      else state.hash = NumberOf<uint64_t>(Word(rest), 16, number);
      const std::string_view origin = Word(rest);
      if (origin.empty() || rest.empty()) Damaged(number, "no origin or no address");
      origins_.keys[OriginKey(origins_.names.Id(origin), rest)] = state;
    } else if (what == "shown") {
      const std::string_view origin = Word(rest);
      const auto version = NumberOf<uint64_t>(Word(rest), 10, number);
      if (origin.empty() || rest.empty()) Damaged(number, "no origin or no address");
      origins_.shown[std::string(rest)] = {origins_.names.Id(origin), version};
    } else if (what == "released") {
      if (rest.empty()) Damaged(number, "no address");
      origins_.released.insert(std::string(rest));
    } else if (what == "hidden") {
      const std::string_view origin = Word(rest);
      if (origin.empty() || rest.empty()) Damaged(number, "no origin or no address");
      origins_.hidden.insert(OriginKey(origins_.names.Id(origin), std::string(rest)));
    } else {
      Damaged(number, "'" + std::string(what.substr(0, 20)) + "' is no fact of zelto.origins");
    }
  }

 private:
  Origins& origins_;
  size_t number_ = 0;
};

}  // namespace

Origins ParseOrigins(std::string_view bytes) {
  Origins origins;
  Parser parser(origins);
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    parser.Take(bytes.substr(0, end));
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
  }
  return origins;
}

Origins LoadOrigins(const board::BoardDir& board) {
  const auto path = board.Find(kOriginsFileName);
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  if (!in) throw std::runtime_error(path->string() + ": cannot read");
  // Line by line: the file is megabytes for a large list, and its bytes
  // held whole beside what they make would be most of a sync's peak.
  Origins origins;
  Parser parser(origins);
  try {
    for (std::string line; std::getline(in, line);) parser.Take(line);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(path->string() + ": " + error.what() +
                             " (move it away to start afresh: this board's entries then get new versions)");
  }
  if (in.bad()) throw std::runtime_error(path->string() + ": cannot read");
  return origins;
}

void SaveOrigins(const board::BoardDir& board, const Origins& origins) {
  // As WriteWhole does, but written in blocks as the lines are made.
  const std::filesystem::path path = *board.PathFor(kOriginsFileName);
  auto failed = [&](const std::filesystem::path& which, const char* what, int error) {
    throw std::runtime_error(which.string() + ": " + what + ": " + std::strerror(error));
  };
  board::Replacement file(path, 0644);
  if (file.fd() < 0) failed(file.temporary().empty() ? path : file.temporary(), "cannot create", file.error());
  // The file keeps the permissions of the one it replaces.
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0) ::fchmod(file.fd(), old.st_mode & 0777);
  FileOut out(file);
  WriteOriginsTo(origins, out);
  if (!out.Flush() || file.Commit() != 0) failed(path, "cannot write", file.error());
}

bool UpdateOwn(Origins& origins, const board::RecordList& list,
               const std::unordered_map<std::string, uint64_t>& copies, int64_t now) {
  bool changed = false;
  std::unordered_map<std::string, bool> here;  // own addresses on the list
  for (size_t i = 0; i < list.size(); ++i) {
    auto key = board::AddressKey(list.Text(i, board::Field::kNumber));
    if (!key || here.count(*key)) continue;
    const uint64_t hash = HashOfPacked(list.Packed(i));
    if (auto copy = copies.find(*key); copy != copies.end() && copy->second == hash) continue;
    here[*key] = true;
    KeyState& state = origins.keys[OriginKey(kThisBoardId, *key)];
    auto known = origins.own_hash.find(*key);
    if (state.gone || state.version == 0 || known == origins.own_hash.end() || known->second != hash) {
      state = KeyState{Next(state.version, now), false, 0};
      origins.own_hash[*key] = hash;
      changed = true;
    }
  }
  for (auto it = origins.keys.begin(); it != origins.keys.end();) {
    KeyState& state = it->second;
    if (state.gone && now - state.since > kTombstoneSeconds) {
      it = origins.keys.erase(it);
      changed = true;
      continue;
    }
    if (it->first.first == kThisBoardId && !state.gone && !here.count(it->first.second)) {
      state = KeyState{Next(state.version, now), true, now};
      origins.own_hash.erase(it->first.second);
      changed = true;
    }
    ++it;
  }
  // The copies as the sync wrote them, by address: a shown key whose copy
  // is no longer so was deleted or edited here.
  std::unordered_map<std::string, bool> as_written;
  for (size_t i = 0; i < list.size(); ++i)
    if (auto key = board::AddressKey(list.Text(i, board::Field::kNumber)))
      if (auto copy = copies.find(*key); copy != copies.end() && copy->second == HashOfPacked(list.Packed(i)))
        as_written[*key] = true;
  for (auto it = origins.hidden.begin(); it != origins.hidden.end();) {
    const std::string& address = it->second;
    if (as_written.count(address) && !origins.shown.count(address)) {
      auto key = origins.keys.find(*it);
      origins.shown[address] = {it->first, key == origins.keys.end() ? 0 : key->second.version};
      it = origins.hidden.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  for (auto it = origins.shown.begin(); it != origins.shown.end();) {
    if (as_written.count(it->first)) {
      ++it;
    } else {
      if (copies.count(it->first)) origins.hidden.insert(OriginKey(it->second.first, it->first));
      it = origins.shown.erase(it);
      changed = true;
    }
  }
  return changed;
}

void Learn(Origins& origins, const std::string& key, const Fact& fact, const std::string& url,
           const std::string& self, int64_t now) {
  const std::string& origin = fact.origin.empty() ? url : fact.origin;
  if (origin == self || origin == kThisBoard) return;
  KeyState& state = origins.keys[OriginKey(origins.names.Id(origin), key)];
  if (fact.origin.empty() && !fact.gone) {
    // A plain list's entry: a new version only when its texts changed.
    if (state.version != 0 && !state.gone && state.hash == fact.hash) return;
    state = KeyState{std::max(fact.version, state.version + 1), false, 0, fact.hash};
    return;
  }
  if (fact.version > state.version || (fact.version == state.version && fact.gone && !state.gone)) {
    if (fact.gone && !state.gone) state.since = now;
    state.version = fact.version;
    state.gone = fact.gone;
  }
}

Verdict Judge(const Origins& origins, const std::string& key, const Fact& fact, const std::string& url,
              const std::string& self) {
  const std::string& origin = fact.origin.empty() ? url : fact.origin;
  if (origin == self || origin == kThisBoard) return Verdict::kEcho;
  const auto id = origins.names.Find(origin);
  if (!id) return Verdict::kTake;  // an origin never seen: no key of it known here
  if (origins.hidden.count(OriginKey(*id, key))) return Verdict::kHidden;
  auto it = origins.keys.find(OriginKey(*id, key));
  if (it == origins.keys.end()) return Verdict::kTake;
  if (it->second.gone && it->second.version >= fact.version) return Verdict::kDead;
  if (it->second.version > fact.version) {
    auto shown = origins.shown.find(key);
    if (shown != origins.shown.end() && shown->second.first == *id && shown->second.second > fact.version)
      return Verdict::kStale;
  }
  return Verdict::kTake;
}

void RemoveUnlisted(Origins& origins, const std::string& url,
                    const std::unordered_map<std::string, bool>& listed, uint64_t version, int64_t now) {
  const auto id = origins.names.Find(url);
  if (!id) return;
  for (auto it = origins.keys.lower_bound(OriginKey(*id, "")); it != origins.keys.end() && it->first.first == *id;
       ++it)
    if (!it->second.gone && !listed.count(it->first.second))
      it->second = KeyState{std::max(version, it->second.version + 1), true, now};
}

uint64_t PlainVersion(const std::string& last_modified, int64_t now) {
  // An HTTP date: "Tue, 01 Dec 2026 10:00:00 GMT".
  struct tm parts {};
  if (!last_modified.empty() && ::strptime(last_modified.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &parts))
    return static_cast<uint64_t>(::timegm(&parts));
  return static_cast<uint64_t>(now);
}

}  // namespace zelto::sysop::sync
