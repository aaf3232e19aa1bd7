#include "board/journal.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "board/cp437.h"
#include "board/fd.h"
#include "board/durable.h"
#include "board/fnv.h"
#include "board/store.h"
#include "board/utc.h"
#include "board/write_ahead.h"

namespace zelto::board {
namespace {

// The journal opened to read, never through a symbolic link planted at its
// name: the descriptor is opened without following one and the stream reads
// that very file through /proc. Not open: errno says why (ENOENT: there is no
// journal yet, ELOOP: a link stands there).
std::ifstream OpenToRead(const std::filesystem::path& path) {
  const int fd = OpenFile(path, O_RDONLY);
  if (fd < 0) return std::ifstream();
  std::ifstream in("/proc/self/fd/" + std::to_string(fd), std::ios::binary);
  const int error = in.is_open() ? 0 : errno;
  ::close(fd);
  errno = error;
  return in;
}

using Json = nlohmann::ordered_json;

// The board's bytes as the characters they show: below 128 the byte itself,
// above it its CP437 glyph, which is never below 128, so the mapping goes
// back exactly.
std::string ShownText(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (unsigned char b : bytes) AppendUtf8(text, b < 0x80 ? char32_t{b} : Cp437ToUnicode(b));
  return text;
}

// Decodes one UTF-8 character at text[at], advancing at; a malformed one
// gives U+FFFD.
char32_t NextCodePoint(std::string_view text, size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at++]);
  int more = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
  if (more < 0) return 0xFFFD;
  char32_t cp = more == 0 ? lead : lead & (0x3F >> more);
  for (; more > 0; --more) {
    if (at >= text.size() || (static_cast<unsigned char>(text[at]) >> 6) != 2) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(text[at++]) & 0x3F);
  }
  return cp;
}

std::string BoardBytes(std::string_view text) {
  std::string bytes;
  for (size_t at = 0; at < text.size();) {
    const char32_t cp = NextCodePoint(text, at);
    if (cp == 0) continue;  // a field ends at its zero; none is ever written
    if (cp < 0x80) {
      bytes += static_cast<char>(cp);
    } else {
      auto b = UnicodeToCp437(cp);
      bytes += b ? static_cast<char>(*b) : '?';
    }
  }
  return bytes;
}

std::string Quoted(std::string_view text) { return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace); }

// Writes a line in pieces: text gathers in a buffer, handed to flush each
// time it has grown past kPiece and once at the end, so that a change of
// tens of thousands of records never stands whole in memory as text.
class LineWriter {
 public:
  explicit LineWriter(const std::function<void(std::string_view)>& flush) : flush_(flush) {}
  ~LineWriter() = default;
  LineWriter& operator<<(std::string_view text) {
    buffer_ += text;
    if (buffer_.size() >= kPiece) Flush();
    return *this;
  }
  void Flush() {
    if (!buffer_.empty()) flush_(buffer_);
    buffer_.clear();
  }

 private:
  static constexpr size_t kPiece = 64 * 1024;
  const std::function<void(std::string_view)>& flush_;
  std::string buffer_;
};

// True when text, printable ASCII without a quote or a backslash (as nearly
// every field is), is its own JSON string: written between quotes as it is,
// it gives the bytes Quoted(ShownText(text)) would, without their cost, which
// for an import of tens of thousands of records is most of its journalling.
bool PlainText(std::string_view text) {
  for (const char c : text)
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  return true;
}

void WriteEntries(LineWriter& out, const JournalEntries& entries) {
  out << "[";
  for (size_t i = 0; i < entries.size(); ++i) {
    out << (i > 0 ? ",{\"entry\":" : "{\"entry\":") << std::to_string(entries.numbers[i]);
    for (Field field : kFields) {
      const std::string_view text = entries.records.Text(i, field);
      out << ",\"" << FieldName(field) << "\":";
      if (PlainText(text)) out << "\"" << text << "\"";
      else out << Quoted(ShownText(text));
    }
    out << "}";
  }
  out << "]";
}

