#include "host/terminal/tty.h"

#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace zelto::host {
namespace {

// The mode to restore, kept where a signal handler can reach it.
termios saved_mode{};
volatile sig_atomic_t saved_fd = -1;

void RestoreSavedMode() {
  if (saved_fd >= 0) ::tcsetattr(saved_fd, TCSAFLUSH, &saved_mode);
}

// A crash must not leave the sysop's terminal raw: restore it, then die of the
// same signal.
void OnFatalSignal(int sig) {
  RestoreSavedMode();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

}  // namespace

std::unique_ptr<RawTerminal> RawTerminal::Enter(int fd) {
  termios mode{};
  if (!::isatty(fd) || ::tcgetattr(fd, &mode) != 0) return nullptr;
  saved_mode = mode;
  saved_fd = fd;
  for (int sig : kFatalSignals) {
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
  ::cfmakeraw(&mode);
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VTIME] = 0;
  ::tcsetattr(fd, TCSANOW, &mode);  // not TCSAFLUSH: type-ahead is kept
  return std::unique_ptr<RawTerminal>(new RawTerminal());
}

RawTerminal::~RawTerminal() {
  RestoreSavedMode();
  saved_fd = -1;
  for (int sig : kFatalSignals) std::signal(sig, SIG_DFL);
}

}  // namespace zelto::host
