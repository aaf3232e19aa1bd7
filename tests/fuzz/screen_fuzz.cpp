// A screen file, as the board's art or a damaged file may be, through the
// loader and the output encoder: what is sent is the file's content before
// its SAUCE record and end-of-file mark, byte for byte in CP437 mode and as
// well-formed UTF-8 that maps back to it otherwise. The same bytes as an
// entry's field reach the terminal with no control code in them.
#include <cstdint>
#include <string>
#include <string_view>

#include "board/cp437.h"
#include "fuzz_check.h"
#include "board/screen_file.h"
#include "host/terminal/output.h"

using zelto::host::Output;

namespace {

std::string Encoded(bool utf8, void (*write)(Output&, std::string_view), std::string_view bytes) {
  std::string sent;
  Output out(utf8, [&](std::string_view flushed) { sent += flushed; });
  write(out, bytes);
  out.Flush();
  return sent;
}

// Decodes well-formed UTF-8 (checked before) back to the board's bytes.
std::string BackToCp437(std::string_view utf8) {
  std::string bytes;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      bytes += static_cast<char>(b);
      ++i;
      continue;
    }
    const size_t length = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = b & (0x3F >> (length - 1));
    for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    auto back = zelto::board::UnicodeToCp437(cp);
    FUZZ_CHECK(back.has_value());
    bytes += static_cast<char>(*back);
    i += length;
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const std::string_view content = zelto::board::ScreenContent(file);
  FUZZ_CHECK(content.data() == file.data() && content.size() <= file.size());
  FUZZ_CHECK(content.find('\x1A') == std::string_view::npos);

  auto screen = [](Output& out, std::string_view bytes) { out.ScreenBytes(bytes); };
  FUZZ_CHECK(Encoded(false, screen, content) == content);
  const std::string utf8 = Encoded(true, screen, content);
  FUZZ_CHECK(fuzz::IsUtf8(utf8));
  FUZZ_CHECK(BackToCp437(utf8) == content);

  // An entry's field holds at most 79 bytes; any of them, shown, is a glyph.
  auto field = [](Output& out, std::string_view bytes) { out.Untrusted(bytes); };
  const std::string_view text = file.substr(0, 79);
  for (bool mode : {false, true}) {
    const std::string shown = Encoded(mode, field, text);
    FUZZ_CHECK(!fuzz::HasControlCode(shown));
    if (mode) FUZZ_CHECK(fuzz::IsUtf8(shown));
  }
  return 0;
}
