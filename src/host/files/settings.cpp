#include "host/files/settings.h"

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <strings.h>

#include <ini.h>

namespace zelto::host {
namespace {

struct Lookup {
  std::string key;
  std::optional<std::string> value;
};

int OnKey(void* user, const char* /*section*/, const char* name, const char* value) {
  auto* lookup = static_cast<Lookup*>(user);
  if (::strcasecmp(name, lookup->key.c_str()) == 0) lookup->value = value;
  return 1;
}

// inih reads an indented line as the continuation of the previous value;
// sysops indent settings files freely, so every line starts at its first
// character that is not a blank. inih reads a zero-terminated text, so a zero
// byte in a damaged file is dropped rather than ending the file there.
std::string WithoutIndent(std::istream& in) {
  std::string text, line;
  while (std::getline(in, line)) {
    std::erase(line, '\0');
    size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos) text.append(line, start);
    text += '\n';
  }
  return text;
}

}  // namespace

bool ReadSetting(const std::filesystem::path& path, std::string_view key, char* buffer, int room) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  Lookup lookup{std::string(key), std::nullopt};
  const std::string text = WithoutIndent(in);
  ini_parse_string(text.c_str(), OnKey, &lookup);
  if (!lookup.value) return false;
  if (buffer != nullptr && room > 0) {
    size_t length = std::min(lookup.value->size(), static_cast<size_t>(room - 1));
    std::memcpy(buffer, lookup.value->data(), length);
    buffer[length] = '\0';
  }
  return true;
}

}  // namespace zelto::host
