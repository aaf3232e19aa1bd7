// The key decoder over any bytes a caller's terminal (or a stranger) sends:
// the keys do not depend on how the bytes were split across reads, as long
// as the rest of a sequence comes within the wait (no Expire in between);
// and no sequence reaches the plug-in as characters that could act as keys,
// except ESC [ A to D, which its key reader decodes itself.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "host/terminal/keys.h"

using zelto::host::KeyDecoder;
using zelto::host::Keypress;

namespace {

std::vector<Keypress> Decode(std::string_view bytes, const std::vector<size_t>& cuts) {
  KeyDecoder decoder;
  size_t from = 0;
  for (size_t cut : cuts) {
    decoder.Feed(bytes.substr(from, cut - from));
    from = cut;
  }
  decoder.Feed(bytes.substr(from));
  decoder.Expire();
  FUZZ_CHECK(!decoder.Holding());
  std::vector<Keypress> keys;
  for (Keypress key; decoder.Next(key);) keys.push_back(key);
  return keys;
}

bool IsPlainCursorKey(std::string_view chars) {
  return chars.size() == 3 && chars[0] == '\x1b' && chars[1] == '[' && chars[2] >= 'A' && chars[2] <= 'D';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::vector<Keypress> whole = Decode(bytes, {});
  for (const Keypress& key : whole) {
    if (key.code != 0) {
      FUZZ_CHECK(key.chars.empty());
      continue;
    }
    FUZZ_CHECK(key.chars.size() == 1 || IsPlainCursorKey(key.chars));
    FUZZ_CHECK(key.chars != std::string(1, '\0') && key.chars != "\n");
  }

  for (const std::vector<size_t>& cuts : fuzz::Splits(bytes, 9)) FUZZ_CHECK(Decode(bytes, cuts) == whole);
  return 0;
}
