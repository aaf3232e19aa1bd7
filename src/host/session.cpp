#include "host/session.h"

#include <cerrno>
#include <cstdlib>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "host/door/far_board.h"
#include "host/signals.h"
#include "host/terminal/terminal_kind.h"

namespace zelto::host {

using std::chrono::microseconds;

std::optional<TimePoint> EmptyPollDeadline(bool after_esc, TimePoint esc_handed, uint32_t empty_polls) {
  constexpr uint32_t kEscPolls = 1000;
  constexpr microseconds kEscPoll(40);
  if (!after_esc || empty_polls >= kEscPolls) return std::nullopt;
  return esc_handed + kEscPoll * (empty_polls + 1);
}

Session::Session(SessionConfig config, std::unique_ptr<Channel> channel, HangupAction on_hangup)
    : config_(std::move(config)),
      channel_(std::move(channel)),
      on_hangup_(on_hangup),
      signal_fd_(InstallHangupSignals()),
      resize_fd_(InstallResizeSignal()),
      out_(config_.utf8,
           [this](std::string_view bytes) {
             if (hung_up_) return;
             if (!channel_->Write(bytes)) HangUp();
           }),
      decoder_(config_.lone_lf_is_enter),
      limits_(config_.time_left, config_.idle_timeout),
      pauses_(config_.time_scale),
      board_(config_.board),
      door_change_(board_, config_.caller) {
  // The short waits of the key poll are tens of microseconds; the kernel's
  // default slack would stretch each of them.
  ::prctl(PR_SET_TIMERSLACK, 1000UL);
  // A caller who stops reading is gone once a write has waited as long as
  // the idle timeout, or past the time limit.
  WriteLimits write_limits;
  if (config_.idle_timeout) write_limits.stall = *config_.idle_timeout;
  write_limits.until = limits_.TimeUpAt();
  channel_->LimitWrites(write_limits);
  // A slow line is sent the newest screen rather than every frame.
  out_.SetBacklog([this] { return channel_->Unsent(); });
}

Session::~Session() = default;

void Session::Finish() {
  if (!hung_up_ && !limit_ended_) {
    out_.Raw("\x1b[0m\r\n");
    out_.FlushAll();
  }
  files_.CloseAll();
}

void Session::HangUp() {
  // The caller's input ended, but the line may still take what was held
  // back for it (a write that fails comes back here, held back no more).
  if (!hung_up_ && input_ended_ && out_.HeldBack()) out_.FlushAll();
  hung_up_ = true;
  if (!running_) return;
  running_ = false;
  on_hangup_();
  std::abort();  // the hang-up action does not return
}

void Session::CheckLimits() {
  if (!running_) return;
  std::optional<LimitEnd> why = limits_.Reached();
  if (!why) return;
  TellLimit(*why);  // a caller gone meanwhile ends the run right here
  limit_ended_ = true;
  running_ = false;
  on_hangup_();
  std::abort();  // the hang-up action does not return
}

void Session::TellLimit(LimitEnd why) {
  out_.Unsuspend();  // the last line reaches even a screen too small
  // At the start of the last row, in the plain colour (light grey on
  // black), over whatever the screen showed there.
  out_.Raw("\x1b[0;37;40m\x1b[24;1H\x1b[K");
  out_.Raw(LimitMessage(why));
  out_.Raw("\r\n");
  out_.FlushAll();
}

void Session::LearnTerminal() {
  // A line that tells the terminal's name (telnet) is heard out first: the
  // query goes only to a terminal that may answer it (TerminalMayBeCterm),
  // and is then given the whole wait for its answer; so is any other line.
  // Heard out, it has shown how long a round trip takes: the answer is
  // waited for twice that and a little more, within the same bound.
  const bool line_tells = channel_->SizeComing() || channel_->TerminalTypeComing();
  std::chrono::nanoseconds answer_wait = kWindowSizeWait;
  if (line_tells) {
    const TimePoint asked = SteadyClock::now(), told_by = asked + kWindowSizeWait;
    while ((channel_->SizeComing() || channel_->TerminalTypeComing()) && !hung_up_ && SteadyClock::now() < told_by)
      WaitForInput(told_by);
    if (!channel_->SizeComing() && !channel_->TerminalTypeComing())
      answer_wait = std::min<std::chrono::nanoseconds>(kWindowSizeWait,
                                                       2 * (SteadyClock::now() - asked) + std::chrono::milliseconds(100));
  }
  const bool ask = !config_.scroll.has_value() && TerminalMayBeCterm(channel_->TerminalType());
  if (ask) {
    out_.Raw(kScrollQuery);
    out_.Flush();
    answer_wanted_ = true;
  }
  const TimePoint answer_by = SteadyClock::now() + answer_wait;
  while (ask && !answered_ && !hung_up_ && SteadyClock::now() < answer_by) WaitForInput(answer_by);
  answer_wanted_ = false;
  answer_scan_.clear();
  const std::string type = channel_->TerminalType();
  if (config_.utf8_from_terminal) out_.SetUtf8(TerminalTakesUtf8(type));
  out_.SetScrolling(config_.scroll ? *config_.scroll : TerminalScrolls(type) || answered_);
  out_.SetErasesInColour(config_.erases_in_colour ? *config_.erases_in_colour
                                                  : TerminalErasesInColour(type) || answered_);
  // A CTerm answer says SyncTERM's kind of terminal, which takes REP.
  out_.SetRepeats(TerminalRepeats(type) || answered_);
  size_ = channel_->Size();
}

namespace {
bool Holds80x24(const std::optional<ScreenSize>& size) { return !size || (size->columns >= 80 && size->rows >= 24); }
}  // namespace

std::string Session::TooSmallLine(const ScreenSize& size) {
  return "Zelto needs an 80x24 screen; this one is " + std::to_string(size.columns) + "x" +
         std::to_string(size.rows) + ".";
}

bool Session::Repainted(const Keypress& key) {
  if (key.code != 0 || key.chars != "\x0c") return false;
  // While the screen is too small the line is all there is to draw.
  if (out_.suspended() && size_) out_.Suspend(TooSmallLine(*size_) + "\r\n");
  else out_.Repaint();
  return true;
}

void Session::SizeMayHaveChanged() {
  const std::optional<ScreenSize> size = channel_->Size();
  if (!size || size == size_) return;
  const bool held = Holds80x24(size_);
  size_ = size;
  if (!running_) return;
  if (Holds80x24(size)) {
    out_.Repaint();
  } else if (held || out_.suspended()) {
    // Shrunk during the run (a screen that started small, as the caller
    // chose to go on with, stays as it is): the screen would be cut, so the
    // caller is told instead, and the list comes back once it fits.
    out_.Suspend(TooSmallLine(*size) + "\r\n");
  }
}

bool Session::CheckScreenSize() {
  LearnTerminal();
  if (hung_up_) return false;
  // Keys read meanwhile were read before the run could look at the limits.
  if (std::optional<LimitEnd> why = limits_.Reached()) {
    TellLimit(*why);
    limit_ended_ = true;
    return false;
  }
  const std::optional<ScreenSize> size = size_;
  if (!size || (size->columns >= 80 && size->rows >= 24)) return true;
  out_.Raw(TooSmallLine(*size) + " Press a key.\r\n");
  // The run has not begun, so a hang-up or a limit does not end it from
  // inside the wait: each is looked at here.
  for (;;) {
    Keypress key;
    while (decoder_.Next(key))
      if (key.code != 0 || !key.chars.empty()) {
        KeyHandedOut(0);
        return key.chars != "\x1b";  // Esc leaves, as on the list
      }
    out_.Flush();
    if (hung_up_) return false;
    if (std::optional<LimitEnd> why = limits_.Reached()) {
      TellLimit(*why);
      limit_ended_ = true;
      return false;
    }
    std::optional<TimePoint> wake = HoldDeadline();
    const TimePoint soon = SteadyClock::now() + std::chrono::milliseconds(250);
    if (!wake || soon < *wake) wake = soon;
    if (WaitForInput(wake) == Woke::kTimeout) ExpireStaleHold(SteadyClock::now());
  }
}

// ---------------------------------------------------------------------------
// Waiting for input
// ---------------------------------------------------------------------------

Session::Woke Session::WaitForInput(std::optional<TimePoint> deadline) {
  for (;;) {
    // HangUp returns only before the run (see CheckScreenSize).
    if (HangupRaised() || (input_ended_ && !KeysQueued() && !decoder_.Holding())) {
      HangUp();
      return Woke::kTimeout;
    }
    // Wake for whichever comes first: the caller's deadline or a limit's. A
    // limit is judged only once the wait finds no input, so keys already on
    // the line count as keys, however late the plug-in gets to them.
    std::optional<TimePoint> wake = deadline;
    if (auto limit = limits_.Deadline(); limit && (!wake || *limit < *wake)) wake = limit;
    // A frame held back for a busy line goes once the line has taken most
    // of what it holds: looked at every few milliseconds meanwhile.
    bool look_at_line = false;
    if (out_.HeldBack() && !hung_up_ && out_.Resume()) {
      const TimePoint soon = SteadyClock::now() + kLineLook;
      if (!wake || soon < *wake) wake = soon, look_at_line = true;
    }
    timespec timeout{};
    timespec* wait_for = nullptr;
    if (wake) {
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*wake - SteadyClock::now());
      if (left.count() < 0) left = left.zero();
      timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
      wait_for = &timeout;
    }
    // After the end of input, or with enough keys waiting already, only the
    // signals are worth watching.
    const bool read_input = !input_ended_ && decoder_.KeyCount() + kMostBytesPerRead <= kKeysKept;
    pollfd fds[3] = {{signal_fd_, POLLIN, 0}, {read_input ? channel_->InputFd() : -1, POLLIN, 0},
                     {resize_fd_, POLLIN, 0}};
    int ready = ::ppoll(fds, 3, wait_for, nullptr);
    if (HangupRaised()) {
      HangUp();
      return Woke::kTimeout;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      HangUp();
      return Woke::kTimeout;
    }
    if (ready == 0 && look_at_line) continue;
    if (ready == 0) {
      CheckLimits();
      if (!deadline) continue;
      return Woke::kTimeout;
    }
    if (fds[2].revents != 0 && TakeResize()) SizeMayHaveChanged();
    if (fds[1].revents == 0) continue;
    if (fds[1].revents & POLLNVAL) {
      HangUp();
      return Woke::kTimeout;
    }
    read_buffer_.clear();
    switch (channel_->Read(read_buffer_)) {
      case ReadResult::kData:
        if (answer_wanted_) {
          answer_scan_ += read_buffer_;
          answered_ = HoldsScrollAnswer(answer_scan_);
          if (answer_scan_.size() > 256) answer_scan_.erase(0, answer_scan_.size() - 64);
        }
        SizeMayHaveChanged();  // a telnet client tells a new size with the input
        limits_.KeyPressed();
        CheckLimits();  // only the time left can have run out now
        decoder_.Feed(read_buffer_);
        decoder_.KeepAtMost(kKeysKept);
        ExpireStaleHold(SteadyClock::now());
        return Woke::kInput;
      case ReadResult::kNothing:
        // Only telnet commands, perhaps: the window size the caller is
        // waited for may have come with them.
        SizeMayHaveChanged();
        return Woke::kInput;
      case ReadResult::kClosed:
        // Keys already typed are still handed out; the run ends when the
        // plug-in asks for one more.
        input_ended_ = true;
        decoder_.Expire();
        if (!KeysQueued()) HangUp();
        return Woke::kInput;
    }
  }
}

