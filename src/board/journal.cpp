#include "board/journal.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <unistd.h>

#include "board/cp437.h"
#include "board/store.h"

namespace zelto::board {
namespace {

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

void AppendEntries(std::string& line, const JournalEntries& entries) {
  line += '[';
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) line += ',';
    line += "{\"entry\":" + std::to_string(entries.numbers[i]);
    for (Field field : kFields) {
      line += ",\"";
      line += FieldName(field);
      line += "\":";
      line += Quoted(ShownText(entries.records.Text(i, field)));
    }
    line += '}';
  }
  line += ']';
}

void ReadEntries(const Json& list, JournalEntries& entries, const char* side) {
  if (!list.is_array()) throw StoreError(std::string("\"") + side + "\" is not a list");
  for (const Json& item : list) {
    if (!item.is_object() || !item.contains("entry") || !item["entry"].is_number_integer())
      throw StoreError(std::string("a record of \"") + side + "\" has no entry number");
    const int64_t entry = item["entry"].get<int64_t>();
    if (entry < 1 || entry > kEntryCapacity) throw StoreError(std::string("a record of \"") + side + "\" has entry number " + std::to_string(entry));
    Record record;
    for (Field field : kFields) {
      auto it = item.find(std::string(FieldName(field)));
      if (it == item.end()) continue;
      if (!it->is_string()) throw StoreError(std::string("field \"") + std::string(FieldName(field)) + "\" is not a text");
      record.SetText(field, BoardBytes(it->get<std::string>()));
    }
    entries.Add(static_cast<int32_t>(entry), record);
  }
}

std::string TextOf(const Json& object, const char* key, bool required) {
  auto it = object.find(key);
  if (it == object.end()) {
    if (required) throw StoreError(std::string("no \"") + key + "\"");
    return "";
  }
  if (!it->is_string()) throw StoreError(std::string("\"") + key + "\" is not a text");
  return it->get<std::string>();
}

std::string NewId() {
  static std::random_device device;
  char id[9];
  std::snprintf(id, sizeof id, "%08x", static_cast<unsigned>(device()));
  return id;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace

std::string JournalLine(const Change& change) {
  std::string line = "{\"id\":" + Quoted(change.id) + ",\"time\":" + Quoted(change.time) +
                     ",\"who\":" + Quoted(ShownText(change.who)) + ",\"what\":" + Quoted(change.what);
  if (!change.note.empty()) line += ",\"note\":" + Quoted(change.note);
  if (!change.undoes.empty()) line += ",\"undoes\":" + Quoted(change.undoes);
  line += ",\"before\":";
  AppendEntries(line, change.before);
  line += ",\"after\":";
  AppendEntries(line, change.after);
  line += '}';
  return line;
}

Change ParseJournalLine(std::string_view line) {
  Json json = Json::parse(line, nullptr, false);
  if (json.is_discarded()) throw StoreError("not JSON");
  if (!json.is_object()) throw StoreError("not an object");
  Change change;
  change.id = TextOf(json, "id", true);
  change.time = TextOf(json, "time", true);
  change.who = BoardBytes(TextOf(json, "who", true));
  change.what = TextOf(json, "what", true);
  change.note = TextOf(json, "note", false);
  change.undoes = TextOf(json, "undoes", false);
  ReadEntries(json.value("before", Json::array()), change.before, "before");
  ReadEntries(json.value("after", Json::array()), change.after, "after");
  return change;
}

Journal::Journal(const BoardDir& board) {
  auto found = board.Find(kJournalFileName);
  path_ = found ? *found : board.root() / std::string(kJournalFileName);
}

void Journal::Append(Change& change) {
  change.id = NewId();
  change.time = UtcNow();
  std::string line = JournalLine(change);
  line += '\n';
  const int fd = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) throw StoreError(path_.string() + ": cannot open: " + std::strerror(errno));
  // A line cut short by an earlier failure is ended first, so that it does
  // not swallow this one.
  const off_t size = ::lseek(fd, 0, SEEK_END);
  char last = '\n';
  if (size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n') line.insert(line.begin(), '\n');
  size_t done = 0;
  int error = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (error == 0 && ::fdatasync(fd) != 0) error = errno;
  ::close(fd);
  if (error != 0) throw StoreError(path_.string() + ": cannot write: " + std::strerror(error));
}

void Journal::ForEach(const std::function<bool(const Change&)>& fn,
                      const std::function<void(size_t, const std::string&)>& damaged) const {
  std::ifstream in(path_, std::ios::binary);
  if (!in) {
    std::error_code error;
    if (!std::filesystem::exists(path_, error)) return;
    throw StoreError(path_.string() + ": cannot read: " + std::strerror(errno));
  }
  std::string line;
  for (size_t number = 1; std::getline(in, line); ++number) {
    if (line.empty()) continue;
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

}  // namespace zelto::board
