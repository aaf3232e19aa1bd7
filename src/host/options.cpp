#include "host/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace zelto::host {

const char kUsage[] =
    "usage: zelto [--board DIR] [--level N] [--utf8 | --cp437] [--time-scale F] [--help]\n"
    "Runs the Zelto board list for one caller on this terminal or standard I/O.\n"
    "  --board DIR     board directory with zelto.ini, zelto.dat and the screens (default: .)\n"
    "  --level N       caller's access level, 0 to 65535 (default: 65535, the sysop)\n"
    "  --utf8          send UTF-8 to the terminal (default when the locale is UTF-8)\n"
    "  --cp437         send the board's CP437 bytes as they are\n"
    "  --time-scale F  multiply every pause by F (0: no pauses)\n"
    "  --help          show this text\n";

namespace {

OptionError Error(std::string_view option, std::string_view what) {
  return OptionError{std::string(option) + ": " + std::string(what)};
}

std::optional<uint16_t> ParseLevel(const std::string& text) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::optional<double> ParseScale(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(value) || value < 0 || value > 1000) return std::nullopt;
  return value;
}

}  // namespace

std::variant<Options, OptionError> ParseOptions(int argc, const char* const* argv) {
  Options options;
  bool charset_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view name = arg;
    std::optional<std::string> value;
    if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = std::string(arg.substr(eq + 1));
    }
    const bool takes_value = name == "--board" || name == "--level" || name == "--time-scale";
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
    } else if (name == "--time-scale") {
      auto scale = ParseScale(*value);
      if (!scale) return Error(name, "'" + *value + "' is not a number from 0 to 1000");
      options.time_scale = *scale;
    } else if (name == "--utf8" || name == "--cp437") {
      Charset charset = name == "--utf8" ? Charset::kUtf8 : Charset::kCp437;
      if (charset_given && options.charset != charset) return Error(name, "--utf8 and --cp437 exclude each other");
      options.charset = charset;
      charset_given = true;
    } else if (name == "--help" || name == "-h") {
      options.help = true;
    } else if (name.starts_with("-")) {
      return Error(name, "unknown option (see zelto --help)");
    } else {
      return Error(name, "unexpected argument (see zelto --help)");
    }
  }
  return options;
}

}  // namespace zelto::host