void Session::ExpireStaleHold(TimePoint now) {
  if (!decoder_.Holding()) {
    held_since_.reset();
  } else if (!held_since_) {
    held_since_ = now;
  } else if (now - *held_since_ >= config_.sequence_wait) {
    decoder_.Expire();
    held_since_.reset();
  }
}

std::optional<TimePoint> Session::HoldDeadline() const {
  if (!held_since_) return std::nullopt;
  return *held_since_ + config_.sequence_wait;
}

// ---------------------------------------------------------------------------
// Keys
// ---------------------------------------------------------------------------

Session::Delivered Session::Deliver(int8_t& ch) {
  if (!pending_chars_.empty()) {
    ch = static_cast<int8_t>(pending_chars_.front());
    pending_chars_.erase(0, 1);
    KeyHandedOut(ch);
    return Delivered::kChar;
  }
  Keypress key;
  while (decoder_.Next(key)) {
    KeyHandedOut(0);
    if (Repainted(key)) continue;
    if (key.code != 0) {
      // A key the hook turns down (Alt-D, say) does nothing.
      if (hook_) hook_(key.code);
      return Delivered::kHooked;
    }
    if (key.chars.empty()) continue;
    ch = static_cast<int8_t>(key.chars.front());
    pending_chars_.assign(key.chars, 1);
    esc_handed_ = ch == 0x1B;
    return Delivered::kChar;
  }
  return Delivered::kNothing;
}

