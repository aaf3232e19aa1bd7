// zelto-fetch: the fetch helper zelto sync runs (installed beside zelto,
// under lib/zelto), so that zelto itself never links libcurl, its TLS stack
// or libzip. It takes no arguments: the request comes on standard input and
// the answer goes to standard output (sysop/sync/wire.h), and nothing else
// is read or written. It is not meant to be run by hand.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "sysop/fetch/fetcher.h"
#include "sysop/sync/wire.h"

namespace {

using namespace zelto::sysop;
namespace wire = sync::wire;

// Writes all of text to standard output; zelto gone is the end of the run.
void Send(std::string_view text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t wrote = ::write(STDOUT_FILENO, text.data() + sent, text.size() - sent);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) std::_Exit(1);
    sent += static_cast<size_t>(wrote);
  }
}

// One field at once, so that a large value is written from where it is.
void SendField(std::string_view key, std::string_view value) {
  std::string head;
  wire::PutHeader(head, key, value.size());
  Send(head);
  Send(value);
  Send("\n");
}

// A message's text for the answer: one printable line, within the field's limit.
std::string Line(std::string_view text) {
  std::string line;
  for (const char c : text.substr(0, 4000)) line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  return line.empty() ? "failed" : line;
}

struct Request {
  std::string mode, url, etag, last_modified, timeout, max, archive;
};

std::optional<size_t> RequestLimit(std::string_view key) {
  if (key == "archive") return sync::kBodyMax;
  if (key == "end" || key == "fetch" || key == "unzip") return 0;
  if (key == "url" || key == "etag" || key == "last-modified") return wire::kFieldMax;
  if (key == "timeout" || key == "max") return 20;
  return std::nullopt;
}

int Usage() {
  std::fputs("zelto-fetch: run by zelto sync, with its request on standard input\n", stderr);
  return 2;
}

int Fetch(const Request& request) {
  const auto timeout = wire::Count(request.timeout);
  if (request.url.empty() || !timeout || *timeout < 1 || *timeout > 86400) return Usage();
  sync::FetchRequest fetch;
  fetch.url = request.url;
  fetch.etag = request.etag;
  fetch.last_modified = request.last_modified;
  fetch.timeout_seconds = static_cast<long>(*timeout);
  // Now and then, not at every piece libcurl hands over.
  auto last = std::chrono::steady_clock::now();
  size_t told = 0;
  fetch.progress = [&](size_t bytes) {
    const auto now = std::chrono::steady_clock::now();
    if (bytes == told || now - last < std::chrono::milliseconds(200)) return;
    told = bytes;
    last = now;
    std::string field;
    wire::Put(field, "progress", std::to_string(bytes));
    Send(field);
  };
  const sync::FetchResult result = fetch::FetchUrl(fetch);
  std::string answer;
  switch (result.kind) {
    case sync::FetchResult::kBody:
      wire::Put(answer, "result", "body");
      break;
    case sync::FetchResult::kNotModified:
      wire::Put(answer, "result", "not-modified");
      break;
    case sync::FetchResult::kFailed:
      wire::Put(answer, "result", "failed");
      wire::Put(answer, "error", Line(result.error));
      break;
  }
  // Where a permanent redirect sent it, on any result: the sysop is told the
  // source has moved even when its new place fails.
  if (!result.moved_to.empty() && result.moved_to.size() <= wire::kFieldMax) wire::Put(answer, "moved", result.moved_to);
  if (result.kind != sync::FetchResult::kFailed) {
    wire::Put(answer, "content-type", result.content_type.substr(0, wire::kFieldMax));
    wire::Put(answer, "path", result.path.substr(0, wire::kFieldMax));
    wire::Put(answer, "etag", result.etag.substr(0, wire::kFieldMax));
    wire::Put(answer, "last-modified", result.last_modified.substr(0, wire::kFieldMax));
  }
  Send(answer);
  if (result.kind == sync::FetchResult::kBody) SendField("body", result.body);
  std::string end;
  wire::Put(end, "end", "");
  Send(end);
  return 0;
}

int Unzip(const Request& request) {
  const auto max = wire::Count(request.max);
  if (!max || *max > sync::kBodyMax) return Usage();
  std::string answer;
  try {
    const sync::Member member = fetch::UnpackZip(request.archive, *max);
    wire::Put(answer, "result", "body");
    wire::Put(answer, "name", member.name.substr(0, wire::kFieldMax));
    Send(answer);
    SendField("body", member.bytes);
  } catch (const std::runtime_error& error) {
    wire::Put(answer, "result", "failed");
    wire::Put(answer, "error", Line(error.what()));
    Send(answer);
  }
  std::string end;
  wire::Put(end, "end", "");
  Send(end);
  return 0;
}

}  // namespace

int main(int argc, char**) {
  if (argc != 1) return Usage();
  Request request;
  wire::Reader reader(
      RequestLimit,
      [&](std::string_view key, size_t) { return key == "archive" ? &request.archive : nullptr; },
      [&](std::string_view key, std::string& value) {
        if (key == "fetch" || key == "unzip") {
          if (request.mode.empty()) request.mode = key;
          else request.mode = "both";
        } else if (key == "url") {
          request.url = std::move(value);
        } else if (key == "etag") {
          request.etag = std::move(value);
        } else if (key == "last-modified") {
          request.last_modified = std::move(value);
        } else if (key == "timeout") {
          request.timeout = std::move(value);
        } else if (key == "max") {
          request.max = std::move(value);
        }
      });
  char buffer[1 << 16];
  while (!reader.ended()) {
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || !reader.Feed(std::string_view(buffer, static_cast<size_t>(got)))) return Usage();
  }
  if (request.mode == "fetch") return Fetch(request);
  if (request.mode == "unzip") return Unzip(request);
  return Usage();
}
