// The zelto command's options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "host/door/door.h"
#include "host/terminal/terminal_kind.h"

namespace zelto::host {

enum class Charset { kAuto, kUtf8, kCp437 };

struct Options {
  std::string board = ".";  // board directory
  uint16_t level = 65535;   // caller's access level: the sysop at the console
  bool level_given = false;  // --level was on the command line
  Charset charset = Charset::kAuto;
  double time_scale = 1.0;  // multiplies every pause
  ScrollMode scroll = ScrollMode::kAuto;  // --scroll on|off|auto
  bool help = false;
  bool version = false;  // --version: print the version and exit
  DoorOptions door;  // --dropfile, --socket, --connect, --telnet, --raw, --time-limit, --idle-timeout
};

// What went wrong, as one line for standard error.
struct OptionError {
  std::string message;
};

// Parses argv[1..argc-1]. Options take their value as the next argument or
// after "=" ("--level 10", "--level=10").
std::variant<Options, OptionError> ParseOptions(int argc, const char* const* argv);

// The --help text.
extern const char kUsage[];

}  // namespace zelto::host
