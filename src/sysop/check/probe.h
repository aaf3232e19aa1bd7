// The check's network engine: whether each board on a list answers, and what
// it says, with many boards tried at once in one thread.
//
// Each target goes through three steps against one deadline of its own,
// started when it starts: the name lookup (c-ares, driven by the same epoll
// loop), the connect (non-blocking, one address after another while they
// fail at once), and the first bytes. A board has answered when it sends
// anything at all on an open connection within its time; the engine then
// reads its banner (BannerReader) for a short while longer, and hangs up.
// A private address a name resolves to is never connected to unless the
// options allow it; a name with nothing else is skipped, not failed.
// Nothing is ever sent but what the protocol needs to get the board talking:
// telnet refusals, and the RLogin client's opening with empty user names.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sysop/check/banner.h"

namespace zelto::sysop {

struct ProbeTarget {
  std::string host;  // a name or a numeric address (IPv6 without brackets)
  uint16_t port = 23;
  Protocol protocol = Protocol::kTelnet;
};

// How a try ended. Every kind but kAnswered is a failure.
enum class Outcome {
  kAnswered,      // the board sent something
  kRefused,       // the connection was refused: nothing listens on the port
  kTimeout,       // the time ran out (see Phase for where)
  kUnknownName,   // the name does not exist, or has no address
  kReset,         // the connection was reset before the board said anything
  kClosed,        // the board hung up without saying anything
  kUnreachable,   // no route to the board's network or host
  kLookupFailed,  // the name could not be looked up (the name servers failed)
};
inline constexpr size_t kOutcomeCount = 8;

// The step a try had reached when it ended.
enum class Phase { kLookup, kConnect, kAnswer };

// The outcome's name in JSON and in zelto.chk ("answered", "refused",
// "timeout", "unknown-name", "reset", "closed", "unreachable",
// "lookup-failed"), and the words for people ("timed out", "unknown name").
std::string_view OutcomeName(Outcome outcome);
std::string_view OutcomeWords(Outcome outcome);
// The outcome of that name; false for any other text.
bool OutcomeNamed(std::string_view name, Outcome& outcome);
std::string_view PhaseName(Phase phase);  // "lookup", "connect", "answer"

struct ProbeResult {
  Outcome outcome = Outcome::kTimeout;
  Phase phase = Phase::kLookup;
  std::string banner;   // what the board said, UTF-8, at most 79 bytes sent
  std::string address;  // the numeric address last connected to, if any
  std::string detail;   // why it failed, in words ("Connection refused")
  // Not tried: every address the name has is private (address_ranges.h),
  // and private addresses were not allowed.
  bool skipped_private = false;
  // From the start of the try to its first byte, or to its end.
  std::chrono::milliseconds elapsed{0};
};

struct ProbeOptions {
  std::chrono::milliseconds timeout{10000};  // for each target, from its start
  size_t jobs = 32;                          // targets in flight at once
  // How long after its first byte a board may take to finish its first
  // printable line, within its deadline.
  std::chrono::milliseconds banner_wait{2000};
  // Name servers ("127.0.0.1:5353,..."), instead of the system's.
  std::string name_servers;
  // Connect to private addresses too (loopback, the sysop's own networks:
  // address_ranges.h); else those of a name are passed over.
  bool allow_private = false;
};

struct ProbeProgress {
  size_t done = 0;
  size_t total = 0;
  size_t answered = 0;
  // The most the run can still take: the last deadline in flight, plus a
  // full timeout for every wave of targets still waiting for a place.
  std::chrono::milliseconds most_left{0};
};

struct ProbeObserver {
  // A target has its result (index into the targets).
  std::function<void(size_t index, const ProbeResult& result, const ProbeProgress& progress)> done;
  // Called about four times a second while the run waits, for a progress
  // line; may be empty.
  std::function<void(const ProbeProgress& progress)> tick;
};

// Tries every target, at most options.jobs at once, and returns one result
// for each, in the targets' order. Throws std::runtime_error when the engine
// itself cannot start (no epoll, no resolver); a failure of one target is
// that target's result.
std::vector<ProbeResult> RunProbes(const std::vector<ProbeTarget>& targets, const ProbeOptions& options,
                                   const ProbeObserver& observer = {});

// True for names that never resolve by rule: ".invalid" and names under it.
bool IsReservedInvalidName(std::string_view host);

// The most targets that can be in flight at once on this process's limit
// of open files (raised to its hard limit first), keeping room for the rest.
size_t MostJobs();

}  // namespace zelto::sysop