void WriteLine(const Change& change, const std::function<void(std::string_view)>& flush) {
  LineWriter out(flush);
  out << "{\"id\":" << Quoted(change.id) << ",\"time\":" << Quoted(change.time) << ",\"who\":"
      << Quoted(ShownText(change.who)) << ",\"what\":" << Quoted(change.what);
  if (!change.note.empty()) out << ",\"note\":" << Quoted(change.note);
  if (!change.undoes.empty()) out << ",\"undoes\":" << Quoted(change.undoes);
  if (!change.from.empty()) out << ",\"from\":" << Quoted(change.from);
  if (!change.recovers.empty()) out << ",\"recovers\":" << Quoted(change.recovers);
  if (!change.order.empty()) {
    out << ",\"order\":[";
    for (size_t i = 0; i < change.order.size(); ++i) out << (i ? "," : "") << std::to_string(change.order[i]);
    out << "],\"hashes\":[";
    char hex[24];
    for (size_t i = 0; i < change.hashes.size(); ++i) {
      std::snprintf(hex, sizeof hex, "%s\"%016llx\"", i ? "," : "", static_cast<unsigned long long>(change.hashes[i]));
      out << hex;
    }
    out << "]";
  }
  if (!change.dropped.empty()) {
    out << ",\"dropped\":[";
    for (size_t i = 0; i < change.dropped.size(); ++i) out << (i ? "," : "") << Quoted(change.dropped[i]);
    out << "]";
  }
  if (!change.hidden.empty()) {
    out << ",\"hidden\":";
    WriteEntries(out, change.hidden);
  }
  out << ",\"before\":";
  WriteEntries(out, change.before);
  out << ",\"after\":";
  WriteEntries(out, change.after);
  out << "}";
  out.Flush();
}

// Reads a line's events into a Change, keeping only the records' texts, so
// a long change costs about what its texts hold. Depth 1 is inside the
// line's object, 2 inside "before" or "after", 3 inside one record; a value
// of a key this reader does not know is passed over whole.
class LineReader : public nlohmann::json_sax<Json> {
 public:
  explicit LineReader(Change& change) : change_(change) {}

  const std::string& error() const { return error_; }
  // Checks what only the whole line can show; false with error() set.
  bool Finish() {
    for (const char* key : {"id", "time", "who", "what"})
      if (!seen_.contains(key)) return Fail(std::string("no \"") + key + "\"");
    if (change_.order.size() != change_.hashes.size()) return Fail("\"order\" and \"hashes\" differ in length");
    return true;
  }

