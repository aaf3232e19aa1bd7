// The telnet filter, and the key decoder after it, over any bytes a client
// (or a stranger) sends: the keys, the answers on the wire and the bytes the
// filter hands on do not depend on how the bytes were split across reads (the
// rest of a key's sequence coming within the wait: no Expire in between); the
// stream is never given up as damaged, since compression is never on; and
// what the filter hands on is no longer than what came in.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "host/door/telnet_filter.h"
#include "host/terminal/keys.h"

using zelto::host::KeyDecoder;
using zelto::host::Keypress;
using zelto::host::TelnetFilter;

namespace {

struct Result {
  std::string app, answers;
  std::vector<Keypress> keys;
  bool operator==(const Result&) const = default;
};

Result Run(std::string_view wire, const std::vector<size_t>& cuts) {
  Result result;
  TelnetFilter filter([&result](const char* data, size_t n) { result.answers.append(data, n); });
  KeyDecoder decoder;
  auto feed = [&](std::string_view piece) {
    std::string app;
    FUZZ_CHECK(filter.FromWire(piece.data(), piece.size(), app));
    FUZZ_CHECK(app.size() <= piece.size());
    decoder.Feed(app);
    result.app += app;
  };
  size_t from = 0;
  for (size_t cut : cuts) {
    feed(wire.substr(from, cut - from));
    from = cut;
  }
  feed(wire.substr(from));
  decoder.Expire();
  for (Keypress key; decoder.Next(key);) result.keys.push_back(key);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view wire(reinterpret_cast<const char*>(data), size);
  const Result whole = Run(wire, {});

  // Every byte in a read of its own.
  std::vector<size_t> each;
  for (size_t at = 1; at < wire.size(); ++at) each.push_back(at);
  FUZZ_CHECK(Run(wire, each) == whole);
  // Splits chosen by the bytes themselves: into two reads anywhere, and into
  // many reads.
  uint32_t state = 2166136261u;
  for (unsigned char c : wire) state = (state ^ c) * 16777619u;
  auto next = [&state] { return (state = state * 1103515245u + 12345u) >> 16; };
  for (int round = 0; round < 16 && wire.size() > 1; ++round)
    FUZZ_CHECK(Run(wire, {1 + next() % (wire.size() - 1)}) == whole);
  for (int round = 0; round < 8; ++round) {
    std::vector<size_t> cuts;
    for (size_t at = 0;;) {
      at += 1 + next() % 32;
      if (at >= wire.size()) break;
      cuts.push_back(at);
    }
    FUZZ_CHECK(Run(wire, cuts) == whole);
  }
  return 0;
}
