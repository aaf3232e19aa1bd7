#include "sysop/sync/fetch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "board/ascii.h"
#include "sysop/sync/helper.h"
#include "sysop/sync/wire.h"

#ifndef ZELTO_VERSION
#define ZELTO_VERSION "0"
#endif

namespace zelto::sysop::sync {
namespace {

// The helper keeps to the request's timeout itself; this is for a helper
// that does not.
constexpr std::chrono::seconds kHelperGrace{5};

std::optional<size_t> AnswerLimit(std::string_view key) {
  if (key == "body") return kBodyMax;
  if (key == "end") return 0;
  if (key == "progress") return 20;
  if (key == "result" || key == "error" || key == "content-type" || key == "path" || key == "etag" ||
      key == "last-modified" || key == "moved")
    return wire::kFieldMax;
  return std::nullopt;
}

FetchResult Failed(std::string why) {
  FetchResult result;
  result.error = std::move(why);
  return result;
}

}  // namespace

bool RedirectAllowed(std::string_view from, std::string_view to) {
  const bool secure = board::StartsWithNoCase(to, "https://");
  if (board::StartsWithNoCase(from, "https://")) return secure;
  return secure || board::StartsWithNoCase(to, "http://");
}

const char* UserAgent() { return "zelto/" ZELTO_VERSION; }

FetchResult FetchFile(const std::string& path) {
  FetchResult result;
  result.path = path;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) {
    result.error = std::strerror(errno);
    return result;
  }
  struct stat status {};
  if (::fstat(::fileno(file.get()), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
    result.body.reserve(std::min(static_cast<size_t>(status.st_size), kBodyMax) + 1);
  char buffer[1 << 16];
  while (const size_t got = std::fread(buffer, 1, sizeof buffer, file.get())) {
    if (result.body.size() + got > kBodyMax) {
      result.error = "larger than 64 MiB, which no list of boards is";
      result.body.clear();
      return result;
    }
    result.body.append(buffer, got);
  }
  if (std::ferror(file.get())) {
    result.error = std::strerror(errno);
    result.body.clear();
    return result;
  }
  result.kind = FetchResult::kBody;
  return result;
}

// A plain path is read here; a URL (http, https, file) by the fetch helper,
// whose answer is taken field by field and checked whole before it is used.
FetchResult Fetch(const FetchRequest& request) {
  if (request.url.find("://") == std::string::npos) return FetchFile(request.url);

  std::string message;
  wire::Put(message, "fetch", "");
  wire::Put(message, "url", request.url);
  wire::Put(message, "etag", request.etag);
  wire::Put(message, "last-modified", request.last_modified);
  wire::Put(message, "timeout", std::to_string(request.timeout_seconds));
  wire::Put(message, "end", "");

  FetchResult result;
  std::string kind;
  wire::Reader reader(
      AnswerLimit, [&](std::string_view key, size_t) { return key == "body" ? &result.body : nullptr; },
      [&](std::string_view key, std::string& value) {
        if (key == "progress") {
          if (const auto bytes = wire::Count(value); bytes && request.progress) request.progress(*bytes);
        } else if (key == "result") {
          kind = std::move(value);
        } else if (key == "error") {
          result.error = std::move(value);
        } else if (key == "content-type") {
          result.content_type = std::move(value);
        } else if (key == "path") {
          result.path = std::move(value);
        } else if (key == "etag") {
          result.etag = std::move(value);
        } else if (key == "last-modified") {
          result.last_modified = std::move(value);
        } else if (key == "moved") {
          result.moved_to = std::move(value);
        }
      });
  const std::string failed = AskHelper({message}, std::chrono::seconds(request.timeout_seconds) + kHelperGrace, reader);
  if (!failed.empty()) return Failed(failed);

  // What is printed, stored in zelto.sync or sent back is one printable line.
  const bool lines = PrintableLine(result.error) && PrintableLine(result.content_type) &&
                     PrintableLine(result.etag) && PrintableLine(result.last_modified);
  if (!lines) return Failed("the fetch helper's answer is damaged (a control code in a header)");
  // A move names a URL that a redirect from this one may go to, or none.
  if (!result.moved_to.empty() && (!PrintableLine(result.moved_to) || result.moved_to.find(' ') != std::string::npos ||
                                   !RedirectAllowed(request.url, result.moved_to)))
    return Failed("the fetch helper's answer is damaged (a move to what is not a URL it may go to)");
  if (kind == "body") {
    result.kind = FetchResult::kBody;
  } else if (kind == "not-modified" && result.body.empty()) {
    result.kind = FetchResult::kNotModified;
  } else if (kind == "failed" && result.body.empty() && !result.error.empty()) {
    result.kind = FetchResult::kFailed;
  } else {
    return Failed("the fetch helper's answer is damaged (no result that fits)");
  }
  if (result.kind != FetchResult::kFailed) result.error.clear();
  return result;
}

}  // namespace zelto::sysop::sync
