#include "host/door/door.h"

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "board/journal.h"

namespace zelto::host {

using std::chrono::seconds;

namespace {

constexpr std::string_view kTimeUpMessage = "Time limit reached - closing Zelto.";
constexpr std::string_view kIdleMessage = "No key pressed for too long - closing Zelto.";

CallerLine LineFor(const DoorOptions& options, const DropFile* drop) {
  const LineKind socket = options.raw ? LineKind::kRawSocket : LineKind::kSocket;
  if (options.connect) return {LineKind::kConnect, -1};
  if (options.socket_fd) return {socket, *options.socket_fd};
  if (drop != nullptr && drop->channel == DropChannel::kSocket) return {socket, drop->socket_fd};
  if (options.telnet) return {LineKind::kStdioTelnet, -1};
  return {LineKind::kStdio, -1};
}

}  // namespace

DoorPlan PlanDoor(const DoorOptions& options, const DropFile* drop) {
  DoorPlan plan;
  plan.line = LineFor(options, drop);
  if (drop != nullptr) {
    plan.level = drop->security_level;
    plan.time_left = seconds(drop->time_left_seconds);
    const bool on_stdio = plan.line.kind == LineKind::kStdio || plan.line.kind == LineKind::kStdioTelnet;
    if (on_stdio && !drop->unusable_handle.empty())
      plan.note = drop->unusable_handle + "; the caller is taken to be on standard input and output";
  }
  if (options.time_limit_minutes && *options.time_limit_minutes > 0) {
    seconds limit = seconds(*options.time_limit_minutes) * 60;
    plan.time_left = plan.time_left ? std::min(*plan.time_left, limit) : limit;
  }
  if (options.idle_timeout_seconds > 0) plan.idle_timeout = seconds(options.idle_timeout_seconds);
  return plan;
}

CallerIdentity IdentifyCaller(const DoorOptions& options, const DropFile* drop, bool stdin_terminal,
                              uint16_t level) {
  using Standing = CallerIdentity::Standing;
  if (drop != nullptr && !drop->user_name.empty()) return {Standing::kNamed, drop->user_name};
  constexpr uint16_t kSysopLevel = 65535;
  if (drop == nullptr && !options.RemoteCaller() && stdin_terminal && level == kSysopLevel)
    return {Standing::kSysop, std::string(board::kSysopWho)};
  return {Standing::kNameless, std::string(board::kNamelessWho)};
}

std::optional<HostPort> SplitHostPort(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const std::string_view port = text.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;  // an IPv6 address needs its brackets
  }
  if (host.empty() || host.find_first_of(" \t[]") != std::string_view::npos) return std::nullopt;
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const unsigned long number = std::strtoul(std::string(port).c_str(), nullptr, 10);
  if (number < 1 || number > 65535) return std::nullopt;
  return HostPort{std::string(host), static_cast<uint16_t>(number)};
}

namespace {

// The file fd is open on, when it is one a caller can be on.
std::optional<std::pair<dev_t, ino_t>> LineFile(int fd) {
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) return std::nullopt;
  if (!S_ISSOCK(info.st_mode) && !S_ISFIFO(info.st_mode) && ::isatty(fd) != 1) return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}

}  // namespace

bool ErrorsReachCaller(const CallerLine& line, int err_fd, int in_fd, int out_fd) {
  const auto err = LineFile(err_fd);
  if (!err) return false;
  for (int fd : {in_fd, out_fd, line.socket_fd})
    if (LineFile(fd) == err) return true;
  return false;
}

std::chrono::milliseconds SequenceWait(const CallerLine& line, bool local_terminal) {
  return line.kind == LineKind::kStdio && local_terminal ? kLocalSequenceWait : kNetworkSequenceWait;
}

std::optional<bool> LocalTerminalIs(bool (*trait)(std::string_view), const CallerLine& line, bool remote,
                                    const char* term) {
  if (line.kind == LineKind::kStdio && !remote) return term != nullptr && trait(term);
  return std::nullopt;
}

std::optional<bool> ScrollFor(ScrollMode mode, const CallerLine& line, bool remote, const char* term) {
  if (mode != ScrollMode::kAuto) return mode == ScrollMode::kOn;
  return LocalTerminalIs(TerminalScrolls, line, remote, term);
}

bool OnLocalTerminal() { return ::isatty(STDIN_FILENO) == 1 && std::getenv("SSH_CONNECTION") == nullptr; }

bool KeysFromPipe(const CallerLine& line) {
  struct stat info {};
  if (line.kind != LineKind::kStdio || ::fstat(STDIN_FILENO, &info) != 0) return false;
  return S_ISFIFO(info.st_mode) || S_ISREG(info.st_mode);
}

std::string_view LimitMessage(LimitEnd why) { return why == LimitEnd::kTimeUp ? kTimeUpMessage : kIdleMessage; }

SessionLimits::SessionLimits(std::optional<seconds> time_left, std::optional<seconds> idle_timeout, Now now)
    : now_(std::move(now)), idle_timeout_(idle_timeout), last_key_(now_()) {
  if (time_left) ends_at_ = last_key_ + *time_left;
}

void SessionLimits::KeyPressed() { last_key_ = now_(); }

std::optional<TimePoint> SessionLimits::Deadline() const {
  std::optional<TimePoint> idle_at;
  if (idle_timeout_) idle_at = last_key_ + *idle_timeout_;
  if (ends_at_ && idle_at) return std::min(*ends_at_, *idle_at);
  return ends_at_ ? ends_at_ : idle_at;
}

std::optional<LimitEnd> SessionLimits::Reached() const {
  const TimePoint now = now_();
  if (ends_at_ && now >= *ends_at_) return LimitEnd::kTimeUp;
  if (idle_timeout_ && now >= last_key_ + *idle_timeout_) return LimitEnd::kIdle;
  return std::nullopt;
}

}  // namespace zelto::host