void Session::KeyHandedOut(int8_t ch) {
  empty_polls_ = 0;
  last_key_ = SteadyClock::now();
  esc_handed_ = ch == 0x1B;
}

int8_t Session::PollKey() {
  int8_t ch = 0;
  if (Delivered d = Deliver(ch); d != Delivered::kNothing) return ch;
  out_.Flush();
  std::optional<TimePoint> deadline = EmptyPollDeadline(esc_handed_, last_key_, empty_polls_);
  if (auto hold = HoldDeadline(); hold && (!deadline || *hold < *deadline)) deadline = hold;
  if (WaitForInput(deadline) == Woke::kTimeout) ExpireStaleHold(SteadyClock::now());
  if (Delivered d = Deliver(ch); d != Delivered::kNothing) return ch;
  ++empty_polls_;
  return 0;
}

Keypress Session::WaitKeypress() {
  // The rest of a keypress the poll had begun to hand out belongs to it.
  pending_chars_.clear();
  Keypress key;
  for (;;) {
    while (decoder_.Next(key))
      if (!Repainted(key) && (key.code != 0 || !key.chars.empty())) {
        KeyHandedOut(0);
        return key;
      }
    out_.Flush();
    if (WaitForInput(HoldDeadline()) == Woke::kTimeout) ExpireStaleHold(SteadyClock::now());
  }
}

