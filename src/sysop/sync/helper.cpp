#include "sysop/sync/helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

extern char** environ;

#ifndef ZELTO_FETCH_HELPER_INSTALLED
#define ZELTO_FETCH_HELPER_INSTALLED "/usr/lib/zelto/zelto-fetch"
#endif
#ifndef ZELTO_FETCH_HELPER_FROM_BIN
#define ZELTO_FETCH_HELPER_FROM_BIN "../lib/zelto/zelto-fetch"
#endif

namespace zelto::sysop::sync {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kHelperName = "zelto-fetch";
// What the helper writes to standard error is kept for the message, this much.
constexpr size_t kErrorKept = 1024;

// One end of a pipe, closed when it goes or is let go.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

bool IsProgram(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

struct Pipe {
  Fd read, write;
};

// Both ends above standard error, so that no end is written over when the
// helper's are put in place (zelto may run with its own 0 to 2 closed).
std::optional<Pipe> MakePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  Fd ends[2] = {Fd(fds[0]), Fd(fds[1])};
  for (Fd& end : ends)
    if (end.get() <= STDERR_FILENO) {
      end = Fd(::fcntl(end.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
      if (!end.ok()) return std::nullopt;
    }
  return Pipe{std::move(ends[0]), std::move(ends[1])};
}

// The first line of what the helper said on standard error, printable.
std::string FirstLine(const std::string& text) {
  std::string line;
  for (const char c : text.substr(0, text.find('\n'))) line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  return line.empty() ? line : ": " + line;
}

// SIGPIPE held back while writing to the helper, so that a helper gone
// early gives EPIPE; one raised meanwhile is taken before it is let through.
class HeldSigpipe {
 public:
  HeldSigpipe() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~HeldSigpipe() {
    sigset_t pending;
    sigpending(&pending);
    if (!was_pending_ && sigismember(&pending, SIGPIPE) == 1) {
      const timespec now{0, 0};
      sigtimedwait(&pipe_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  HeldSigpipe(const HeldSigpipe&) = delete;
  HeldSigpipe& operator=(const HeldSigpipe&) = delete;

 private:
  sigset_t pipe_, old_;
  bool was_pending_ = false;
};

}  // namespace

bool PrintableLine(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

std::optional<std::string> HelperPath(std::string& why) {
  if (const char* chosen = std::getenv("ZELTO_FETCH_HELPER"); chosen != nullptr && *chosen != '\0') {
    if (IsProgram(chosen)) return std::string(chosen);
    why = "the fetch helper " + std::string(chosen) + " (ZELTO_FETCH_HELPER) is not a program";
    return std::nullopt;
  }
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path folder = self.parent_path();
    for (const std::filesystem::path& near : {folder / kHelperName, folder / ZELTO_FETCH_HELPER_FROM_BIN})
      if (IsProgram(near.lexically_normal().string())) return near.lexically_normal().string();
  }
  if (IsProgram(ZELTO_FETCH_HELPER_INSTALLED)) return std::string(ZELTO_FETCH_HELPER_INSTALLED);
  why = "the fetch helper " ZELTO_FETCH_HELPER_INSTALLED " is missing (zelto sync runs it to fetch and unpack)";
  return std::nullopt;
}

std::string AskHelper(const std::vector<std::string_view>& request, std::chrono::milliseconds within,
                      wire::Reader& reader) {
  std::string why;
  const std::optional<std::string> path = HelperPath(why);
  if (!path) return why;
  auto in = MakePipe(), out = MakePipe(), err = MakePipe();
  if (!in || !out || !err) return std::string("the fetch helper could not start (") + std::strerror(errno) + ")";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in->read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out->write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err->write.get(), STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, reset;
  sigemptyset(&none);
  sigemptyset(&reset);
  for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&reset, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &reset);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // No arguments: everything the helper is to do comes on its input, as data.
  char* argv[] = {const_cast<char*>(kHelperName), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path->c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawned != 0) return "the fetch helper " + *path + " could not start (" + std::strerror(spawned) + ")";
  in->read.reset();
  out->write.reset();
  err->write.reset();
  Fd to_helper = std::move(in->write), from_helper = std::move(out->read), helper_errors = std::move(err->read);
  for (const int fd : {to_helper.get(), from_helper.get(), helper_errors.get()})
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  const HeldSigpipe held;
  const auto deadline = Clock::now() + within;
  size_t part = 0, sent = 0;  // the part being written, and its bytes written
  std::string errors;
  bool damaged = false, late = false;
  char buffer[1 << 16];
  while (from_helper.ok() || helper_errors.ok()) {
    pollfd polled[3];
    nfds_t count = 0;
    if (to_helper.ok()) polled[count++] = {to_helper.get(), POLLOUT, 0};
    if (from_helper.ok()) polled[count++] = {from_helper.get(), POLLIN, 0};
    if (helper_errors.ok()) polled[count++] = {helper_errors.get(), POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      late = true;
      break;
    }
    const int ready = ::poll(polled, count, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    for (nfds_t i = 0; i < count; ++i) {
      if (polled[i].revents == 0) continue;
      const int fd = polled[i].fd;
      if (fd == to_helper.get()) {
        while (part < request.size() && sent == request[part].size()) ++part, sent = 0;
        const ssize_t wrote =
            part < request.size() ? ::write(fd, request[part].data() + sent, request[part].size() - sent) : 0;
        if (wrote > 0) sent += static_cast<size_t>(wrote);
        while (part < request.size() && sent == request[part].size()) ++part, sent = 0;
        // All sent, or the helper will take no more: it has what it has.
        if (part == request.size() || (wrote < 0 && errno != EAGAIN && errno != EINTR)) to_helper.reset();
      } else {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (fd == from_helper.get()) {
          if (got <= 0) {
            from_helper.reset();
          } else if (!reader.Feed(std::string_view(buffer, static_cast<size_t>(got)))) {
            damaged = true;
            break;
          }
        } else if (got <= 0) {
          helper_errors.reset();
        } else if (errors.size() < kErrorKept) {
          errors.append(buffer, std::min(static_cast<size_t>(got), kErrorKept - errors.size()));
        }
      }
    }
    if (damaged) break;
  }
  if (damaged || late || from_helper.ok()) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (late)
    return "timed out (the fetch helper gave no answer within " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(within).count()) + " seconds)";
  if (damaged) return "the fetch helper's answer is damaged (" + reader.error() + ")";
  if (WIFSIGNALED(status))
    return "the fetch helper stopped (signal " + std::to_string(WTERMSIG(status)) + ")" + FirstLine(errors);
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    return "the fetch helper failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")" + FirstLine(errors);
  if (!reader.ended()) return "the fetch helper's answer is cut short";
  return "";
}

}  // namespace zelto::sysop::sync
