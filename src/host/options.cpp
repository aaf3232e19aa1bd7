/*
 * Turns the command line into an Options value, or into the first error found, and holds the help
 * text. ParseOptions walks the arguments once, splits each into a name and an optional value, and
 * passes numeric text to small parsers that return nothing for input they refuse, which it turns
 * into a one-line message naming the option. Pairs of options that exclude each other are mostly
 * checked after the walk, so their order does not matter. Nothing is printed, opened or connected
 * here; the caller gets a result to act on.
 */
#include "host/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace zelto::host {

// The header's extern declaration gives this const array external linkage; without it a
// namespace-scope const would be local to this source. The defaults quoted for --board and --level
// repeat the initializers in Options, so change both together.
const char kUsage[] =
    "usage: zelto [--board DIR] [--level N] [--utf8 | --cp437] [--scroll MODE] [--time-scale F]\n"
    "             [--dropfile PATH] [--socket FD | --connect HOST:PORT] [--telnet | --raw]\n"
    "             [--time-limit MINUTES] [--idle-timeout SECONDS] [--help] [--version]\n"
    "Runs the Zelto board list for one caller on this terminal or standard I/O,\n"
    "or as a BBS door.\n"
    "  --board DIR         board directory with zelto.ini, zelto.dat and the screens (default: .)\n"
    "  --level N           caller's access level, 0 to 65535 (default: 65535, the sysop)\n"
    "  --utf8              send UTF-8 to the terminal (default when the locale is UTF-8)\n"
    "  --cp437             send the board's CP437 bytes as they are\n"
    "  --scroll MODE       on, off or auto: scroll the list's window on the terminal\n"
    "                      (auto: when the terminal is known to scroll; default)\n"
    "  --time-scale F      multiply every pause by F (0: no pauses)\n"
    "  --dropfile PATH     the caller's DOOR32.SYS or DOOR.SYS: level, time left, socket\n"
    "  --socket FD         the caller is on this inherited telnet socket\n"
    "  --connect HOST:PORT connect to the BBS's door port and run there, without telnet\n"
    "  --telnet            speak telnet on standard input and output (inetd, socat)\n"
    "  --raw               the socket carries no telnet (the BBS speaks it itself)\n"
    "  --time-limit MIN    end the run after MIN minutes (with a drop file: the\n"
    "                      shorter of the two; 0: none)\n"
    "  --idle-timeout SEC  end the run SEC seconds after the last key (default: 300; 0: off)\n"
    "  --help              show this text\n"
    "  --version           print the version\n"
    "A door run (drop file, socket, connection or telnet) sends CP437 unless --utf8\n"
    "is given; on a telnet line without either option, UTF-8 when the client's\n"
    "terminal type is one of Unix's (xterm, linux, screen, tmux, rxvt, vt220, ...).\n";

namespace {

// Keeps the number well inside int, to which ParseOptions casts it.
constexpr uint32_t kMaxSocket = 1'000'000;
constexpr uint32_t kMaxMinutes = 65535;
constexpr uint32_t kMaxIdleSeconds = 65535;

OptionError Error(std::string_view option, std::string_view what) {
  return OptionError{std::string(option) + ": " + std::string(what)};
}

// The digits-only test comes first because strtoul alone would accept leading blanks and a sign,
// and turn "-1" into a huge value. Five digits are the most 65535 needs, so "65536" gets as far as
// the range test and fails there, while "000010" is refused for its length.
std::optional<uint16_t> ParseLevel(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// Nine digits reach at most 999999999, which fits even a 32-bit unsigned long, so strtoul cannot
// overflow before the comparison with max. A max above that could never be reached.
std::optional<uint32_t> ParseCount(const std::string& text, uint32_t max) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  if (value > max) return std::nullopt;
  return static_cast<uint32_t>(value);
}

std::optional<double> ParseScale(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtod sets errno only on a range error and never clears it, so a stale value would make a
  // good number look bad.
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  // A stop before the terminating null means trailing text, as in "2x". The isfinite test is what
  // catches "nan", since both comparisons are false for it.
  if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < 0 || value > 1000) return std::nullopt;
  return value;
}

}  // namespace

