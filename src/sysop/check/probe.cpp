#include "sysop/check/probe.h"

#include <ares.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <strings.h>
#include <unordered_set>

#include "board/address_ranges.h"

namespace zelto::sysop {

using board::IsPrivateAddress;
using board::IsPrivateNumericHost;
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::array<std::string_view, kOutcomeCount> kOutcomeNames = {
    "answered", "refused", "timeout", "unknown-name", "reset", "closed", "unreachable", "lookup-failed"};
constexpr std::array<std::string_view, kOutcomeCount> kOutcomeWords = {
    "answered", "refused", "timed out", "unknown name", "reset", "closed", "unreachable", "lookup failed"};

// What one board may send before the check stops reading, however it
// dresses its banner up: enough for any welcome screen's first line.
constexpr size_t kReadLimit = 8192;
constexpr size_t kReadChunk = 2048;
constexpr milliseconds kTickEvery{250};
// Files kept for everything but the targets' sockets: the resolver's
// sockets, the board's files, standard streams.
constexpr size_t kSpareFiles = 64;

// The RLogin client's opening: a zero, empty client and server user names,
// and the terminal. Empty names get the board's own login, never a login
// attempt.
constexpr char kRloginOpening[] = "\0\0\0ansi/38400";  // and the literal's own zero
constexpr size_t kRloginOpeningSize = sizeof kRloginOpening;

// epoll tags: a target's socket carries its index, a resolver socket its
// descriptor with this bit set.
constexpr uint64_t kResolverTag = uint64_t{1} << 63;

enum class State { kWaiting, kLookup, kConnecting, kReading, kDone };

struct Probe {
  State state = State::kWaiting;
  Clock::time_point started;
  Clock::time_point deadline;
  int fd = -1;
  ares_addrinfo* addresses = nullptr;
  ares_addrinfo_node* next_address = nullptr;
  bool passed_private = false;  // an address was passed over as private
  bool tried_address = false;   // a connect to some address was begun
  std::unique_ptr<BannerReader> banner;
  size_t bytes_read = 0;
  bool answered = false;
  ProbeResult result;
  // The failure of an address tried earlier, kept when a later one fails
  // less tellingly.
  std::optional<ProbeResult> earlier_failure;
};

class Engine;

struct LookupContext {
  Engine* engine;
  size_t index;
};

// How telling a failure is: of two addresses that both fail, the one the
// board itself answered (reset, closed, refused) says more than no route.
int Weight(Outcome outcome) {
  switch (outcome) {
    case Outcome::kReset:
    case Outcome::kClosed: return 3;
    case Outcome::kRefused: return 2;
    case Outcome::kTimeout: return 1;
    default: return 0;
  }
}

Outcome ConnectOutcome(int error) {
  switch (error) {
    case ECONNREFUSED: return Outcome::kRefused;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE: return Outcome::kReset;
    case ETIMEDOUT: return Outcome::kTimeout;
    default: return Outcome::kUnreachable;
  }
}

std::string NumericAddress(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address->sa_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  else if (address->sa_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  return text;
}

class Engine {
 public:
  Engine(const std::vector<ProbeTarget>& targets, const ProbeOptions& options, const ProbeObserver& observer)
      : targets_(targets), options_(options), observer_(observer), probes_(targets.size()),
        contexts_(targets.size()) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) throw std::runtime_error(std::string("epoll: ") + std::strerror(errno));
    ares_options ares{};
    ares.sock_state_cb = &Engine::OnResolverSocket;
    ares.sock_state_cb_data = this;
    // The engine keeps each target's deadline itself; the resolver's own
    // tries are spread to end within it.
    ares.timeout = static_cast<int>(std::max<int64_t>(250, options_.timeout.count() / 4));
    ares.tries = 2;
    const int mask = ARES_OPT_SOCK_STATE_CB | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES;
    const int status = ares_init_options(&channel_, &ares, mask);
    if (status != ARES_SUCCESS) {
      ::close(epoll_);
      throw std::runtime_error(std::string("name resolver: ") + ares_strerror(status));
    }
    if (!options_.name_servers.empty()) {
      const int set = ares_set_servers_ports_csv(channel_, options_.name_servers.c_str());
      if (set != ARES_SUCCESS) {
        ares_destroy(channel_);
        ::close(epoll_);
        throw std::runtime_error(std::string("name servers: ") + ares_strerror(set));
      }
    }
    for (size_t i = 0; i < contexts_.size(); ++i) contexts_[i] = {this, i};
  }

