#include "sysop/fetch/fetcher.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "board/ascii.h"

namespace zelto::sysop::fetch {

using sync::FetchFile;
using sync::FetchRequest;
using sync::FetchResult;
using sync::kBodyMax;
using sync::RedirectAllowed;
using sync::UserAgent;

namespace {

constexpr long kConnectTimeout = 10;
constexpr long kRedirectsMax = 5;

std::string Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return std::string(text);
}

bool Printable(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  return true;
}

struct Transfer {
  FetchResult* result;
  const FetchRequest* request;
  bool over_cap = false;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (transfer->result->body.size() + n > kBodyMax) {
    transfer->over_cap = true;
    return 0;  // ends the transfer
  }
  transfer->result->body.append(data, n);
  return n;
}

// Keeps the headers of the last response only: each redirect's response
// starts afresh.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* result = static_cast<Transfer*>(user)->result;
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    result->etag.clear();
    result->last_modified.clear();
    result->content_type.clear();
    return line.size();
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return line.size();
  const std::string_view name = line.substr(0, colon);
  std::string value = Trimmed(line.substr(colon + 1));
  if (!Printable(value)) return line.size();  // never kept, never sent back
  if (board::EqualNoCase(name, "etag")) {
    result->etag = value;
  } else if (board::EqualNoCase(name, "last-modified")) {
    result->last_modified = value;
  } else if (board::EqualNoCase(name, "content-length")) {
    // Room for the body at once (never more than the cap), rather than
    // doubling as it comes.
    const unsigned long long length = std::strtoull(value.c_str(), nullptr, 10);
    if (length > 0 && length <= kBodyMax) result->body.reserve(static_cast<size_t>(length));
  } else if (board::EqualNoCase(name, "content-type")) {
    value = value.substr(0, value.find(';'));
    for (char& c : value) c = board::AsciiLower(c);
    result->content_type = Trimmed(value);
  }
  return line.size();
}

int OnProgress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->request->progress) transfer->request->progress(static_cast<size_t>(now));
  return 0;
}

// The path part of a URL, without query or fragment.
std::string PathOf(const std::string& url) {
  std::string path;
  CURLU* parsed = curl_url();
  char* part = nullptr;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_PATH, &part, CURLU_URLDECODE) == CURLUE_OK) {
    path = part;
    curl_free(part);
  }
  curl_url_cleanup(parsed);
  return path;
}

}  // namespace

FetchResult FetchUrl(const FetchRequest& request) {
  const std::string& url = request.url;
  if (url.find("://") == std::string::npos) return FetchFile(url);
  if (board::StartsWithNoCase(url, "file://")) {
    std::string path = PathOf(url);
    if (path.empty()) {
      FetchResult result;
      result.error = "not a file URL (file:///path/to/list)";
      return result;
    }
    return FetchFile(path);
  }

  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  FetchResult result;
  if (!initialised) {
    result.error = "libcurl could not start";
    return result;
  }
  const std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    result.error = "libcurl could not start";
    return result;
  }
  Transfer transfer{&result, &request};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, one at a time, so that each can be
  // checked: never more than five, and never from https down to http.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeout);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, UserAgent());
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kBodyMax));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  struct curl_slist* headers = nullptr;
  if (!request.etag.empty() && Printable(request.etag))
    headers = curl_slist_append(headers, ("If-None-Match: " + request.etag).c_str());
  if (!request.last_modified.empty() && Printable(request.last_modified))
    headers = curl_slist_append(headers, ("If-Modified-Since: " + request.last_modified).c_str());
  const std::unique_ptr<curl_slist, void (*)(curl_slist*)> header_list(headers, curl_slist_free_all);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);

  // The whole transfer, redirects and all, within the timeout.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(request.timeout_seconds);
  std::string at = url;
  long status = 0;
  size_t permanent_run = 0;  // permanent redirects from the start
  for (int redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.error = "timed out";
      return result;
    }
    curl_easy_setopt(c, CURLOPT_URL, at.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    result.body.clear();
    error[0] = '\0';
    const CURLcode code = curl_easy_perform(c);
    result.path = PathOf(at);
    if (code != CURLE_OK) {
      result.body.clear();
      if (transfer.over_cap || code == CURLE_FILESIZE_EXCEEDED)
        result.error = "larger than 64 MiB, which no list of boards is";
      else if (code == CURLE_OPERATION_TIMEDOUT)
        result.error = "timed out (" + std::string(error[0] ? error : curl_easy_strerror(code)) + ")";
      else
        result.error = error[0] ? error : curl_easy_strerror(code);
      return result;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* next = nullptr;
    if (status < 300 || status > 399 || status == 304 ||
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || next == nullptr)
      break;
    if (redirects == kRedirectsMax) {
      result.error = "more than 5 redirects";
      return result;
    }
    const std::string to = next;
    const bool permanent = status == 301 || status == 308;
    if (permanent && redirects == static_cast<int>(permanent_run)) {
      ++permanent_run;
      if (RedirectAllowed(at, to)) result.moved_to = to;
    }
    if (!RedirectAllowed(at, to)) {
      result.error = board::StartsWithNoCase(at, "https://")
                         ? "redirected from https to " + to.substr(0, to.find(':')) + ", which is refused"
                         : "redirected to a URL that is not http or https";
      return result;
    }
    at = to;
  }
  if (status == 304) {
    result.kind = FetchResult::kNotModified;
    result.body.clear();
    return result;
  }
  if (status != 200) {
    result.body.clear();
    result.error = "HTTP " + std::to_string(status);
    return result;
  }
  result.kind = FetchResult::kBody;
  return result;
}

}  // namespace zelto::sysop::fetch