  bool start_object(size_t) override {
    if (skipping_ > 0) return Skip(+1);
    if (depth_ == 0) return Enter();
    if (depth_ == 2 && list_ != kRecords) return Fail("a list of \"" + key_ + "\" holds an object");
    if (depth_ == 2) {
      record_ = Record();
      entry_.reset();
      return Enter();
    }
    return Unknown(+1);
  }
  bool end_object() override {
    if (skipping_ > 0) return Skip(-1);
    if (depth_ == 3) {
      if (!entry_) return Fail("a record of \"" + side_name_ + "\" has no entry number");
      side_->Add(static_cast<int32_t>(*entry_), record_);
    }
    --depth_;
    return true;
  }
  bool start_array(size_t) override {
    if (skipping_ > 0) return Skip(+1);
    if (depth_ == 1 && (key_ == "before" || key_ == "after" || key_ == "hidden")) {
      side_ = key_ == "before" ? &change_.before : key_ == "after" ? &change_.after : &change_.hidden;
      side_name_ = key_;
      list_ = kRecords;
      return Enter();
    }
    if (depth_ == 1 && (key_ == "order" || key_ == "hashes" || key_ == "dropped")) {
      list_ = key_ == "order" ? kOrder : key_ == "hashes" ? kHashes : kDropped;
      return Enter();
    }
    return Unknown(+1);
  }
  bool end_array() override {
    if (skipping_ > 0) return Skip(-1);
    --depth_;
    list_ = kRecords;
    return true;
  }
  bool key(string_t& name) override {
    if (skipping_ == 0) key_ = name;
    return true;
  }
  bool string(string_t& text) override {
    if (skipping_ > 0) return true;
    if (depth_ == 2 && list_ == kHashes) {
      char* end = nullptr;
      const unsigned long long hash = std::strtoull(text.c_str(), &end, 16);
      if (text.empty() || text.size() > 16 || *end != '\0') return Fail("\"hashes\" holds '" + text + "'");
      change_.hashes.push_back(hash);
      return true;
    }
    if (depth_ == 2 && list_ == kOrder) return Fail("\"order\" holds a text");
    if (depth_ == 2 && list_ == kDropped) {
      change_.dropped.push_back(text);
      return true;
    }
    if (depth_ == 1 && key_ != "before" && key_ != "after") {
      std::string* top = key_ == "id" ? &change_.id : key_ == "time" ? &change_.time : key_ == "what" ? &change_.what
                         : key_ == "note" ? &change_.note : key_ == "undoes" ? &change_.undoes
                         : key_ == "recovers" ? &change_.recovers : key_ == "from" ? &change_.from : nullptr;
      if (top) *top = text;
      if (key_ == "who") change_.who = BoardBytes(text);
      seen_.insert(key_);
      return true;
    }
    if (depth_ == 3) {
      if (auto field = FieldNamed(key_)) record_.SetText(*field, BoardBytes(text));
      else if (key_ == "entry") return Fail("a record of \"" + side_name_ + "\" has no entry number");
      return true;
    }
    return Unknown(0);
  }
  bool number_integer(number_integer_t value) override { return Number(value); }
  bool number_unsigned(number_unsigned_t value) override {
    return Number(value > static_cast<number_unsigned_t>(kEntryCapacity) ? int64_t{kEntryCapacity} + 1
                                                                         : static_cast<int64_t>(value));
  }
  bool number_float(number_float_t, const string_t&) override { return Scalar(); }
  bool boolean(bool) override { return Scalar(); }
  bool null() override { return Scalar(); }
  bool binary(binary_t&) override { return Scalar(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) override { return Fail("not JSON"); }

 private:
  bool Fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  bool Enter() {
    ++depth_;
    return true;
  }
  bool Skip(int step) {
    skipping_ += step;
    return true;
  }
  // A value this reader does not use: an error where the line's own keys
  // need another kind, else passed over (step: +1 for a list or object
  // begun, 0 for a plain value).
  bool Unknown(int step) {
    if (depth_ == 0) return Fail("not an object");
    if (depth_ == 1) {
      for (const char* key : {"id", "time", "who", "what", "note", "undoes", "recovers", "from"})
        if (key_ == key) return Fail("\"" + key_ + "\" is not a text");
      if (key_ == "before" || key_ == "after") return Fail("\"" + key_ + "\" is not a list");
    }
    if (depth_ == 2) return Fail("a record of \"" + side_name_ + "\" has no entry number");
    if (depth_ == 3 && (FieldNamed(key_) || key_ == "entry"))
      return Fail(key_ == "entry" ? "a record of \"" + side_name_ + "\" has no entry number"
                                  : "field \"" + key_ + "\" is not a text");
    return Skip(step);
  }
  bool Scalar() { return Unknown(0); }
  bool Number(int64_t value) {
    if (skipping_ > 0) return true;
    if (depth_ == 2 && list_ == kOrder) {
      if (value < 1 || value > kEntryCapacity) return Fail("\"order\" holds " + std::to_string(value));
      change_.order.push_back(static_cast<int32_t>(value));
      return true;
    }
    if (depth_ == 2 && list_ == kHashes) return Fail("\"hashes\" holds a number");
    if (depth_ == 2 && list_ == kDropped) return Fail("\"dropped\" holds a number");
    if (depth_ == 3 && key_ == "entry") {
      if (value < 1 || value > kEntryCapacity)
        return Fail("a record of \"" + side_name_ + "\" has entry number " + std::to_string(value));
      entry_ = value;
      return true;
    }
    return Scalar();
  }

  Change& change_;
  std::string error_;
  int depth_ = 0;
  int skipping_ = 0;
  std::string key_;
  std::set<std::string> seen_;
  enum List { kRecords, kOrder, kHashes, kDropped } list_ = kRecords;  // what the array at depth 2 holds
  JournalEntries* side_ = nullptr;
  std::string side_name_;
  Record record_;
  std::optional<int64_t> entry_;
};

std::string NewId() {
  static std::random_device device;
  const uint64_t bits = (uint64_t{device()} << 32) ^ device();
  char id[17];
  std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(bits));
  return id;
}

