// The drop-file reader over any text a BBS (or whoever can write the node
// directory) leaves: it either gives a plausible caller or one printable line
// saying what is wrong, and line ends do not change what it reads.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "host/door/dropfile.h"

using zelto::host::DropChannel;
using zelto::host::DropFile;
using zelto::host::DropFileFormat;
using zelto::host::ParseDropFile;

namespace {

bool Same(const DropFile& a, const DropFile& b) {
  return a.format == b.format && a.comm_type == b.comm_type && a.comm_handle == b.comm_handle &&
         a.channel == b.channel && a.socket_fd == b.socket_fd && a.security_level == b.security_level &&
         a.time_left_seconds == b.time_left_seconds && a.user_name == b.user_name &&
         a.real_name == b.real_name && a.node == b.node && a.ansi == b.ansi &&
         a.unusable_handle == b.unusable_handle;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  DropFile drop;
  std::string error;
  const bool ok = ParseDropFile(text, "door.sys", drop, error);
  if (!ok) {
    // One line for the sysop's terminal, whatever bytes the file held.
    FUZZ_CHECK(!error.empty() && error.size() < 400);
    for (unsigned char c : error) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
    return 0;
  }
  FUZZ_CHECK(error.empty());
  FUZZ_CHECK(drop.time_left_seconds >= 0);
  if (drop.format == DropFileFormat::kDoorSys) FUZZ_CHECK(drop.comm_type == 0 || drop.comm_type == 1);
  if (drop.channel == DropChannel::kSocket) FUZZ_CHECK(drop.comm_type == 2 && drop.socket_fd >= 0);
  // A telnet caller's handle that cannot be the socket is said in one
  // printable line, and the caller is then on standard I/O.
  if (!drop.unusable_handle.empty()) {
    FUZZ_CHECK(drop.comm_type == 2 && drop.channel == DropChannel::kStdio && drop.unusable_handle.size() < 400);
    for (unsigned char c : drop.unusable_handle) FUZZ_CHECK(c >= 0x20 && c < 0x7F);
  }

  // The same file written with CR LF line ends reads the same.
  if (text.find('\r') == std::string::npos) {
    std::string crlf;
    for (char c : text) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    DropFile again;
    FUZZ_CHECK(ParseDropFile(crlf, "door.sys", again, error));
    FUZZ_CHECK(Same(drop, again));
  }
  return 0;
}
