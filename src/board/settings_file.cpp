#include "board/settings_file.h"

#include "board/durable.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include <ini.h>

namespace zelto::board {
namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// What inih reads from: the rest of the file's text.
struct Lines {
  std::string_view rest;
};

// inih's reader, in the manner of fgets: the next line of the text as
// settings.h describes it, ending in one LF, in at most size - 1 bytes and a
// zero; null at the end of the text.
char* NextLine(char* line, int size, void* stream) {
  std::string_view& rest = static_cast<Lines*>(stream)->rest;
  if (rest.empty() || size < 2) return nullptr;
  const size_t end = std::min(rest.find('\n'), rest.size());
  const std::string_view whole = rest.substr(0, end);
  rest.remove_prefix(std::min(end + 1, rest.size()));

  const size_t room = std::min(kLongestSettingsLine, static_cast<size_t>(size) - 2);
  size_t length = 0;
  for (const char c : whole) {
    if (length == room) break;
    if (c == '\0') continue;
    if (IsBlank(c)) {
      if (length == 0) continue;  // no indent
      line[length++] = ' ';
    } else {
      line[length++] = c;
    }
  }
  line[length++] = '\n';
  line[length] = '\0';
  return line;
}

}  // namespace

int SettingsFile::OnKey(void* self, const char* /*section*/, const char* name, const char* value) {
  static_cast<SettingsFile*>(self)->values_[Lower(name)] = value;
  return 1;
}

SettingsFile SettingsFile::Parse(std::string_view text) {
  SettingsFile settings;
  settings.status_ = Status::kRead;
  if (text.size() > kLargestSettingsFile) {
    settings.status_ = Status::kTooLarge;
    return settings;
  }
  Lines lines{text};
  ini_parse_stream(NextLine, &lines, OnKey, &settings);
  return settings;
}

SettingsFile SettingsFile::Load(const std::filesystem::path& path) {
  // One byte more than a sound file may hold tells a damaged one, however
  // large it is, without reading it all.
  std::string text;
  if (ReadWholeFile(path, text, kLargestSettingsFile) != 0) return SettingsFile{};
  return Parse(text);
}

bool SettingsFile::Get(std::string_view key, char* buffer, int room) const {
  const auto found = values_.find(Lower(key));
  if (found == values_.end()) return false;
  if (buffer != nullptr && room > 0) {
    const size_t length = std::min(found->second.size(), static_cast<size_t>(room - 1));
    std::memcpy(buffer, found->second.data(), length);
    buffer[length] = '\0';
  }
  return true;
}

bool ReadSetting(const std::filesystem::path& path, std::string_view key, char* buffer, int room) {
  return SettingsFile::Load(path).Get(key, buffer, room);
}

bool RunSettings::Read(std::string_view file_name, std::string_view key, char* buffer, int room) {
  auto [file, first] = files_.try_emplace(Lower(file_name));
  if (first) {
    if (auto path = board_.Find(file_name)) file->second = SettingsFile::Load(*path);
  }
  return file->second.Get(key, buffer, room);
}

int16_t TextToInt(const char* text) {
  if (text == nullptr) return 0;
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint16_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = static_cast<uint16_t>(value * 10u + static_cast<unsigned>(*text - '0'));
  if (negative) value = static_cast<uint16_t>(0u - value);
  return static_cast<int16_t>(value);
}

}  // namespace zelto::board
