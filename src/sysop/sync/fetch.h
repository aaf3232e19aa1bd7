// Fetching a source: a plain path read here, a URL by the fetch helper
// (zelto-fetch, sysop/sync/helper.h), which holds libcurl.
//
// TLS is always verified against the system's certificates. Redirects are
// followed up to five times, and never from https to http. gzip and deflate
// are accepted. The connection must be made within 10 seconds and the whole
// transfer within the timeout given, and a body over the cap (64 MiB, once
// unpacked) is refused. The validators of the last good fetch go with the
// request (If-None-Match, If-Modified-Since), so a list that has not changed
// costs a 304 and nothing else.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace zelto::sysop::sync {

// The most a source's list may hold, as an import's input.
inline constexpr size_t kBodyMax = size_t{64} << 20;

struct FetchRequest {
  std::string url;             // https://, http://, file:// or a plain path
  std::string etag;            // sent as If-None-Match when not empty
  std::string last_modified;   // sent as If-Modified-Since when not empty
  long timeout_seconds = 60;   // the whole transfer
  // Called now and then while a transfer runs, with the bytes so far.
  std::function<void(size_t bytes)> progress;
};

struct FetchResult {
  enum Kind { kBody, kNotModified, kFailed } kind = kFailed;
  std::string body;
  std::string content_type;   // without parameters, lower case
  std::string path;           // the path of the URL the body came from (after redirects)
  std::string etag;
  std::string last_modified;
  std::string error;          // kFailed: why, one line
  // The URL a permanent redirect (301, 308) sent the request to, the last
  // of those that came first in the chain: the source has moved. Also on a
  // failure after it; "" when the first answer was no permanent redirect.
  std::string moved_to;
};

FetchResult Fetch(const FetchRequest& request);

// A list from a file (the plain paths here, file:// URLs in the helper).
FetchResult FetchFile(const std::string& path);

// Whether a redirect from one URL to the next is followed: to http or
// https only, and from https only to https.
bool RedirectAllowed(std::string_view from, std::string_view to);

// The User-Agent sent: "zelto/VERSION".
const char* UserAgent();

}  // namespace zelto::sysop::sync
