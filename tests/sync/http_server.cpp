/*
 * Answers HTTP requests on a loopback port from a thread of its own, and makes the gzip and ZIP
 * data the tests serve or unpack. Loop accepts one connection at a time and hands it to Serve,
 * which reads the request's head, records it, calls the test's handler and writes the response
 * out. The recorded requests are shared with the test's thread under a mutex. A pipe that becomes
 * readable when the server is destroyed cuts short the waits for a connection, for a request and
 * between pieces of a body.
 */
#include "sync/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace zelto::sysop::testing {
namespace {

// Loops because send may take only part of the data. MSG_NOSIGNAL makes a client that has hung up,
// as one may in the middle of an oversized body, a plain false here instead of a SIGPIPE that ends
// the test program.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Other";
  }
}

}  // namespace

HttpServer::HttpServer(Handler handler) : handler_(std::move(handler)) {
  // The port is left at zero, so the system picks a free one, and getsockname reads back which.
  // Parallel tests therefore never compete for a number.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0)
    throw std::runtime_error("cannot listen on loopback");
  port_ = ntohs(address.sin_port);
  // Started last, once the socket and the pipe that Loop polls both exist.
  thread_ = std::thread([this] { Loop(); });
}

HttpServer::~HttpServer() {
  // The flag is set before the byte is written, so a woken Loop finds it true. Nobody reads the
  // byte, so the pipe stays readable and later polls return at once too.
  stop_ = true;
  [[maybe_unused]] ssize_t ignored = ::write(wake_[1], "x", 1);
  // The descriptors are closed only after the thread has ended, as it polls them until then.
  thread_.join();
  ::close(listen_fd_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

std::string HttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HttpRequest> HttpServer::requests() const {
  // Returns a copy, since the server's thread may be adding a request meanwhile.
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void HttpServer::Loop() {
  while (!stop_) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // A wake-up goes back to the loop's condition, which then sees stop_.
    if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Serve(fd);
    ::close(fd);
  }
}

void HttpServer::Serve(int fd) {
  std::string head;
  char buffer[4096];
  // The head may arrive in several parts; it is complete at the first blank line. A request body
  // is not read.
  while (head.find("\r\n\r\n") == std::string::npos) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    // A client that sends nothing for five seconds is dropped, so it cannot hold up the
    // connections queued behind it.
    if (::poll(fds, 2, 5000) <= 0 || (fds[1].revents & POLLIN)) return;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    head.append(buffer, static_cast<size_t>(got));
  }
  HttpRequest request;
  size_t at = head.find("\r\n");
  const std::string first = head.substr(0, at);
  const size_t space = first.find(' '), second = first.find(' ', space + 1);
  request.method = first.substr(0, space);
  // For "GET /list.json HTTP/1.1" the spaces are at 3 and 14, which gives 10 characters from 4:
  // "/list.json".
  request.path = first.substr(space + 1, second - space - 1);
  while (true) {
    const size_t next = head.find("\r\n", at + 2);
    // A line end directly after the last one is the blank line that closes the head.
    if (next == std::string::npos || next == at + 2) break;
    const std::string line = head.substr(at + 2, next - at - 2);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      // HTTP header names ignore case but the map does not, so they are stored in lower case, as
      // Header's callers write them.
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      request.headers[name] = value;
    }
    at = next;
  }
  {
    // Recorded before the answer goes out, so a client that has its response finds its request in
    // requests().
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
  }
  const HttpResponse response = handler_(request);
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  // A 304 has no body, so it gets no length and the function ends after the head.
  if (response.status != 304) out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (!SendAll(fd, out.data(), out.size()) || response.status == 304) return;
  const size_t piece = response.piece == 0 ? response.body.size() : response.piece;
  for (size_t sent = 0; sent < response.body.size(); sent += piece) {
    if (response.pause_ms > 0) {
      // Polling the pipe serves as a pause that the destructor can interrupt.
      pollfd wake{wake_[0], POLLIN, 0};
      if (::poll(&wake, 1, response.pause_ms) != 0) return;  // the server is stopping
    }
    if (!SendAll(fd, response.body.data() + sent, std::min(piece, response.body.size() - sent))) return;
  }
}

std::string ZipArchive(const std::vector<std::pair<std::string, std::string>>& members) {
  const auto path = std::filesystem::temp_directory_path() / ("zelto-zip-" + std::to_string(::getpid()) + ".zip");
  // ZIP_EXCL refuses an existing file, so a leftover one has to go first.
  std::filesystem::remove(path);
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open");
  for (const auto& [name, bytes] : members) {
    // The 0 leaves the bytes owned by the caller; libzip reads them only in zip_close, so members
    // must live until then.
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
  std::ifstream in(path, std::ios::binary);
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  return out;
}

std::string Gzip(const std::string& bytes) {
  z_stream stream{};
  // 15 is the largest window, and adding 16 asks zlib for a gzip wrapper instead of its own.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // With room for deflateBound's worst case, a single deflate call with Z_FINISH completes the
  // stream.
  std::string out(deflateBound(&stream, bytes.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

HttpResponse ServeFile(const HttpRequest& request, const std::string& body, const std::string& content_type) {
  // The ETag a web server derives from the file: here its size and a hash.
  const std::string etag = "\"" + std::to_string(body.size()) + "-" + std::to_string(std::hash<std::string>{}(body)) + "\"";
  HttpResponse response;
  response.headers = {{"ETag", etag}, {"Last-Modified", "Sat, 26 Dec 2026 04:00:00 GMT"}};
  if (request.Header("if-none-match") == etag) {
    response.status = 304;
    return response;
  }
  response.headers.emplace_back("Content-Type", content_type);
  response.body = body;
  return response;
}

}  // namespace zelto::sysop::testing
