#include "host/door/dropfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

#include "board/ascii.h"

namespace zelto::host {

namespace {

namespace fs = std::filesystem;

// DOOR32.SYS lines, counted from 1.
constexpr size_t kD32CommType = 1, kD32Handle = 2, kD32RealName = 6, kD32Alias = 7, kD32Level = 8,
                 kD32Minutes = 9, kD32Emulation = 10, kD32Node = 11;
// DOOR.SYS lines, counted from 1. Line 20 is the last one we need.
constexpr size_t kDsNode = 4, kDsUserName = 10, kDsLevel = 15, kDsSeconds = 18, kDsMinutes = 19,
                 kDsGraphics = 20, kDsAlias = 36;

// About 68 years: longer than any limit a BBS means, and small enough that
// the session's sums with it stay in range.
constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int32_t>::max();
constexpr size_t kMaxFileSize = 64 * 1024;

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The file's lines, trimmed, without line ends, without trailing blank lines
// and without anything from a DOS end-of-file byte on.
std::vector<std::string_view> SplitLines(std::string_view text) {
  if (const size_t eof = text.find('\x1a'); eof != std::string_view::npos)
    text = text.substr(0, eof);
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(Trim(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// A whole decimal integer with an optional sign, or nothing.
std::optional<std::int64_t> ToNumber(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// A value quoted for a message: control and 8-bit bytes shown as '?', long
// values cut short, so a binary file cannot garble the sysop's terminal.
std::string Quote(std::string_view s) {
  constexpr size_t kMax = 24;
  std::string q = "\"";
  for (size_t i = 0; i < s.size() && i < kMax; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    q += (c < 0x20 || c >= 0x7f) ? '?' : static_cast<char>(c);
  }
  if (s.size() > kMax) q += "...";
  return q + "\"";
}

// "COM0:", "com1", "COM12:" -> the port number; anything else -> nothing.
std::optional<int> ComPort(std::string_view s) {
  if (s.size() < 4 || !board::EqualNoCase(s.substr(0, 3), "COM")) return std::nullopt;
  s.remove_prefix(3);
  if (s.back() == ':') s.remove_suffix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  const auto port = ToNumber(s);
  if (!port || *port > 255) return std::nullopt;
  return static_cast<int>(*port);
}

// Reads one file's fields; each failure sets the message once.
class Reader {
 public:
  Reader(std::string_view file_name, std::vector<std::string_view> lines, std::string& error)
      : file_name_(file_name), lines_(std::move(lines)), error_(error) {}

  size_t Count() const { return lines_.size(); }
  std::string_view Line(size_t n) const { return n <= lines_.size() ? lines_[n - 1] : ""; }

  bool Fail(std::string_view what) {
    error_ = std::string(file_name_) + ": " + std::string(what);
    return false;
  }
  bool Fail(size_t line, std::string_view what) {
    error_ = At(line) + std::string(what);
    return false;
  }
  // The file and the line, for a message about that line: "door32.sys: line 2: ".
  std::string At(size_t line) const { return std::string(file_name_) + ": line " + std::to_string(line) + ": "; }

  std::optional<std::int64_t> Number(size_t line) const { return ToNumber(Line(line)); }
  int NumberOr(size_t line, int fallback) const {
    const auto v = Number(line);
    return v && *v >= std::numeric_limits<int>::min() && *v <= std::numeric_limits<int>::max()
               ? static_cast<int>(*v)
               : fallback;
  }

  bool Level(size_t line, DropFile& out) {
    const auto v = Number(line);
    if (!v || *v < 0 || *v > 65535)
      return Fail(line, "security level " + Quote(Line(line)) + " is not a number from 0 to 65535");
    out.security_level = static_cast<std::uint16_t>(*v);
    return true;
  }

  // Time left from a count of `unit` seconds; negative counts as none.
  static void SetTimeLeft(std::int64_t count, std::int64_t unit, DropFile& out) {
    out.time_left_seconds = std::clamp<std::int64_t>(count, 0, kMaxSeconds / unit) * unit;
  }

  void Names(size_t real_line, size_t alias_line, DropFile& out) const {
    out.real_name = std::string(Line(real_line));
    const std::string_view alias = Line(alias_line);
    out.user_name = std::string(alias.empty() ? Line(real_line) : alias);
  }

 private:
  std::string_view file_name_;
  std::vector<std::string_view> lines_;
  std::string& error_;
};

bool ParseDoor32(Reader& r, std::int64_t comm_type, DropFile& out) {
  out.format = DropFileFormat::kDoor32Sys;
  if (comm_type < 0 || comm_type > 2)
    return r.Fail(kD32CommType, "comm type " + Quote(r.Line(kD32CommType)) +
                                    " is not 0 (local), 1 (serial) or 2 (telnet)");
  if (r.Count() < kD32Node)
    return r.Fail("DOOR32.SYS has " + std::to_string(r.Count()) + " lines, needs " +
                  std::to_string(kD32Node));
  out.comm_type = static_cast<int>(comm_type);
  out.comm_handle = r.NumberOr(kD32Handle, 0);
  if (out.comm_type == 2) {
    const auto fd = r.Number(kD32Handle);
    if (fd && *fd >= 0 && *fd <= std::numeric_limits<int>::max()) {
      out.channel = DropChannel::kSocket;
      out.socket_fd = out.comm_handle;
    } else {
      out.unusable_handle = r.At(kD32Handle) + "socket handle " + Quote(r.Line(kD32Handle)) + " is not a descriptor";
    }
  }
  if (!r.Level(kD32Level, out)) return false;
  const auto minutes = r.Number(kD32Minutes);
  if (!minutes)
    return r.Fail(kD32Minutes, "minutes left " + Quote(r.Line(kD32Minutes)) + " is not a number");
  Reader::SetTimeLeft(*minutes, 60, out);
  r.Names(kD32RealName, kD32Alias, out);
  out.ansi = r.NumberOr(kD32Emulation, 1) != 0;
  out.node = r.NumberOr(kD32Node, 0);
  return true;
}

bool ParseDoorSys(Reader& r, int port, DropFile& out) {
  out.format = DropFileFormat::kDoorSys;
  if (r.Count() < kDsGraphics)
    return r.Fail("DOOR.SYS has " + std::to_string(r.Count()) + " lines, needs at least " +
                  std::to_string(kDsGraphics));
  out.comm_type = port == 0 ? 0 : 1;
  out.comm_handle = port;
  if (!r.Level(kDsLevel, out)) return false;
  // Seconds are the finer count; the minutes stand in when they are missing.
  if (const auto seconds = r.Number(kDsSeconds)) {
    Reader::SetTimeLeft(*seconds, 1, out);
  } else if (const auto minutes = r.Number(kDsMinutes)) {
    Reader::SetTimeLeft(*minutes, 60, out);
  } else {
    return r.Fail(kDsSeconds,
                  "neither the seconds left (line 18) nor the minutes left "
                  "(line 19) is a number");
  }
  r.Names(kDsUserName, kDsAlias, out);
  const std::string_view graphics = r.Line(kDsGraphics);
  out.ansi = !board::EqualNoCase(graphics, "NG") && !board::EqualNoCase(graphics, "7E");
  out.node = r.NumberOr(kDsNode, 0);
  return true;
}

// The entry of `dir` whose name is `name` regardless of case; the first in
// name order if several are.
std::optional<fs::path> FindCaseless(const fs::path& dir, std::string_view name) {
  std::error_code ec;
  std::optional<fs::path> found;
  for (fs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    const fs::path& p = it->path();
    if (board::EqualNoCase(p.filename().string(), name) && (!found || p < *found)) found = p;
  }
  return found;
}

// The file `path` names, as LoadDropFile describes.
std::optional<fs::path> Resolve(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    if (auto p = FindCaseless(path, "DOOR32.SYS")) return p;
    return FindCaseless(path, "DOOR.SYS");
  }
  if (fs::exists(path, ec)) return path;
  return FindCaseless(path.parent_path(), path.filename().string());
}

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Standard input is a terminal or a pipe: the BBS relays the caller there.
bool CallerOnStdin(int in_fd) {
  struct stat st {};
  return ::isatty(in_fd) == 1 || (fstat(in_fd, &st) == 0 && S_ISFIFO(st.st_mode));
}

}  // namespace

bool ParseDropFile(std::string_view text, std::string_view file_name, DropFile& out,
                   std::string& error) {
  out = DropFile{};
  Reader r(file_name, SplitLines(text), error);
  if (r.Count() == 0) return r.Fail("is empty, not a DOOR32.SYS or DOOR.SYS drop file");
  const std::string_view first = r.Line(1);
  if (const auto port = ComPort(first)) return ParseDoorSys(r, *port, out);
  if (const auto comm_type = ToNumber(first)) return ParseDoor32(r, *comm_type, out);
  return r.Fail("not a DOOR32.SYS or DOOR.SYS drop file: line 1 is " + Quote(first) +
                ", neither a comm type (0, 1, 2) nor a COM port (COM0:, COM1:, ...)");
}

bool LoadDropFile(const std::string& path, DropFile& out, std::string& error, int in_fd) {
  const std::optional<fs::path> file = Resolve(path);
  if (!file) {
    std::error_code ec;
    error = path + (fs::is_directory(path, ec) ? ": holds no DOOR32.SYS or DOOR.SYS"
                                               : ": no such drop file");
    return false;
  }
  const std::string name = file->string();
  // Without waiting: a FIFO or a device at the drop file's place is refused
  // before anything is read from it.
  const int fd = ::open(file->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    error = name + ": cannot open: " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = name + ": not a regular file";
    return false;
  }
  std::string text(kMaxFileSize + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = name + ": cannot read: " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  if (text.size() > kMaxFileSize) {
    error = name + ": too large for a drop file";
    return false;
  }
  if (!ParseDropFile(text, name, out, error)) return false;

  if (out.channel == DropChannel::kSocket && !IsSocket(out.socket_fd)) {
    out.unusable_handle = name + ": line 2: socket handle " + std::to_string(out.socket_fd) +
                          (fcntl(out.socket_fd, F_GETFD) == -1 ? " is not open" : " is not a socket");
    out.channel = DropChannel::kStdio;
    out.socket_fd = -1;
  }
  if (out.channel == DropChannel::kStdio && out.format == DropFileFormat::kDoor32Sys &&
      out.comm_type == 0 && out.comm_handle > 2 && IsSocket(out.comm_handle) && !CallerOnStdin(in_fd)) {
    out.channel = DropChannel::kSocket;
    out.socket_fd = out.comm_handle;
  }
  return true;
}

}  // namespace zelto::host
