// A small HTTP/1.1 server on loopback for the sync tests: each request is
// answered by a function of the test's, one connection at a time, from a
// thread of its own. A response can come slowly (its body in pieces with
// pauses between them) and the server keeps every request it was sent.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace zelto::sysop::testing {

struct HttpRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names in lower case

  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  size_t piece = 0;  // when not 0: the body sent in pieces of this size...
  int pause_ms = 0;  // ...with this pause before each
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  explicit HttpServer(Handler handler);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by path.
  std::string Url(const std::string& path) const;
  std::vector<HttpRequest> requests() const;

 private:
  void Loop();
  void Serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::thread thread_;
};

// A ZIP archive holding these members (name, bytes), as zip would make it.
std::string ZipArchive(const std::vector<std::pair<std::string, std::string>>& members);

// A body as gzip would compress it.
std::string Gzip(const std::string& bytes);

// A list served as a web server serves a file: 200 with its ETag and
// Last-Modified, or 304 when the request's If-None-Match names the ETag.
HttpResponse ServeFile(const HttpRequest& request, const std::string& body, const std::string& content_type);

}  // namespace zelto::sysop::testing