std::string UtcNow() { return FormatUtc(std::time(nullptr)); }

}  // namespace

std::string QuotedJournalText(std::string_view text) { return Quoted(ShownText(text)); }

uint64_t RecordHash(std::string_view packed) { return Fnv1a64(packed); }

void StampJournalLine(Change& change) {
  change.id = NewId();
  change.time = UtcNow();
}

void WriteJournalLine(const Change& change, const std::function<void(std::string_view)>& put) { WriteLine(change, put); }

bool JournalEndsCut(int fd, int64_t size) {
  char last = '\n';
  return size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n';
}

void WriteJournalText(const Change& change, bool end_cut_line, const std::function<void(std::string_view)>& put) {
  if (end_cut_line) put("\n");
  WriteLine(change, put);
  put("\n");
}

std::string JournalLine(const Change& change) {
  std::string line;
  WriteLine(change, [&](std::string_view piece) { line += piece; });
  return line;
}

Change ParseJournalLine(std::string_view line) {
  Change change;
  LineReader reader(change);
  if (!Json::sax_parse(line, &reader) || !reader.Finish()) throw StoreError(reader.error());
  return change;
}

Journal::Journal(const BoardDir& board) {
  auto found = board.Find(kJournalFileName);
  path_ = found ? *found : board.root() / std::string(kJournalFileName);
}

void Journal::Append(Change& change) {
  StampJournalLine(change);
  const int fd = OpenFile(path_, O_RDWR | O_APPEND | O_CREAT, NewFileMode(path_));
  if (fd < 0) throw StoreError(OpenError(path_, errno));
  int error = 0;
  off_t at = ::lseek(fd, 0, SEEK_END);
  const off_t start = at;
  auto put = [&](std::string_view piece) {
    if (error == 0) error = WriteAll(fd, piece.data(), piece.size(), at);
    at += static_cast<off_t>(piece.size());
  };
  WriteJournalText(change, JournalEndsCut(fd, start), put);
  const char* step = "cannot write";
  if (error != 0) Calls().ftruncate(fd, start);  // whole lines only
  else if (Calls().fdatasync(fd) != 0) {
    error = errno;
    step = "cannot sync";
  }
  ::close(fd);
  if (error != 0) throw StoreError(path_.string() + ": " + step + ": " + std::strerror(error));
}

void Journal::ForEach(const std::function<bool(const Change&)>& fn,
                      const std::function<void(size_t, const std::string&)>& damaged) const {
  ForEach(fn, damaged, nullptr);
}

std::string_view JournalLineWhat(std::string_view line) {
  const size_t at = line.substr(0, 512).find("\"what\":\"");
  if (at == std::string_view::npos) return {};
  const size_t from = at + 8, to = line.find('"', from);
  return to == std::string_view::npos ? std::string_view() : line.substr(from, to - from);
}

void Journal::ForEach(const std::function<bool(const Change&)>& fn,
                      const std::function<void(size_t, const std::string&)>& damaged,
                      const std::function<bool(std::string_view)>& wanted) const {
  std::ifstream in = OpenToRead(path_);
  if (!in.is_open()) {
    if (errno == ENOENT) return;
    throw StoreError(OpenError(path_, errno, "cannot read"));
  }
  std::string line;
  for (size_t number = 1; std::getline(in, line); ++number) {
    if (line.empty()) continue;
    if (wanted) {
      const std::string_view what = JournalLineWhat(line);
      if (!what.empty() && !wanted(what)) continue;
    }
    Change change;
    try {
      change = ParseJournalLine(line);
    } catch (const StoreError& error) {
      damaged(number, error.what());
      continue;
    }
    if (!fn(change)) return;
  }
  if (in.bad()) throw StoreError(path_.string() + ": cannot read: " + std::strerror(errno));
}

