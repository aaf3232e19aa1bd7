#include "sysop/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace zelto::sysop {
namespace {

constexpr unsigned char kC1Lead = 0xC2;  // U+0080 to U+00BF begin with it

bool Dropped(unsigned char c) { return (c < 0x20 && c != '\n') || c == 0x7F; }

std::string Reason(int error) {
  return std::string("standard output: ") + (error != 0 ? std::strerror(error) : "a write failed");
}

}  // namespace

CommandOutput::CommandOutput(std::FILE* to, bool filtered) : to_(to), file_(to) {
  if (!filtered) return;
  cookie_io_functions_t io{};
  io.write = &CommandOutput::Write;
  std::FILE* file = ::fopencookie(this, "w", io);
  if (file == nullptr) return;
  file_ = file;
  // Line by line on a terminal, as standard output itself, so that what a
  // command prints keeps its place among its lines on standard error.
  if (::isatty(::fileno(to))) std::setvbuf(file_, nullptr, _IOLBF, BUFSIZ);
}

CommandOutput::~CommandOutput() {
  if (file_ != to_) std::fclose(file_);
}

ssize_t CommandOutput::Write(void* self, const char* data, size_t size) {
  return static_cast<CommandOutput*>(self)->Put(data, size) ? static_cast<ssize_t>(size) : -1;
}

bool CommandOutput::Put(const char* data, size_t size) {
  std::string kept;
  kept.reserve(size + 1);
  for (size_t i = 0; i < size; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (lead_held_) {
      lead_held_ = false;
      if (c >= 0x80 && c <= 0x9F) continue;  // the lead and its C1 control go together
      kept += static_cast<char>(kC1Lead);
    }
    if (c == kC1Lead)
      lead_held_ = true;
    else if (!Dropped(c))
      kept += static_cast<char>(c);
  }
  if (!kept.empty() && std::fwrite(kept.data(), 1, kept.size(), to_) != kept.size()) {
    if (error_ == 0) error_ = errno != 0 ? errno : EIO;
    return false;
  }
  return true;
}

std::optional<std::string> CommandOutput::Finish() {
  if (file_ != to_) {
    errno = 0;
    const bool flushed = std::fflush(file_) == 0;
    if (lead_held_) {
      lead_held_ = false;
      if (std::fputc(kC1Lead, to_) == EOF && error_ == 0) error_ = errno;
    }
    if ((!flushed || std::ferror(file_)) && error_ == 0) error_ = errno != 0 ? errno : EIO;
  }
  if (auto failed = OutputFailure(to_)) return error_ != 0 ? Reason(error_) : failed;
  if (error_ != 0) return Reason(error_);
  return std::nullopt;
}

std::optional<std::string> OutputFailure(std::FILE* stream) {
  errno = 0;
  if (std::fflush(stream) != 0) return Reason(errno);
  if (std::ferror(stream)) return Reason(0);
  return std::nullopt;
}

}  // namespace zelto::sysop