  ~Engine() {
    // Lookups still open are called back with ARES_EDESTRUCTION and ignored.
    ares_destroy(channel_);
    for (Probe& probe : probes_) {
      if (probe.fd >= 0) ::close(probe.fd);
      if (probe.addresses != nullptr) ares_freeaddrinfo(probe.addresses);
    }
    ::close(epoll_);
  }

  std::vector<ProbeResult> Run() {
    const size_t jobs = std::max<size_t>(1, options_.jobs);
    while (done_ < probes_.size()) {
      while (in_flight_.size() < jobs && next_ < probes_.size()) Start(next_++);
      if (done_ == probes_.size()) break;
      Wait();
      ExpireDeadlines();
    }
    std::vector<ProbeResult> results;
    results.reserve(probes_.size());
    for (Probe& probe : probes_) results.push_back(std::move(probe.result));
    return results;
  }

 private:
  // ---- one target's steps -------------------------------------------------

  void Start(size_t index) {
    Probe& probe = probes_[index];
    probe.started = Clock::now();
    probe.deadline = probe.started + options_.timeout;
    probe.state = State::kLookup;
    in_flight_.push_back(index);
    const ProbeTarget& target = targets_[index];
    if (IsReservedInvalidName(target.host)) {
      Finish(index, Outcome::kUnknownName, "the name is reserved and never resolves");
      return;
    }
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // A numeric address is taken as it is: the resolver is told its family,
    // or it would ask the name servers about it first.
    unsigned char numeric[sizeof(in6_addr)];
    if (::inet_pton(AF_INET, target.host.c_str(), numeric) == 1) hints.ai_family = AF_INET;
    else if (::inet_pton(AF_INET6, target.host.c_str(), numeric) == 1) hints.ai_family = AF_INET6;
    if (hints.ai_family != AF_UNSPEC) hints.ai_flags = ARES_AI_NUMERICHOST;
    // May call back at once (a numeric address, a name in the hosts file).
    ares_getaddrinfo(channel_, target.host.c_str(), nullptr, &hints, &Engine::OnLookup, &contexts_[index]);
  }

  static void OnLookup(void* arg, int status, int /*timeouts*/, ares_addrinfo* result) {
    auto* context = static_cast<LookupContext*>(arg);
    context->engine->Looked(context->index, status, result);
  }

  void Looked(size_t index, int status, ares_addrinfo* result) {
    Probe& probe = probes_[index];
    if (probe.state != State::kLookup) {  // already timed out, or shutting down
      if (result != nullptr) ares_freeaddrinfo(result);
      return;
    }
    if (status != ARES_SUCCESS || result == nullptr || result->nodes == nullptr) {
      if (result != nullptr) ares_freeaddrinfo(result);
      switch (status) {
        case ARES_SUCCESS:
        case ARES_ENOTFOUND:
        case ARES_ENODATA:
        case ARES_ENONAME:
        case ARES_EBADNAME: Finish(index, Outcome::kUnknownName, ares_strerror(status)); return;
        case ARES_ETIMEOUT: Finish(index, Outcome::kTimeout, "the name servers did not answer"); return;
        default: Finish(index, Outcome::kLookupFailed, ares_strerror(status)); return;
      }
    }
    probe.addresses = result;
    probe.next_address = result->nodes;
    probe.state = State::kConnecting;
    ConnectNext(index);
  }

