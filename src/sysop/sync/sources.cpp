#include "sysop/sync/sources.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "board/ascii.h"
#include "board/durable.h"

namespace zelto::sysop::sync {
namespace {

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && Blank(line[at])) ++at;
    const size_t start = at;
    while (at < line.size() && !Blank(line[at])) ++at;
    if (at > start) words.push_back(line.substr(start, at - start));
  }
  return words;
}

}  // namespace

std::optional<std::string> BadSourceUrl(std::string_view url) {
  if (url.empty()) return "no URL";
  for (const char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return "a URL holds no blank or control character";
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos) return std::nullopt;  // a plain path
  const std::string_view scheme = url.substr(0, colon);
  if (board::EqualNoCase(scheme, "https") || board::EqualNoCase(scheme, "http") || board::EqualNoCase(scheme, "file"))
    return std::nullopt;
  return "'" + std::string(scheme) + "://' is not https://, http:// or file://";
}

std::vector<SourceLine> ParseSources(std::string_view bytes) {
  std::vector<SourceLine> lines;
  size_t number = 0;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    const std::string_view text = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    ++number;
    SourceLine line{std::nullopt, std::string(text)};
    const auto words = Words(text);
    if (!words.empty() && words[0][0] != '#') {
      auto fail = [&](const std::string& what) {
        throw std::runtime_error("line " + std::to_string(number) + ": " + what);
      };
      Source source{std::string(words[0]), std::nullopt, std::nullopt};
      if (auto bad = BadSourceUrl(source.url)) fail(*bad);
      for (size_t i = 1; i < words.size(); ++i) {
        std::string_view word = words[i];
        std::string_view value;
        if (word == "--key" || word.starts_with("--key=")) {
          if (word == "--key" && i + 1 >= words.size()) fail("--key: needs the public key");
          const std::string_view text = word == "--key" ? words[++i] : word.substr(6);
          source.key = board::ParsePublicKey(text);
          if (!source.key) fail("--key: '" + std::string(text) + "' is not a minisign public key");
          continue;
        }
        if (word.starts_with("--format=")) {
          value = word.substr(9);
        } else if (word == "--format" && i + 1 < words.size()) {
          value = words[++i];
        } else {
          fail("'" + std::string(word) + "': only --format syncterm|csv|json and --key PUBKEY may follow the URL");
        }
        const auto format = formats::FormatNamed(value);
        if (!format || !formats::CanImport(*format))
          fail("--format: '" + std::string(value) + "' is not syncterm, csv or json");
        source.format = format;
      }
      line.source = std::move(source);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string WriteSources(const std::vector<SourceLine>& lines) {
  std::string out;
  for (const SourceLine& line : lines) {
    out += line.text;
    out += '\n';
  }
  return out;
}

std::vector<SourceLine> LoadSources(const board::BoardDir& board) {
  const auto path = board.Find(kSourcesFileName);
  if (!path) return {};
  std::string bytes;
  if (const int error = board::ReadWholeFile(*path, bytes); error != 0) throw std::runtime_error(board::OpenError(*path, error));
  try {
    return ParseSources(bytes);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(path->string() + ": " + error.what());
  }
}

}  // namespace zelto::sysop::sync