std::variant<Options, OptionError> ParseOptions(int argc, const char* const* argv) {
  Options options;
  // Lets the same option be repeated: "--utf8 --utf8" passes, "--utf8 --cp437" fails at the
  // second.
  bool charset_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view name = arg;
    std::optional<std::string> value;
    // Only the first "=" splits, so "--board=a=b" gives the value "a=b".
    if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = std::string(arg.substr(eq + 1));
    }
    const bool takes_value = name == "--board" || name == "--level" || name == "--time-scale" || name == "--scroll" ||
                             name == "--dropfile" || name == "--socket" || name == "--connect" || name == "--time-limit" ||
                             name == "--idle-timeout";
    // The next argument is taken as it stands, even when it starts with dashes. "--level=" has a
    // value, an empty one, so it takes no further argument and is left to ParseLevel to refuse.
    // Past this point value is set for every option that takes one, which the branches below rely
    // on when they dereference it.
    if (takes_value && !value) {
      if (i + 1 >= argc) return Error(name, "needs a value");
      value = argv[++i];
    } else if (!takes_value && value) {
      return Error(name, "takes no value");
    }

    if (name == "--board") {
      if (value->empty()) return Error(name, "needs a directory");
      options.board = *value;
    } else if (name == "--level") {
      auto level = ParseLevel(*value);
      if (!level) return Error(name, "'" + *value + "' is not a level from 0 to 65535");
      options.level = *level;
      // The level alone cannot show this, because 65535 is both the default and a value that may
      // be given.
      options.level_given = true;
    } else if (name == "--time-scale") {
      auto scale = ParseScale(*value);
      if (!scale) return Error(name, "'" + *value + "' is not a number from 0 to 1000");
      options.time_scale = *scale;
    } else if (name == "--scroll") {
      if (*value == "on") options.scroll = ScrollMode::kOn;
      else if (*value == "off") options.scroll = ScrollMode::kOff;
      else if (*value == "auto") options.scroll = ScrollMode::kAuto;
      else return Error(name, "'" + *value + "' is not on, off or auto");
    } else if (name == "--utf8" || name == "--cp437") {
      Charset charset = name == "--utf8" ? Charset::kUtf8 : Charset::kCp437;
      if (charset_given && options.charset != charset) return Error(name, "--utf8 and --cp437 exclude each other");
      options.charset = charset;
      charset_given = true;
    } else if (name == "--dropfile") {
      if (value->empty()) return Error(name, "needs a file");
      options.door.dropfile = *value;
    } else if (name == "--socket") {
      auto fd = ParseCount(*value, kMaxSocket);
      if (!fd) return Error(name, "'" + *value + "' is not a handle number");
      options.door.socket_fd = static_cast<int>(*fd);
    } else if (name == "--connect") {
      // Only tests the form here; the text is stored whole.
      if (!SplitHostPort(*value)) return Error(name, "'" + *value + "' is not HOST:PORT (a port from 1 to 65535)");
      options.door.connect = *value;
    } else if (name == "--telnet") {
      options.door.telnet = true;
    } else if (name == "--raw") {
      options.door.raw = true;
    } else if (name == "--time-limit") {
      auto minutes = ParseCount(*value, kMaxMinutes);
      if (!minutes) return Error(name, "'" + *value + "' is not a number of minutes from 0 to " + std::to_string(kMaxMinutes));
      options.door.time_limit_minutes = *minutes;
    } else if (name == "--idle-timeout") {
      auto seconds = ParseCount(*value, kMaxIdleSeconds);
      if (!seconds) return Error(name, "'" + *value + "' is not a number of seconds from 0 to " + std::to_string(kMaxIdleSeconds));
      options.door.idle_timeout_seconds = *seconds;
    } else if (name == "--help" || name == "-h") {
      // The walk goes on, so a bad argument after --help is still reported as an error.
      options.help = true;
    } else if (name == "--version") {
      options.version = true;
    } else if (name.starts_with("-")) {
      return Error(name, "unknown option (see zelto --help)");
    } else {
      return Error(name, "unexpected argument (see zelto --help)");
    }
  }
  // With several conflicts, the first test that matches decides the message.
  if (options.door.connect && options.door.socket_fd)
    return Error("--connect", "not with --socket: the caller is on one line");
  if (options.door.connect && options.door.telnet)
    return Error("--telnet", "not with --connect, whose connection carries no telnet");
  if (options.door.raw && options.door.telnet) return Error("--raw", "--raw and --telnet exclude each other");
  // The drop file says what the caller may do; a second say would be a guess.
  if (options.level_given && options.door.dropfile)
    return Error("--level", "not with --dropfile, which gives the caller's level");
  return options;
}

}  // namespace zelto::host