  // Connects to the next address of the target; when none is left, the
  // target has failed with its most telling failure.
  void ConnectNext(size_t index) {
    Probe& probe = probes_[index];
    while (probe.next_address != nullptr) {
      ares_addrinfo_node* node = probe.next_address;
      probe.next_address = node->ai_next;
      sockaddr_storage address{};
      if (node->ai_addrlen > sizeof address) continue;
      if (!options_.allow_private && IsPrivateAddress(node->ai_addr)) {
        probe.passed_private = true;
        continue;
      }
      probe.tried_address = true;
      std::memcpy(&address, node->ai_addr, node->ai_addrlen);
      const uint16_t port = htons(targets_[index].port);
      if (node->ai_family == AF_INET) reinterpret_cast<sockaddr_in*>(&address)->sin_port = port;
      else if (node->ai_family == AF_INET6) reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = port;
      else continue;
      probe.result.address = NumericAddress(reinterpret_cast<sockaddr*>(&address));
      const int fd = ::socket(node->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (fd < 0) {
        Failed(index, ConnectOutcome(errno), errno);
        continue;
      }
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), node->ai_addrlen) == 0 || errno == EINPROGRESS) {
        probe.fd = fd;
        epoll_event event{};
        event.events = EPOLLOUT;
        event.data.u64 = index;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
          const int error = errno;
          ::close(fd);
          probe.fd = -1;
          Failed(index, Outcome::kUnreachable, error);
          continue;
        }
        return;  // the outcome comes with EPOLLOUT
      }
      const int error = errno;
      ::close(fd);
      Failed(index, ConnectOutcome(error), error);
    }
    if (probe.passed_private && !probe.tried_address) {
      probe.result.skipped_private = true;
      FinishWith(index, Outcome::kUnreachable, "only private addresses: not tried");
      return;
    }
    ProbeResult failure;
    if (probe.earlier_failure) failure = *probe.earlier_failure;
    else failure = {Outcome::kUnreachable, Phase::kConnect, {}, {}, "no address to connect to", {}};
    FinishWith(index, failure.outcome, failure.detail);
  }

  // Keeps the failure of one address, unless an earlier one said more.
  void Failed(size_t index, Outcome outcome, int error) {
    Probe& probe = probes_[index];
    if (probe.earlier_failure && Weight(probe.earlier_failure->outcome) >= Weight(outcome)) return;
    ProbeResult failure;
    failure.outcome = outcome;
    failure.detail = std::strerror(error);
    probe.earlier_failure = failure;
  }

  void OnSocket(size_t index, uint32_t events) {
    Probe& probe = probes_[index];
    if (probe.state == State::kConnecting) {
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(probe.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
      if (error == 0 && (events & (EPOLLERR | EPOLLHUP)) != 0) error = ECONNRESET;
      if (error != 0) {
        CloseSocket(probe);
        Failed(index, ConnectOutcome(error), error);
        ConnectNext(index);
        return;
      }
      probe.state = State::kReading;
      probe.banner = std::make_unique<BannerReader>(targets_[index].protocol);
      epoll_event event{};
      event.events = EPOLLIN | EPOLLRDHUP;
      event.data.u64 = index;
      ::epoll_ctl(epoll_, EPOLL_CTL_MOD, probe.fd, &event);
      if (targets_[index].protocol == Protocol::kRlogin) Send(probe, std::string(kRloginOpening, kRloginOpeningSize));
      return;
    }
    if (probe.state == State::kReading) Read(index);
  }

  void Read(size_t index) {
    Probe& probe = probes_[index];
    char buffer[kReadChunk];
    while (probe.state == State::kReading) {
      const ssize_t n = ::recv(probe.fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) {
        const int error = n == 0 ? 0 : errno;
        if (probe.answered) Finish(index, Outcome::kAnswered, {});
        else if (n == 0) Finish(index, Outcome::kClosed, "the board hung up without a word");
        else Finish(index, ConnectOutcome(error) == Outcome::kReset ? Outcome::kReset : Outcome::kUnreachable,
                    std::strerror(error));
        return;
      }
      if (!probe.answered) {
        probe.answered = true;
        probe.result.elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - probe.started);
        probe.deadline = std::min(probe.deadline, Clock::now() + options_.banner_wait);
      }
      const size_t take = std::min<size_t>(static_cast<size_t>(n), kReadLimit - probe.bytes_read);
      probe.bytes_read += take;
      probe.banner->Feed(buffer, take);
      Send(probe, probe.banner->TakeReply());
      if (probe.banner->Complete() || probe.bytes_read >= kReadLimit) {
        Finish(index, Outcome::kAnswered, {});
        return;
      }
    }
  }

  // Best effort: a reply that does not fit the socket's buffer is dropped;
  // the board has said enough by then, or will time out.
  static void Send(Probe& probe, const std::string& bytes) {
    if (!bytes.empty() && probe.fd >= 0) (void)::send(probe.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  void CloseSocket(Probe& probe) {
    if (probe.fd < 0) return;
    ::close(probe.fd);  // leaves the epoll set with it
    probe.fd = -1;
  }

  void Finish(size_t index, Outcome outcome, std::string_view detail) { FinishWith(index, outcome, std::string(detail)); }

  void FinishWith(size_t index, Outcome outcome, std::string detail) {
    Probe& probe = probes_[index];
    if (probe.state == State::kDone) return;
    const State reached = probe.state;
    CloseSocket(probe);
    if (probe.addresses != nullptr) {
      ares_freeaddrinfo(probe.addresses);
      probe.addresses = nullptr;
      probe.next_address = nullptr;
    }
    ProbeResult& result = probe.result;
    result.outcome = outcome;
    result.detail = std::move(detail);
    result.phase = reached == State::kLookup ? Phase::kLookup
                   : reached == State::kConnecting ? Phase::kConnect
                                                   : Phase::kAnswer;
    if (probe.banner != nullptr) {
      if (outcome == Outcome::kAnswered) result.banner = probe.banner->Banner();
      probe.banner.reset();
    }
    if (outcome != Outcome::kAnswered)
      result.elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - probe.started);
    if (outcome != Outcome::kAnswered && reached == State::kLookup) result.address.clear();
    probe.state = State::kDone;
    std::erase(in_flight_, index);
    ++done_;
    if (outcome == Outcome::kAnswered) ++answered_;
    if (observer_.done) observer_.done(index, result, Progress());
  }

  // ---- the loop -----------------------------------------------------------

  void Wait() {
    const auto now = Clock::now();
    auto until = now + options_.timeout;
    for (size_t index : in_flight_) until = std::min(until, probes_[index].deadline);
    if (observer_.tick) until = std::min(until, now + kTickEvery);
    timeval most{}, resolver{};
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - now);
    most.tv_sec = std::max<int64_t>(0, left.count()) / 1000000;
    most.tv_usec = std::max<int64_t>(0, left.count()) % 1000000;
    const timeval* wait = ares_timeout(channel_, &most, &resolver);
    const int64_t wait_ms = (int64_t{wait->tv_sec} * 1000000 + wait->tv_usec + 999) / 1000;

    std::array<epoll_event, 128> events;
    const int n = ::epoll_wait(epoll_, events.data(), static_cast<int>(events.size()), static_cast<int>(wait_ms));
    for (int i = 0; i < n; ++i) {
      const uint64_t tag = events[i].data.u64;
      if ((tag & kResolverTag) != 0) {
        const auto fd = static_cast<ares_socket_t>(tag & ~kResolverTag);
        const bool readable = (events[i].events & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0;
        const bool writable = (events[i].events & EPOLLOUT) != 0;
        ares_process_fd(channel_, readable ? fd : ARES_SOCKET_BAD, writable ? fd : ARES_SOCKET_BAD);
      } else {
        OnSocket(static_cast<size_t>(tag), events[i].events);
      }
    }
    // The resolver's own timeouts and retries.
    ares_process_fd(channel_, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
    if (observer_.tick) {
      const auto tick_now = Clock::now();
      if (tick_now - last_tick_ >= kTickEvery) {
        last_tick_ = tick_now;
        observer_.tick(Progress());
      }
    }
  }

  void ExpireDeadlines() {
    const auto now = Clock::now();
    const std::vector<size_t> in_flight = in_flight_;  // Finish takes targets out
    for (size_t i : in_flight) {
      Probe& probe = probes_[i];
      if (probe.deadline > now) continue;
      switch (probe.state) {
        case State::kLookup: Finish(i, Outcome::kTimeout, "no answer to the name lookup"); break;
        case State::kConnecting: Finish(i, Outcome::kTimeout, "no answer to the connect"); break;
        default:
          if (probe.answered) Finish(i, Outcome::kAnswered, {});
          else Finish(i, Outcome::kTimeout, "connected, but the board said nothing");
          break;
      }
    }
  }

  ProbeProgress Progress() const {
    ProbeProgress progress;
    progress.done = done_;
    progress.total = probes_.size();
    progress.answered = answered_;
    const auto now = Clock::now();
    auto last = now;
    for (size_t index : in_flight_) last = std::max(last, probes_[index].deadline);
    const size_t jobs = std::max<size_t>(1, options_.jobs);
    const size_t waves = (probes_.size() - next_ + jobs - 1) / jobs;
    progress.most_left = std::chrono::duration_cast<milliseconds>(last - now) +
                         options_.timeout * static_cast<int64_t>(waves);
    return progress;
  }

  // The resolver opens, watches and closes its sockets through this.
  static void OnResolverSocket(void* data, ares_socket_t fd, int readable, int writable) {
    auto* engine = static_cast<Engine*>(data);
    epoll_event event{};
    event.events = (readable ? uint32_t{EPOLLIN} : 0u) | (writable ? uint32_t{EPOLLOUT} : 0u);
    event.data.u64 = kResolverTag | static_cast<uint64_t>(fd);
    const bool known = engine->resolver_fds_.count(fd) != 0;
    if (!readable && !writable) {
      if (known) ::epoll_ctl(engine->epoll_, EPOLL_CTL_DEL, fd, nullptr);
      engine->resolver_fds_.erase(fd);
    } else {
      ::epoll_ctl(engine->epoll_, known ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event);
      engine->resolver_fds_.insert(fd);
    }
  }

  const std::vector<ProbeTarget>& targets_;
  const ProbeOptions& options_;
  const ProbeObserver& observer_;
  std::vector<Probe> probes_;
  std::vector<LookupContext> contexts_;
  int epoll_ = -1;
  ares_channel channel_ = nullptr;
  std::unordered_set<ares_socket_t> resolver_fds_;
  std::vector<size_t> in_flight_;  // the targets started and not done
  size_t next_ = 0, done_ = 0, answered_ = 0;
  Clock::time_point last_tick_ = Clock::now();
};

struct AresLibrary {
  AresLibrary() {
    const int status = ares_library_init(ARES_LIB_INIT_ALL);
    if (status != ARES_SUCCESS) throw std::runtime_error(std::string("name resolver: ") + ares_strerror(status));
  }
  ~AresLibrary() { ares_library_cleanup(); }
};

}  // namespace

