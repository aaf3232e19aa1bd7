#include "sysop/fields.h"

#include "board/cp437.h"

namespace zelto::sysop {

namespace {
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
}  // namespace

std::string StoredText(std::string_view utf8, StoredCounts& counts) {
  std::string bytes;
  for (size_t at = 0; at < utf8.size();) {
    const char32_t cp = NextCodePoint(utf8, at);
    if (cp < 0x20 || cp == 0x7F) {
      bytes += ' ';
      ++counts.blanked;
    } else if (cp < 0x80) {
      bytes += static_cast<char>(cp);
    } else if (auto b = board::UnicodeToCp437(cp)) {
      bytes += static_cast<char>(*b);
    } else {
      bytes += '?';
      ++counts.replaced;
    }
  }
  if (bytes.size() > board::kFieldTextMax) {
    bytes.resize(board::kFieldTextMax);
    ++counts.shortened;
  }
  return bytes;
}

std::string ShownText(std::string_view cp437) {
  std::string text;
  for (unsigned char b : cp437) board::AppendUtf8(text, board::Cp437ToUnicode(b));
  return text;
}

int SetFieldsFromOptions(const Options& options, board::Record& record, StoredCounts& counts) {
  int given = 0;
  for (board::Field field : board::kFields) {
    auto value = options.Value("--" + std::string(board::FieldName(field)));
    if (!value) continue;
    record.SetText(field, StoredText(*value, counts));
    ++given;
  }
  return given;
}

void WarnAboutCounts(std::string_view command, const StoredCounts& counts) {
  auto warn = [&](int n, const char* what) {
    if (n > 0)
      std::fprintf(stderr, "zelto %.*s: %d %s\n", static_cast<int>(command.size()), command.data(), n, what);
  };
  warn(counts.replaced, counts.replaced == 1 ? "character CP437 lacks stored as \"?\"" : "characters CP437 lacks stored as \"?\"");
  warn(counts.shortened, counts.shortened == 1 ? "field shortened to 79 characters" : "fields shortened to 79 characters");
  warn(counts.blanked, counts.blanked == 1 ? "control character stored as a blank" : "control characters stored as blanks");
}

}  // namespace zelto::sysop
