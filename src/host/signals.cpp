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
int resize_fds[2] = {-1, -1};

// Writes a byte to the pipe, keeping errno as the interrupted code had it.
void Poke(int fd) {
  int saved = errno;
  char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &byte, 1);
  errno = saved;
}

void OnHangup(int) {
  raised = 1;
  Poke(pipe_fds[1]);
}

void OnResize(int) { Poke(resize_fds[1]); }

// Makes the pipe (once) and sets handler for the signals; the pipe's read
// end, or -1 when there is none.
int InstallWithPipe(int (&fds)[2], void (*handler)(int), int flags, std::initializer_list<int> signals) {
  if (fds[0] >= 0) return fds[0];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  for (int sig : signals) sigaction(sig, &action, nullptr);
  return fds[0];
}

}  // namespace

int InstallResizeSignal() {
  return InstallWithPipe(resize_fds, OnResize, SA_RESTART /* a resize interrupts nothing */, {SIGWINCH});
}

bool TakeResize() {
  if (resize_fds[0] < 0) return false;
  char bytes[64];
  bool any = false;
  while (::read(resize_fds[0], bytes, sizeof bytes) > 0) any = true;
  return any;
}

int InstallHangupSignals() {
  const bool first = pipe_fds[0] < 0;
  // No SA_RESTART: a blocked read or write returns EINTR.
  const int fd = InstallWithPipe(pipe_fds, OnHangup, 0, {SIGHUP, SIGTERM, SIGINT, SIGQUIT});
  if (first) std::signal(SIGPIPE, SIG_IGN);
  return fd;
}

bool HangupRaised() { return raised != 0; }

}  // namespace zelto::host
