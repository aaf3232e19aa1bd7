// C on the list: the caller taken to the board of an entry, and back.
//
// The host alone decides where a caller may be taken, since a caller who may
// add entries could otherwise list any host and port and use the door as a
// relay to it: only an entry that answered the board's last `zelto check`
// (zelto.chk), on a telnet or rlogin address, never on the port of a
// service that is no board (far_board.h), and never at an address that is
// or resolves to a private one (board/address_ranges.h) unless the board
// sets Connect_Private = 1. The name is looked up once, every address it
// gives is judged, and the connect goes to the address judged. Each
// connection is logged: a line in the system log when it opens and when it
// ends, and a "connect" line in the journal (zelto log) with the caller,
// the address and the seconds, which changes no entry.
#pragma once

#include <cstdint>

#include "host/files/open_files.h"

namespace zelto::host {

class Session;

struct ConnectRules {
  bool allow_private = false;  // Connect_Private = 1
};

// One step of the call table's HostConnectEntry (kConnectLook or
// kConnectGo) for record (640 bytes) from the open entry file.
int16_t ConnectEntry(Session& session, BoardFile* file, const void* record, int16_t step, char* where, int16_t room,
                     const ConnectRules& rules);

}  // namespace zelto::host
