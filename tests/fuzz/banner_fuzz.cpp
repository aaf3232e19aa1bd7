// What a board sends the check, as a hostile or broken server may send it:
// the first byte picks the protocol and how the rest is split into reads.
// The banner is well-formed UTF-8 without a control code or an outer blank,
// is the same however the bytes were split, and the only bytes sent back
// are telnet commands.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "sysop/check/banner.h"

using zelto::sysop::BannerReader;
using zelto::sysop::Protocol;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Protocol protocol = data[0] % 3 == 0 ? Protocol::kTelnet : data[0] % 3 == 1 ? Protocol::kSsh : Protocol::kRlogin;
  const size_t split = 1 + (data[0] >> 2);
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

  BannerReader whole(protocol), pieces(protocol);
  whole.Feed(stream.data(), stream.size());
  std::string replies;
  for (size_t at = 0; at < stream.size(); at += split) {
    const std::string_view piece = stream.substr(at, split);
    pieces.Feed(piece.data(), piece.size());
    replies += pieces.TakeReply();
  }
  const std::string banner = whole.Banner();
  FUZZ_CHECK(banner == pieces.Banner());
  FUZZ_CHECK(whole.Complete() == pieces.Complete());
  FUZZ_CHECK(fuzz::IsUtf8(banner));
  for (unsigned char c : banner) FUZZ_CHECK(c >= 0x20 && c != 0x7F);
  FUZZ_CHECK(banner.empty() || (banner.front() != ' ' && banner.back() != ' '));
  // A line of at most 79 bytes, each at most a three-byte character.
  FUZZ_CHECK(banner.size() <= 3 * zelto::sysop::kBannerMax);
  if (protocol != Protocol::kTelnet) FUZZ_CHECK(replies.empty());
  else FUZZ_CHECK(replies.empty() || static_cast<unsigned char>(replies[0]) == 0xFF);
  return 0;
}
