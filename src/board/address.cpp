#include "board/address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "board/ascii.h"

namespace zelto::board {
namespace {

struct Scheme {
  std::string_view prefix;
  Protocol protocol;
};
constexpr std::array<Scheme, 3> kSchemes = {{
    {"telnet://", Protocol::kTelnet},
    {"ssh://", Protocol::kSsh},
    {"rlogin://", Protocol::kRlogin},
}};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// A decimal port from 1 to 65535.
std::optional<uint16_t> ReadPort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

bool ParsesAs(int family, std::string_view text) {
  if (text.size() > 63) return false;
  char copy[64];
  std::copy(text.begin(), text.end(), copy);
  copy[text.size()] = '\0';
  unsigned char binary[16];
  return inet_pton(family, copy, binary) == 1;
}

bool IsName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  size_t labels = 0;
  bool last_all_digits = false;
  while (true) {
    const size_t dot = host.find('.');
    const std::string_view label = host.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    last_all_digits = true;
    for (const char c : label) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
      if (!IsDigit(c)) last_all_digits = false;
    }
    ++labels;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return labels >= 2 && !last_all_digits;
}

// host[:port] or [ipv6][:port], with the protocol's default port.
std::optional<Address> ReadHostAndPort(std::string_view text, Protocol protocol) {
  Address address{protocol, "", DefaultPort(protocol)};
  std::string_view host = text, port;
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (host.find(':') == std::string_view::npos || !ParsesAs(AF_INET6, host)) return std::nullopt;
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else {
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
    if (host.find(':') != std::string_view::npos || !IsHost(host)) return std::nullopt;
  }
  if (!port.empty()) {
    const auto value = ReadPort(port);
    if (!value) return std::nullopt;
    address.port = *value;
  }
  address.host = std::string(host);
  return address;
}

}  // namespace

uint16_t DefaultPort(Protocol protocol) {
  switch (protocol) {
    case Protocol::kTelnet: return 23;
    case Protocol::kSsh: return 22;
    case Protocol::kRlogin: return 513;
    case Protocol::kModem: return 0;
  }
  return 0;
}

bool Address::IsIpv6() const { return protocol != Protocol::kModem && host.find(':') != std::string::npos; }

bool IsHost(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return ParsesAs(AF_INET6, host);
  if (host.size() == 9 && StartsWithNoCase(host, "localhost")) return true;
  return ParsesAs(AF_INET, host) || IsName(host);
}

bool IsPhoneNumber(std::string_view text) {
  if (text.empty()) return false;
  const char first = text.front();
  if (!(IsDigit(first) || first == '+' || first == '(' || first == '*' || first == '#')) return false;
  size_t digits = 0;
  for (const char c : text) {
    if (IsDigit(c))
      ++digits;
    else if (std::string_view(" +-()./,*#").find(c) == std::string_view::npos)
      return false;
  }
  return digits >= 3;
}

std::optional<Address> ReadAddress(std::string_view number) {
  number = Trim(number);
  for (const Scheme& scheme : kSchemes) {
    if (!StartsWithNoCase(number, scheme.prefix)) continue;
    std::string_view rest = number.substr(scheme.prefix.size());
    if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    return ReadHostAndPort(rest, scheme.protocol);
  }
  if (auto address = ReadHostAndPort(number, Protocol::kTelnet)) return address;
  if (IsPhoneNumber(number) && !ParsesAs(AF_INET, number)) return Address{Protocol::kModem, std::string(number), 0};
  return std::nullopt;
}

std::string WriteAddress(const Address& address) {
  if (address.protocol == Protocol::kModem) return address.host;
  std::string host = address.IsIpv6() ? "[" + address.host + "]" : address.host;
  const std::string port = std::to_string(address.port);
  switch (address.protocol) {
    case Protocol::kTelnet: return address.port == 23 ? host : host + ":" + port;
    case Protocol::kSsh: return "ssh://" + host + ":" + port;
    case Protocol::kRlogin: return "rlogin://" + host + ":" + port;
    case Protocol::kModem: break;
  }
  return host;
}

std::string AddressKey(const Address& address) {
  std::string key;
  if (address.protocol == Protocol::kModem) {
    key = "tel:";
    for (const char c : address.host)
      if (IsDigit(c) || c == '*' || c == '#') key += c;
    return key;
  }
  std::string host = address.host;
  if (address.IsIpv6()) {
    unsigned char binary[16];
    char spelled[INET6_ADDRSTRLEN];
    if (inet_pton(AF_INET6, host.c_str(), binary) == 1 && inet_ntop(AF_INET6, binary, spelled, sizeof spelled))
      host = "[" + std::string(spelled) + "]";
  }
  std::transform(host.begin(), host.end(), host.begin(), AsciiLower);
  key.reserve(host.size() + 6);
  key += host;
  key += ':';
  key += std::to_string(address.port);
  return key;
}

std::optional<std::string> AddressKey(std::string_view number) {
  const auto address = ReadAddress(number);
  if (!address) return std::nullopt;
  return AddressKey(*address);
}

}  // namespace zelto::board
