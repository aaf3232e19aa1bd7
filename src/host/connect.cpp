#include "host/connect.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "board/address.h"
#include "board/address_ranges.h"
#include "board/journal.h"
#include "board/record.h"
#include "call_table/host_services.h"
#include "host/door/far_board.h"
#include "host/session.h"
#include "host/warnings.h"

namespace zelto::host {
namespace {

// What a caller's name looks like in the system log: a byte outside
// printable ASCII as "?", so a name cannot forge a line of its own.
std::string Printable(std::string_view text) {
  std::string shown;
  for (char c : text) shown.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  return shown;
}

std::string Who(const Session& session) {
  std::string who = Printable(session.caller());
  if (!session.caller_from().empty()) who += " (from " + Printable(session.caller_from()) + ")";
  return who;
}

// host:port as the caller is told it (an IPv6 host in brackets).
std::string Where(const board::Address& address) {
  const std::string host = address.IsIpv6() ? "[" + address.host + "]" : address.host;
  return host + ":" + std::to_string(address.port);
}

// The connect's time limit; tests shorten it with ZELTO_CONNECT_TIMEOUT_MS.
std::chrono::milliseconds DialTimeout() {
  if (const char* ms = std::getenv("ZELTO_CONNECT_TIMEOUT_MS"); ms != nullptr && *ms != '\0') {
    const long value = std::strtol(ms, nullptr, 10);
    if (value > 0 && value < kDialTimeout.count()) return std::chrono::milliseconds(value);
  }
  return kDialTimeout;
}

int16_t Judge(Session& session, const board::Record& record, const ConnectRules& rules,
              std::optional<board::Address>& address) {
  const std::string_view number = record.Text(board::Field::kNumber);
  address = board::ReadAddress(number);
  if (!address) return kConnectNoAddress;
  if (address->protocol == board::Protocol::kSsh) return kConnectSsh;
  if (address->protocol == board::Protocol::kModem) return kConnectPhone;
  if (ServiceOnPort(address->port)) return kConnectService;
  if (!rules.allow_private && board::IsPrivateNumericHost(address->host)) return kConnectPrivate;
  if (session.findings().StatusOf(number, std::time(nullptr), nullptr) != kStatusAnswered) return kConnectNotAnswering;
  return kConnectReady;
}

// The journal's line for a connection: it changes no entry, and is written
// under the entry file's lock as every line is.
void Journal(Session& session, BoardFile* file, const board::Address& address, const std::string& numeric,
             int64_t seconds) {
  board::Change line;
  line.what = "connect";
  line.who = session.caller();
  line.from = session.caller_from();
  line.note = "to " + board::WriteAddress(address) + " (" + numeric + "), " + std::to_string(seconds) + " s";
  if (file == nullptr || session.LockFile(*file, true) != 0) {
    Warn("the journal's lock could not be taken: the connection to " + Where(address) + " is not journalled");
    return;
  }
  try {
    board::Journal(session.board()).Append(line);
  } catch (const std::exception& error) {
    Warn(std::string(error.what()) + " (the connection to " + Where(address) + " is not journalled)");
  }
  session.LockFile(*file, false);
}

std::string_view Ended(Session::RelayEnd end) {
  switch (end) {
    case Session::RelayEnd::kCallerLeft: return "the caller came back";
    case Session::RelayEnd::kFarClosed: return "the board hung up";
    case Session::RelayEnd::kHungUp: return "the caller hung up";
    default: return "the time limit or the idle timeout ran out";
  }
}

}  // namespace

int16_t ConnectEntry(Session& session, BoardFile* file, const void* record, int16_t step, char* where, int16_t room,
                     const ConnectRules& rules) {
  if (record == nullptr || (step != kConnectLook && step != kConnectGo)) return kConnectNoAddress;
  const auto bytes = board::Record::FromBytes({static_cast<const char*>(record), board::kRecordSize});
  std::optional<board::Address> address;
  const int16_t judged = Judge(session, bytes, rules, address);
  if (where != nullptr && room > 0) {
    const std::string text = address ? Where(*address) : "";
    const size_t length = std::min(text.size(), static_cast<size_t>(room - 1));
    std::memcpy(where, text.data(), length);
    where[length] = '\0';
  }
  if (judged != kConnectReady || step == kConnectLook) return judged;

  const std::string to = Where(*address);
  // The caller sees "Connecting to ..." for as long as the connect takes.
  session.out().FlushAll();
  Dialled dialled = Dial(address->host, address->port, rules.allow_private, DialTimeout());
  if (dialled.result == Dialled::Result::kPrivate) {
    SystemLog(Who(session) + " was not taken to " + to + ": it is at a private address");
    return kConnectPrivate;
  }
  if (dialled.result != Dialled::Result::kConnected) {
    SystemLog(Who(session) + " could not be taken to " + to + ": " + dialled.why);
    return kConnectNoAnswer;
  }
  SystemLog(Who(session) + " taken to " + to + " at " + dialled.address);
  const auto began = std::chrono::steady_clock::now();
  Session::RelayEnd end;
  {
    FarLine far(dialled.fd, address->protocol, session.TerminalType(), session.ScreenSizeNow());
    end = session.Relay(far);
  }  // the connection is closed before anything else is done
  const int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
  SystemLog(Who(session) + " back from " + to + " at " + dialled.address + " after " + std::to_string(seconds) +
            " s: " + std::string(Ended(end)));
  Journal(session, file, *address, dialled.address, seconds);
  session.AfterRelay(end);
  return kConnectBack;
}

}  // namespace zelto::host