int8_t Session::GetKey() {
  Keypress key = WaitKeypress();
  return key.chars.size() == 1 ? static_cast<int8_t>(key.chars.front()) : 0;
}

// ---------------------------------------------------------------------------
// Another board
// ---------------------------------------------------------------------------

namespace {
// Ctrl-]: brings the caller back from another board, as a telnet client's
// escape does.
constexpr char kRelayLeaveKey = 0x1D;
// Sets a terminal a far board used back to what the door expects: plain
// colours, the whole screen for scrolling, origin mode off, wrap on, the
// ASCII character set and a visible cursor.
constexpr std::string_view kTerminalReset = "\x1b[0m\x1b[r\x1b[?6l\x1b[?7h\x1b(B\x0f\x1b[?25h\x1b[2J\x1b[H";
}  // namespace

Session::RelayEnd Session::Relay(FarLine& far) {
  out_.FlushAll();
  std::string to_caller, from_caller;
  std::optional<ScreenSize> told = channel_->Size();
  const auto size_may_have_changed = [&] {
    const std::optional<ScreenSize> size = channel_->Size();
    if (size && size != told) far.Resized(*size);
    told = size;
  };
  for (;;) {
    if (HangupRaised() || hung_up_ || input_ended_) return RelayEnd::kHungUp;
    if (limits_.Reached()) return RelayEnd::kLimit;
    timespec timeout{};
    timespec* wait_for = nullptr;
    if (auto limit = limits_.Deadline()) {
      auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*limit - SteadyClock::now());
      if (left.count() < 0) left = left.zero();
      timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
      wait_for = &timeout;
    }
    pollfd fds[4] = {{signal_fd_, POLLIN, 0},
                     {channel_->InputFd(), POLLIN, 0},
                     {far.fd(), POLLIN | POLLPRI, 0},
                     {resize_fd_, POLLIN, 0}};
    const int ready = ::ppoll(fds, 4, wait_for, nullptr);
    if (HangupRaised()) return RelayEnd::kHungUp;
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return RelayEnd::kHungUp;
    if (ready == 0) continue;  // a limit's deadline: looked at above
    if (fds[3].revents != 0 && TakeResize()) size_may_have_changed();
    if ((fds[2].revents & POLLPRI) != 0) far.ReadUrgent();
    if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      to_caller.clear();
      const ReadResult read = far.Read(to_caller);
      if (read == ReadResult::kClosed) return RelayEnd::kFarClosed;
      // Bounded by the write limits, as the door's own output is: a caller
      // who stops reading is gone after the idle timeout.
      if (read == ReadResult::kData && !channel_->Write(to_caller)) {
        hung_up_ = true;
        return RelayEnd::kHungUp;
      }
    }
    if (fds[1].revents == 0) continue;
    if ((fds[1].revents & POLLNVAL) != 0) return RelayEnd::kHungUp;
    from_caller.clear();
    switch (channel_->Read(from_caller)) {
      case ReadResult::kClosed:
        input_ended_ = true;
        return RelayEnd::kHungUp;
      case ReadResult::kNothing:
        size_may_have_changed();  // a telnet client tells a new size with the input
        break;
      case ReadResult::kData: {
        size_may_have_changed();
        limits_.KeyPressed();
        const size_t leave = from_caller.find(kRelayLeaveKey);
        if (!far.Write(std::string_view(from_caller).substr(0, leave))) return RelayEnd::kFarClosed;
        if (leave != std::string::npos) {
          // What was typed after Ctrl-] is for the list, as keys typed
          // ahead always are.
          decoder_.Feed(std::string_view(from_caller).substr(leave + 1));
          decoder_.KeepAtMost(kKeysKept);
          ExpireStaleHold(SteadyClock::now());  // a lone Esc among them waits its time, as any does
          return RelayEnd::kCallerLeft;
        }
        break;
      }
    }
  }
}

