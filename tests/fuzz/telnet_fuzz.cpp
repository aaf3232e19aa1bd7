// The telnet filter, and the key decoder after it, over any bytes a client
// (or a stranger) sends: the keys, the answers on the wire and the bytes the
// filter hands on do not depend on how the bytes were split across reads (the
// rest of a key's sequence coming within the wait: no Expire in between); the
// stream is never given up as damaged, since compression is never on; and
// what the filter hands on is no longer than what came in. The same holds of
// the filter as a far board's client (the door taking a caller on), whose
// far side is a stranger too.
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

Result Run(std::string_view wire, const std::vector<size_t>& cuts, TelnetFilter::Role role) {
  Result result;
  TelnetFilter filter([&result](const char* data, size_t n) { result.answers.append(data, n); }, role);
  if (role == TelnetFilter::Role::kClient) filter.SetWindowSize({80, 24});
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
  for (const TelnetFilter::Role role : {TelnetFilter::Role::kServer, TelnetFilter::Role::kClient}) {
    const Result whole = Run(wire, {}, role);
    for (const std::vector<size_t>& cuts : fuzz::Splits(wire, 32)) FUZZ_CHECK(Run(wire, cuts, role) == whole);
  }
  return 0;
}
