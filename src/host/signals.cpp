#include "host/signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace zelto::host {
namespace {

volatile sig_atomic_t raised = 0;
int pipe_fds[2] = {-1, -1};

void OnHangup(int) {
  raised = 1;
  int saved = errno;
  char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(pipe_fds[1], &byte, 1);
  errno = saved;
}

int resize_fds[2] = {-1, -1};

void OnResize(int) {
  int saved = errno;
  char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(resize_fds[1], &byte, 1);
  errno = saved;
}

}  // namespace

int InstallResizeSignal() {
  if (resize_fds[0] >= 0) return resize_fds[0];
  if (::pipe2(resize_fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  struct sigaction action {};
  action.sa_handler = OnResize;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // a resize interrupts nothing
  sigaction(SIGWINCH, &action, nullptr);
  return resize_fds[0];
}

bool TakeResize() {
  if (resize_fds[0] < 0) return false;
  char bytes[64];
  bool any = false;
  while (::read(resize_fds[0], bytes, sizeof bytes) > 0) any = true;
  return any;
}

int InstallHangupSignals() {
  if (pipe_fds[0] >= 0) return pipe_fds[0];
  if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  struct sigaction action {};
  action.sa_handler = OnHangup;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns EINTR
  for (int sig : {SIGHUP, SIGTERM, SIGINT, SIGQUIT}) sigaction(sig, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  return pipe_fds[0];
}

bool HangupRaised() { return raised != 0; }

}  // namespace zelto::host
