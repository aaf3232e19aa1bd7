#include "board/check_results.h"

#include "board/durable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <algorithm>

#include <nlohmann/json.hpp>

#include "board/text.h"

namespace zelto::board {
namespace {

using nlohmann::json;

constexpr int kFormatVersion = 1;
constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kFailuresBeforePrune = 3;

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// Why a file could not be opened: its path and errno's text, or the refusal
// of a file that is no regular one.
std::string OpenText(const std::filesystem::path& path) {
  return errno == kNotRegularFile || errno == kHardLinked ? OpenError(path, errno) : ErrnoText(path.string());
}

// The whole of a file of at most limit bytes; false when it is larger or
// cannot be read.
bool ReadAll(int fd, std::string& text, size_t limit, std::string& error) {
  if (const int read_error = ReadWhole(fd, text, limit); read_error != 0) {
    error = std::string("cannot read it: ") + std::strerror(read_error);
    return false;
  }
  if (text.size() > limit) {
    error = "larger than " + std::to_string(limit >> 20) + " MiB";
    return false;
  }
  return true;
}

// Writes bytes to the board file name whole (board/durable.h's
// Replacement), with the mode of the board's files.
bool ReplaceFile(const BoardDir& board, std::string_view name, std::string_view bytes, std::string& error) {
  const auto target = board.PathFor(name);
  if (!target) {
    error = "bad file name";
    return false;
  }
  Replacement file(*target, NewFileMode(*target));
  if (file.fd() < 0) {
    error = (file.temporary().empty() ? target->string() : file.temporary().string()) + ": " +
            std::strerror(file.error());
    return false;
  }
  if (!file.Write(bytes) || file.Commit() != 0) {
    error = file.temporary().string() + ": " + std::strerror(file.error());
    return false;
  }
  return true;
}

// Outcome names and their letters in the history.
constexpr std::pair<std::string_view, char> kTryCodes[] = {
    {"answered", 'a'}, {"refused", 'r'}, {"timeout", 't'},     {"unknown-name", 'n'},
    {"reset", 'x'},    {"closed", 'c'},  {"unreachable", 'u'}, {"lookup-failed", 'l'},
};

char TryCode(std::string_view outcome, bool answered) {
  if (answered) return 'a';
  for (const auto& [name, code] : kTryCodes)
    if (name == outcome && code != 'a') return code;
  return 'f';
}

bool IsTryCode(char c) {
  if (c == 'f') return true;
  for (const auto& entry : kTryCodes)
    if (entry.second == c) return true;
  return false;
}

std::string FormatTries(const std::vector<CheckTry>& tries) {
  std::string text;
  int64_t before = 0;
  for (const CheckTry& one : tries) {
    if (!text.empty()) text += ' ';
    text += std::to_string(text.empty() ? one.when : one.when - before);
    text += one.code;
    before = one.when;
  }
  return text;
}

// The history from its string; false when it is damaged. Only the last
// kTriesKept are kept of a longer one.
bool ParseTries(std::string_view text, std::vector<CheckTry>& tries) {
  tries.clear();
  int64_t when = 0;
  while (!text.empty()) {
    const size_t end = std::min(text.find(' '), text.size());
    const std::string_view token = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (token.size() < 2 || token.size() > 13 || !IsTryCode(token.back())) return false;
    size_t at = 0;
    const bool negative = token[0] == '-';
    if (negative) at = 1;
    if (at + 1 >= token.size()) return false;
    int64_t number = 0;
    for (; at + 1 < token.size(); ++at) {
      if (token[at] < '0' || token[at] > '9') return false;
      number = number * 10 + (token[at] - '0');
    }
    when = tries.empty() ? (negative ? -number : number) : when + (negative ? -number : number);
    if (when < 0 || when > (int64_t{1} << 40)) return false;
    tries.push_back({when, token.back()});
  }
  if (tries.size() > kTriesKept) tries.erase(tries.begin(), tries.end() - kTriesKept);
  return true;
}

json TimeOrNull(const std::optional<int64_t>& when) {
  return when ? json(FormatUtc(*when)) : json(nullptr);
}

// A time member that may be null or absent; false when it is there and not
// a time.
bool OptionalTime(const json& object, const char* key, std::optional<int64_t>& when) {
  when.reset();
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  when = ParseUtc(it->get<std::string>());
  return when.has_value();
}

bool ResultFromJson(const json& object, CheckResult& result) {
  if (!object.is_object()) return false;
  auto tried = object.find("last_tried");
  auto failures = object.find("failures");
  if (tried == object.end() || !tried->is_string() || failures == object.end() ||
      !failures->is_number_integer() || failures->get<int64_t>() < 0)
    return false;
  const auto tried_at = ParseUtc(tried->get<std::string>());
  if (!tried_at) return false;
  result.last_tried = *tried_at;
  result.failures = failures->get<int64_t>();
  if (!OptionalTime(object, "last_answered", result.last_answered) ||
      !OptionalTime(object, "failing_since", result.failing_since))
    return false;
  for (auto [key, text] : {std::pair{"outcome", &result.outcome}, std::pair{"banner", &result.banner}}) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) continue;
    if (!it->is_string()) return false;
    // Whatever the file holds, read back as the check stores it: one line
    // without control codes, fit for a terminal.
    *text = WithoutControls(it->get<std::string>());
  }
  // A damaged history is dropped, not the result: it starts again.
  auto tries = object.find("tries");
  if (tries != object.end() && (!tries->is_string() || !ParseTries(tries->get<std::string>(), result.tries)))
    result.tries.clear();
  return true;
}