void Journal::ForEachLineBackward(const std::function<bool(std::string_view)>& fn) const {
  const int fd = OpenFile(path_, O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT) return;
    throw StoreError(OpenError(path_, errno, "cannot read"));
  }
  const Fd closer(fd);
  constexpr size_t kBlock = 64 * 1024;
  off_t pos = ::lseek(fd, 0, SEEK_END);
  if (pos < 0) throw StoreError(path_.string() + ": cannot read: " + std::strerror(errno));
  std::vector<std::string> parts;  // the pieces of the line being read, latest first
  std::string block(kBlock, '\0'), line;
  const auto give = [&](std::string_view head) {
    line.assign(head);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) line += *it;
    parts.clear();
    return line.empty() || fn(line);
  };
  while (pos > 0) {
    const size_t n = static_cast<size_t>(std::min<off_t>(pos, kBlock));
    pos -= static_cast<off_t>(n);
    if (::pread(fd, block.data(), n, pos) != static_cast<ssize_t>(n))
      throw StoreError(path_.string() + ": cannot read: " + std::strerror(errno));
    std::string_view rest(block.data(), n);
    for (size_t nl; (nl = rest.rfind('\n')) != std::string_view::npos; rest = rest.substr(0, nl))
      if (!give(rest.substr(nl + 1))) return;
    if (!rest.empty()) parts.emplace_back(rest);
  }
  give("");
}

size_t Journal::Compact(const std::string& before, std::string_view who) {
  // A frame of zelto.wal left by a complete change is emptied on disk first:
  // it points into the journal as it is now.
  if (auto pending = BoardDir(path_.parent_path()).Find(kPendingFileName)) {
    const int fd = OpenFile(*pending, O_RDWR);
    if (fd < 0 && errno != ENOENT) throw StoreError(OpenError(*pending, errno));
    if (fd >= 0) {
      const bool ok = Calls().ftruncate(fd, 0) == 0 && Calls().fdatasync(fd) == 0;
      ::close(fd);
      if (!ok) throw StoreError(pending->string() + ": cannot write: " + std::strerror(errno));
    }
  }
  Change compact;
  compact.who = std::string(who);
  compact.what = "compact";
  ForEach(
      [&](const Change& change) {
        if (change.time < before) compact.dropped.push_back(change.id);
        // Earlier compactions' lists go on in this one.
        if (change.time < before && change.what == "compact")
          compact.dropped.insert(compact.dropped.end(), change.dropped.begin(), change.dropped.end());
        return true;
      },
      [](size_t, const std::string&) {});
  if (compact.dropped.empty()) return 0;
  const size_t dropped = compact.dropped.size();
  compact.note = std::to_string(dropped) + (dropped == 1 ? " change" : " changes") + " from before " + before +
                 " dropped from the journal";
  StampJournalLine(compact);

  struct stat st {};
  const mode_t mode = ::stat(path_.c_str(), &st) == 0 ? (st.st_mode & 0666) : NewFileMode(path_);
  Replacement fresh(path_, mode);
  if (fresh.fd() < 0)
    throw StoreError(path_.string() + ": cannot create a file beside it: " + std::strerror(fresh.error()));
  const auto put = [&](std::string_view piece) { fresh.Write(piece); };
  WriteLine(compact, put);
  put("\n");
  // The lines kept, byte for byte: those from the date on, and those that
  // are no change (passed over by every reader, as before).
  std::ifstream in = OpenToRead(path_);
  std::string line;
  while (fresh.error() == 0 && std::getline(in, line)) {
    if (line.empty()) continue;
    try {
      const Change change = ParseJournalLine(line);
      if (change.time < before) continue;
    } catch (const StoreError&) {
    }
    put(line);
    put("\n");
  }
  const int error = fresh.error() == 0 && in.bad() ? EIO : fresh.Commit();
  if (error != 0)
    throw StoreError(path_.string() + ": cannot compact: " + std::strerror(error) + " (the journal is as it was)");
  return dropped;
}

}  // namespace zelto::board
