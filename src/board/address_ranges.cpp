#include "board/address_ranges.h"

#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace zelto::board {
namespace {

struct Range4 {
  uint32_t network;
  int bits;
};

constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

constexpr Range4 kPrivate4[] = {
    {Ip(0, 0, 0, 0), 8},     {Ip(10, 0, 0, 0), 8},    {Ip(100, 64, 0, 0), 10}, {Ip(127, 0, 0, 0), 8},
    {Ip(169, 254, 0, 0), 16}, {Ip(172, 16, 0, 0), 12}, {Ip(192, 168, 0, 0), 16}, {Ip(224, 0, 0, 0), 4},
    {Ip(240, 0, 0, 0), 4},
};

bool Private4(uint32_t host_order) {
  for (const Range4& range : kPrivate4) {
    const uint32_t mask = range.bits == 0 ? 0 : ~uint32_t{0} << (32 - range.bits);
    if ((host_order & mask) == range.network) return true;
  }
  return false;  // 255.255.255.255 is in 240/4
}

uint32_t Embedded4(const uint8_t* bytes) {
  return uint32_t{bytes[12]} << 24 | uint32_t{bytes[13]} << 16 | uint32_t{bytes[14]} << 8 | bytes[15];
}

}  // namespace

bool IsPrivateAddress(const in_addr& address) { return Private4(ntohl(address.s_addr)); }

bool IsPrivateAddress(const in6_addr& address) {
  const uint8_t* b = address.s6_addr;
  static constexpr uint8_t kZero[12] = {};
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static constexpr uint8_t kNat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  // ::/96 holds :: and ::1 as well as the old IPv4-compatible addresses,
  // which read as 0.0.0.0 and 0.0.0.1: all in 0/8.
  if (std::memcmp(b, kZero, 12) == 0 || std::memcmp(b, kMapped, 12) == 0 || std::memcmp(b, kNat64, 12) == 0)
    return Private4(Embedded4(b));
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // fe80::/10
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return true;  // fec0::/10
  if ((b[0] & 0xfe) == 0xfc) return true;                  // fc00::/7
  if (b[0] == 0xff) return true;                           // ff00::/8
  return false;
}

bool IsPrivateAddress(const sockaddr* address) {
  if (address->sa_family == AF_INET) return IsPrivateAddress(reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
  if (address->sa_family == AF_INET6)
    return IsPrivateAddress(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  return false;
}

bool IsPrivateNumericHost(std::string_view host) {
  const std::string text(host);
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return IsPrivateAddress(v4);
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IsPrivateAddress(v6);
  return false;
}

}  // namespace zelto::board
