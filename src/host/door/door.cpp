#include "host/door/door.h"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

namespace zelto::host {

using std::chrono::seconds;

namespace {

constexpr std::string_view kTimeUpMessage = "\r\nTime limit reached - closing Zelto.\r\n";
constexpr std::string_view kIdleMessage = "\r\nNo key pressed for too long - closing Zelto.\r\n";

CallerLine LineFor(const DoorOptions& options, const DropFile* drop) {
  if (options.socket_fd) return {LineKind::kSocket, *options.socket_fd};
  if (drop != nullptr && drop->channel == DropChannel::kSocket) return {LineKind::kSocket, drop->socket_fd};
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
  }
  if (options.time_limit_minutes && *options.time_limit_minutes > 0) {
    seconds limit = seconds(*options.time_limit_minutes) * 60;
    plan.time_left = plan.time_left ? std::min(*plan.time_left, limit) : limit;
  }
  if (options.idle_timeout_seconds > 0) plan.idle_timeout = seconds(options.idle_timeout_seconds);
  return plan;
}

std::chrono::milliseconds SequenceWait(const CallerLine& line, bool local_terminal) {
  return line.kind == LineKind::kStdio && local_terminal ? kLocalSequenceWait : kNetworkSequenceWait;
}

bool OnLocalTerminal() { return ::isatty(STDIN_FILENO) == 1 && std::getenv("SSH_CONNECTION") == nullptr; }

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