LoadedCheckResults FromText(const std::string& text, bool& damaged) {
  LoadedCheckResults loaded;
  if (text.empty()) return loaded;  // a new file: nothing checked yet
  std::string error;
  size_t dropped = 0;
  if (auto results = ParseCheckResults(text, error, dropped)) {
    loaded.results = std::move(*results);
    if (dropped > 0)
      loaded.note = std::string(kCheckFileName) + ": " + std::to_string(dropped) +
                    (dropped == 1 ? " damaged result" : " damaged results") + " dropped";
  } else {
    loaded.note = std::string(kCheckFileName) + " is damaged (" + error + ")";
    damaged = true;
  }
  return loaded;
}

}  // namespace

const CheckResult* CheckResults::Find(std::string_view address) const {
  auto it = results_.find(address);
  return it == results_.end() ? nullptr : &it->second;
}

void CheckResults::Record(std::string_view address, int64_t when, bool answered, std::string_view outcome,
                          std::string_view banner) {
  auto it = results_.find(address);
  if (it == results_.end()) it = results_.emplace(std::string(address), CheckResult{}).first;
  CheckResult& result = it->second;
  result.last_tried = when;
  result.outcome = outcome;
  result.tries.push_back({when, TryCode(outcome, answered)});
  if (result.tries.size() > kTriesKept) result.tries.erase(result.tries.begin());
  if (answered) {
    result.last_answered = when;
    result.failures = 0;
    result.failing_since.reset();
    if (!banner.empty()) result.banner = banner;
  } else {
    if (result.failures++ == 0) result.failing_since = when;
  }
}

bool FailedLongEnough(const CheckResult& result, int64_t days) {
  return result.failures >= kFailuresBeforePrune && result.failing_since &&
         result.last_tried - *result.failing_since >= days * kSecondsPerDay;
}

size_t AnsweredTries(const CheckResult& result) {
  size_t answered = 0;
  for (const CheckTry& one : result.tries) answered += one.answered();
  return answered;
}

std::string Standing(const CheckResult& result) {
  if (result.failures == 0 && result.last_answered) return "answered " + FormatUtc(*result.last_answered);
  std::string text = "down since " + FormatUtc(result.failing_since.value_or(result.last_tried)) + " (" +
                     std::to_string(result.failures) + (result.failures == 1 ? " check" : " checks") + ")";
  text += result.last_answered ? ", last answered " + FormatUtc(*result.last_answered) : ", never answered";
  return text;
}

