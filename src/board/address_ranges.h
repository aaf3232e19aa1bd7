// Addresses a check never connects to unless told, nor the door's C takes a
// caller to: those of the sysop's own machine and networks, which a caller
// could otherwise have the check probe, or the door relay to (a database on
// 10.0.0.5, the mail server on 127.0.0.1), by listing them.
//
//   IPv4  0/8 (this host, unspecified), 10/8, 172.16/12, 192.168/16
//         (private), 100.64/10 (carrier-grade NAT), 127/8 (loopback),
//         169.254/16 (link-local), 224/4 (multicast), 240/4 and the
//         broadcast address (reserved)
//   IPv6  :: (unspecified), ::1 (loopback), fe80::/10 (link-local),
//         fec0::/10 (the old site-local), fc00::/7 (unique local, private),
//         ff00::/8 (multicast); an IPv4 address mapped, translated (NAT64's
//         64:ff9b::/96) or compatible counts as that IPv4 address
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <string_view>

namespace zelto::board {

bool IsPrivateAddress(const in_addr& address);
bool IsPrivateAddress(const in6_addr& address);
// An IPv4 or IPv6 socket address; false for any other family.
bool IsPrivateAddress(const sockaddr* address);
// A numeric IPv4 or IPv6 address as text (IPv6 without brackets); false for
// a name, which only its lookup tells.
bool IsPrivateNumericHost(std::string_view host);

}  // namespace zelto::board