std::string_view OutcomeName(Outcome outcome) { return kOutcomeNames[static_cast<size_t>(outcome)]; }
std::string_view OutcomeWords(Outcome outcome) { return kOutcomeWords[static_cast<size_t>(outcome)]; }

bool OutcomeNamed(std::string_view name, Outcome& outcome) {
  for (size_t i = 0; i < kOutcomeCount; ++i) {
    if (kOutcomeNames[i] == name) {
      outcome = static_cast<Outcome>(i);
      return true;
    }
  }
  return false;
}

std::string_view PhaseName(Phase phase) {
  switch (phase) {
    case Phase::kLookup: return "lookup";
    case Phase::kConnect: return "connect";
    default: return "answer";
  }
}

bool IsReservedInvalidName(std::string_view host) {
  if (host.ends_with('.')) host.remove_suffix(1);
  constexpr std::string_view kInvalid = "invalid";
  if (host.size() < kInvalid.size()) return false;
  const std::string_view tail = host.substr(host.size() - kInvalid.size());
  if (::strncasecmp(tail.data(), kInvalid.data(), kInvalid.size()) != 0) return false;
  return host.size() == kInvalid.size() || host[host.size() - kInvalid.size() - 1] == '.';
}

size_t MostJobs() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 256;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    ::getrlimit(RLIMIT_NOFILE, &limit);
  }
  const rlim_t files = std::min<rlim_t>(limit.rlim_cur, 65536);
  return files > 2 * kSpareFiles ? static_cast<size_t>(files - kSpareFiles) : kSpareFiles;
}

std::vector<ProbeResult> RunProbes(const std::vector<ProbeTarget>& targets, const ProbeOptions& options,
                                   const ProbeObserver& observer) {
  if (targets.empty()) return {};
  static AresLibrary library;
  Engine engine(targets, options, observer);
  return engine.Run();
}

}  // namespace zelto::sysop
