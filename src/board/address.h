// A record's Number read as where the board is reached, and written back in
// the one form the list keeps:
//
//   host                  telnet on port 23
//   host:port             telnet on another port
//   ssh://host:port       SSH
//   rlogin://host:port    RLogin
//   +1 (555) 010-0199     a phone number, for a modem
//
// Also read: telnet://host[:port], ssh://host and rlogin://host (their
// default ports), schemes in any case, one trailing "/", and blanks around
// the whole. A host is a name of two or more labels (letters, digits, "-",
// "_"; the last not all digits), "localhost", an IPv4 address, or an IPv6
// address in brackets ([2001:db8::1]:2323). A phone number is digits with
// blanks, "+", "-", "(", ")", ".", "/", ",", "*" and "#", holding three
// digits at least. Anything else (free text a caller typed) is neither.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelto::board {

enum class Protocol : uint8_t { kTelnet, kSsh, kRlogin, kModem };

// The port a protocol uses when none is given: 23, 22, 513; 0 for a modem.
uint16_t DefaultPort(Protocol protocol);

struct Address {
  Protocol protocol = Protocol::kTelnet;
  // The host without brackets (an IPv6 address as written), or for a modem
  // the phone number as written.
  std::string host;
  uint16_t port = 0;  // 1 to 65535; 0 for a modem

  bool IsIpv6() const;
  bool operator==(const Address&) const = default;
};

// number (a record's Number, trimmed of blanks) as an address; nothing when
// it is neither an address nor a phone number.
std::optional<Address> ReadAddress(std::string_view number);

// The address in the list's form (see the table above).
std::string WriteAddress(const Address& address);

// What two listings of one board have in common: the host (IPv6 in its
// canonical spelling) and port without regard to case, or the phone number's
// digits (with "*" and "#") without its punctuation. The protocol is not
// part of it: two protocols on one host and port are one board.
std::string AddressKey(const Address& address);
// The key of a record's Number; nothing when it is no address.
std::optional<std::string> AddressKey(std::string_view number);

// True when host is a host as described above (without brackets).
bool IsHost(std::string_view host);
// True when text is a phone number as described above.
bool IsPhoneNumber(std::string_view text);

}  // namespace zelto::board
