// Drop files: who the caller is, as the BBS that started us as a door says.
//
// Two formats, told apart by their first line, never by the file's name:
//
//   DOOR32.SYS  line 1 is a comm type: 0 local, 1 serial, 2 telnet.
//               11 lines: comm type, comm or socket handle, baud, BBS name,
//               user record, real name, alias, security level, minutes left,
//               emulation (0 ASCII, 1 ANSI, 2 Avatar, 3 RIP), node.
//   DOOR.SYS    line 1 is a COM port: "COM0:" local, "COM1:" and up serial
//               (the colon may be missing, any case). The 52-line form; we
//               read line 4 node, 10 user name, 15 security level,
//               18 seconds left, 19 minutes left, 20 GR (ANSI) or NG, and
//               need lines 1 to 20: a shorter file is refused, anything after
//               line 20 may be missing.
//
// Lines end in CR LF or LF; blanks around a value, blank lines at the end
// and a DOS end-of-file byte (0x1A) with anything after it are ignored.
//
// Strict where a wrong guess would matter: the security level (0 to 65535;
// anything else, or no number, is an error rather than clamped, so a damaged
// file never hands out rights), the time left and the comm type. Lenient
// elsewhere: a baud rate, node or emulation that is no number reads as
// 0 / 0 / ANSI, and a socket handle that cannot be used leaves the caller on
// standard I/O (see Channel).
//
// Channel: comm type 2 is the caller's socket, inherited as that handle. A
// handle that cannot be the socket (ENiGMA's -1, which it writes since it
// never passes a socket; a handle that is not open or not a socket) does not
// stop the door: the file still gives the level and time, the channel is
// standard input and output, and unusable_handle says why.
// Local and serial callers are on our standard input and output: on Linux
// the BBS attaches a serial caller to the door's stdio, and a handle it
// writes for a COM port means nothing to us. Some Unix BBS packages write
// comm type 0 with the telnet socket's handle; LoadDropFile then takes the
// handle as the socket if it is one, but only while standard input is no
// terminal and no pipe: a BBS that runs the door on a pseudo-terminal or
// pipes relays the caller there itself, and may leave its own socket open
// in the door (WWIV does, handle 3), where reading it would take keys from
// the BBS's relay.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelto::host {

enum class DropFileFormat { kDoor32Sys, kDoorSys };

enum class DropChannel {
  kStdio,   // standard input and output (local or serial caller)
  kSocket,  // the inherited socket in socket_fd
};

struct DropFile {
  DropFileFormat format = DropFileFormat::kDoor32Sys;
  int comm_type = 0;    // 0 local, 1 serial, 2 telnet (DOOR.SYS: 0 or 1)
  int comm_handle = 0;  // DOOR32.SYS line 2; DOOR.SYS: the COM port number
  DropChannel channel = DropChannel::kStdio;
  int socket_fd = -1;  // the caller's socket when channel is kSocket
  // Comm type 2 with a handle that cannot be the caller's socket: why, as
  // "door32.sys: line 2: socket handle "-1" is not a descriptor" (channel is
  // then kStdio).
  std::string unusable_handle;
  std::uint16_t security_level = 0;
  std::int64_t time_left_seconds = 0;  // never negative
  std::string user_name;               // alias, or the real name if there is no alias
  std::string real_name;
  int node = 0;
  bool ansi = true;  // false only for a plain-ASCII caller
};

// Parses the text of a drop file. file_name is used only in messages.
// Returns true and fills `out`, or returns false and sets `error` to one
// line naming the file and what is wrong with it ("door.sys: line 15:
// security level \"x\" is not a number from 0 to 65535").
bool ParseDropFile(std::string_view text, std::string_view file_name, DropFile& out,
                   std::string& error);

// Reads and parses the drop file at `path`. If no file has that exact name,
// one whose name differs only in case is taken ("door32.sys" finds
// "DOOR32.SYS"); if `path` is a directory, the DOOR32.SYS or else the
// DOOR.SYS in it is taken. After parsing, a comm type 0 with a handle above
// 2 that is an open socket becomes the socket channel when in_fd (standard
// input) is neither a terminal nor a pipe, and a comm type 2 handle that is
// not an open socket becomes the standard I/O channel with unusable_handle
// set. Same result contract as ParseDropFile.
bool LoadDropFile(const std::string& path, DropFile& out, std::string& error, int in_fd = 0);

}  // namespace zelto::host