void Session::AfterRelay(RelayEnd end) {
  if (end == RelayEnd::kHungUp) {
    HangUp();
    return;
  }
  if (!channel_->Write(kTerminalReset)) {
    HangUp();
    return;
  }
  // The limit's line goes on a plain screen, not into what the board left.
  if (end == RelayEnd::kLimit) CheckLimits();
  size_ = channel_->Size();
  out_.Repaint();
}

// ---------------------------------------------------------------------------
// Time and locks
// ---------------------------------------------------------------------------

void Session::Delay(int32_t ms) {
  // Every pause, even one of no length, shows what came before it: each
  // step of an animation reaches a caller whose line keeps up.
  const bool step = ms < kAnimationStepMs;
  if (step) out_.FlushStep(pace_.Behind(SteadyClock::now(), out_.sent(), channel_->Unsent()));
  else out_.Flush();
  // A step held back for a line that has fallen behind is never shown, nor
  // are the steps after it: its pause would only keep the caller waiting
  // for the screen the animation ends on, which goes once the line can
  // carry it. A line that keeps up is never held back, and waits every step.
  if (step && out_.StepsHeldBack()) return;
  const TimePoint now = SteadyClock::now();
  std::optional<TimePoint> deadline = pauses_.Deadline(now, ms);
  if (!deadline) return;
  while (SteadyClock::now() < *deadline) WaitForInput(deadline);
}

int Session::LockFile(BoardFile& file, bool take) {
  for (;;) {
    int error = file.Lock(take);
    if (error != EINTR) return error == 0 ? 0 : -1;
    if (HangupRaised()) HangUp();
  }
}

}  // namespace zelto::host
