// What the fuzz targets share: a check that stops the run with a message
// (libFuzzer then keeps the input that broke it), and small facts about
// bytes.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Stops the run when cond does not hold.
#define FUZZ_CHECK(cond)                                                              \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

namespace fuzz {

// True when bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
inline bool IsUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    size_t length = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (length == 0 || i + length > bytes.size()) return false;
    char32_t cp = length == 1 ? b : b & (0x3F >> (length - 1));
    for (size_t k = 1; k < length; ++k) {
      const unsigned char c = static_cast<unsigned char>(bytes[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// True when text holds no byte that a terminal acts on: C0 controls, DEL
// and, where the bytes are not UTF-8, the C1 range is the caller's business.
inline bool HasControlCode(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

// Ways to split bytes across reads, each as the offsets where a read ends:
// every byte in a read of its own, two reads at places the bytes choose, and
// many reads of 1 to most_per_read bytes.
inline std::vector<std::vector<size_t>> Splits(std::string_view bytes, uint32_t most_per_read) {
  std::vector<std::vector<size_t>> splits;
  std::vector<size_t> each;
  for (size_t at = 1; at < bytes.size(); ++at) each.push_back(at);
  splits.push_back(each);
  uint32_t state = 2166136261u;
  for (unsigned char c : bytes) state = (state ^ c) * 16777619u;
  auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 16; };
  for (int round = 0; round < 16 && bytes.size() > 1; ++round) splits.push_back({1 + next() % (bytes.size() - 1)});
  for (int round = 0; round < 8; ++round) {
    std::vector<size_t> cuts;
    for (size_t at = 0;;) {
      at += 1 + next() % most_per_read;
      if (at >= bytes.size()) break;
      cuts.push_back(at);
    }
    splits.push_back(cuts);
  }
  return splits;
}

}  // namespace fuzz