std::string FormatCheckResults(const CheckResults& results) {
  json boards = json::object();
  for (const auto& [address, result] : results.all()) {
    boards[address] = {
        {"last_tried", FormatUtc(result.last_tried)},
        {"outcome", result.outcome},
        {"last_answered", TimeOrNull(result.last_answered)},
        {"failures", result.failures},
        {"failing_since", TimeOrNull(result.failing_since)},
        {"banner", result.banner},
    };
    if (!result.tries.empty()) boards[address]["tries"] = FormatTries(result.tries);
  }
  const json file = {{"zelto_check", kFormatVersion}, {"results", boards}};
  return file.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<CheckResults> ParseCheckResults(std::string_view text, std::string& error, size_t& dropped) {
  dropped = 0;
  json file;
  try {
    file = json::parse(text);
  } catch (const json::parse_error& e) {
    error = "not JSON at byte " + std::to_string(e.byte);
    return std::nullopt;
  } catch (const json::exception&) {  // a number too large for any type, say
    error = "JSON that cannot be read";
    return std::nullopt;
  }
  if (!file.is_object() || !file.contains("zelto_check") || !file["zelto_check"].is_number_integer()) {
    error = "not a check results file";
    return std::nullopt;
  }
  if (file["zelto_check"].get<int64_t>() != kFormatVersion) {
    error = "format " + file["zelto_check"].dump() + ", this zelto reads format " + std::to_string(kFormatVersion);
    return std::nullopt;
  }
  auto boards = file.find("results");
  if (boards == file.end() || !boards->is_object()) {
    error = "no results";
    return std::nullopt;
  }
  CheckResults results;
  for (const auto& [address, object] : boards->items()) {
    CheckResult result;
    if (address.empty() || !ResultFromJson(object, result)) {
      ++dropped;
      continue;
    }
    results.all().emplace(address, std::move(result));
  }
  return results;
}

bool ForEachCheckResult(const BoardDir& board,
                        const std::function<void(std::string_view address, const CheckResult& result)>& fn) {
  const auto path = board.Find(kCheckFileName);
  if (!path) return true;
  const int fd = OpenFile(*path, O_RDONLY);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) > kCheckFileMax) {
    ::close(fd);
    return false;
  }
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) {
    ::close(fd);
    return false;
  }
  // The parser hands over each value as it ends; a result (an object two
  // levels in, under "results") is taken and then dropped from the tree
  // being built, so the tree never holds more than one.
  int depth = 0;
  bool in_results = false;
  std::string key;
  const json::parser_callback_t take = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: ++depth; return true;
      case json::parse_event_t::key:
        if (depth == 1) in_results = parsed == "results";
        if (depth == 2 && in_results) key = parsed.get<std::string>();
        return true;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        --depth;
        if (depth == 2 && in_results && event == json::parse_event_t::object_end) {
          CheckResult result;
          if (!key.empty() && ResultFromJson(parsed, result)) fn(key, result);
          return false;
        }
        return true;
      case json::parse_event_t::value: return !(depth == 2 && in_results);
    }
    return true;
  };
  const json top = json::parse(file, take, false);
  std::fclose(file);
  return !top.is_discarded() && top.is_object() && top.contains("zelto_check");
}

LoadedCheckResults LoadCheckResults(const BoardDir& board) {
  const auto path = board.Find(kCheckFileName);
  if (!path) return {};
  const int fd = OpenFile(*path, O_RDONLY);
  if (fd < 0) return {{}, OpenText(*path)};
  std::string text, error;
  const bool read = ReadAll(fd, text, kCheckFileMax, error);
  ::close(fd);
  if (!read) return {{}, std::string(kCheckFileName) + " is damaged (" + error + ")"};
  bool damaged = false;
  return FromText(text, damaged);
}

CheckFileLock::Status CheckFileLock::Take(const BoardDir& board, std::unique_ptr<CheckFileLock>& lock,
                                          std::string& error) {
  const auto lock_path = board.PathFor(kCheckLockName);
  if (!lock_path) {
    error = "bad board directory";
    return Status::kFailed;
  }
  // The lock stands on a file of its own, never replaced: zelto.chk itself
  // is renamed over by each save, and a lock on it would for a moment cover
  // only the file just unlinked.
  const int fd = OpenFile(*lock_path, O_RDWR | O_CREAT, NewFileMode(*lock_path));
  if (fd < 0) {
    error = OpenText(*lock_path);
    return Status::kFailed;
  }
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
    const int lock_errno = errno;
    ::close(fd);
    if (lock_errno == EAGAIN || lock_errno == EACCES) return Status::kBusy;
    errno = lock_errno;
    error = ErrnoText("cannot lock " + lock_path->string());
    return Status::kFailed;
  }
  lock.reset(new CheckFileLock(board, fd));
  const auto path = board.Find(kCheckFileName);
  if (!path) return Status::kTaken;
  const int file = OpenFile(*path, O_RDONLY);
  std::string text;
  if (file < 0) {
    error = OpenText(*path);
    lock.reset();
    return Status::kFailed;
  }
  const bool read = ReadAll(file, text, kCheckFileMax, error);
  ::close(file);
  if (!read) {
    lock->loaded_.note = std::string(kCheckFileName) + " is damaged (" + error + "); starting afresh";
    lock->damaged_ = true;
  } else {
    lock->loaded_ = FromText(text, lock->damaged_);
    if (lock->damaged_) lock->loaded_.note += "; starting afresh";
  }
  return Status::kTaken;
}

CheckFileLock::~CheckFileLock() { ::close(fd_); }

bool CheckFileLock::Save(const CheckResults& results, std::string& error) {
  if (damaged_) {
    // The damaged file is kept under a name of its own (an older one goes),
    // for the sysop to look at.
    const auto path = board_.PathFor(kCheckFileName);
    const auto kept = board_.PathFor(std::string(kCheckFileName) + ".damaged");
    if (path && kept) {
      ::unlink(kept->c_str());
      if (::link(path->c_str(), kept->c_str()) == 0) damaged_ = false;
    }
  }
  return ReplaceFile(board_, kCheckFileName, FormatCheckResults(results), error);
}

}  // namespace zelto::board
