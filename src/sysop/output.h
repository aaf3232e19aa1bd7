// Standard output as the commands write it. What reaches it goes through a
// filter that drops every control code but the line end (C0, DEL, and the
// C1 controls U+0080 to U+009F as UTF-8), so no text a command prints (a
// name from the journal, what a checked board said) can move the cursor,
// retitle the window or talk to the terminal; an export, whose formats are
// files, passes unfiltered. At the end it tells whether everything written
// got there, so that `zelto list > /dev/full` fails as it should.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <optional>
#include <string>

namespace zelto::sysop {

class CommandOutput {
 public:
  CommandOutput(std::FILE* to, bool filtered);
  ~CommandOutput();
  CommandOutput(const CommandOutput&) = delete;
  CommandOutput& operator=(const CommandOutput&) = delete;

  // Where the command writes.
  std::FILE* file() const { return file_; }

  // Flushes everything; nothing when all of it was written, else why not
  // ("standard output: No space left on device").
  std::optional<std::string> Finish();

 private:
  static ssize_t Write(void* self, const char* data, size_t size);
  bool Put(const char* data, size_t size);

  std::FILE* to_;
  std::FILE* file_;
  bool lead_held_ = false;  // a 0xC2 that may begin a C1 control
  int error_ = 0;           // the first failed write's errno
};

// The same check for a stream written directly (the door's --help).
std::optional<std::string> OutputFailure(std::FILE* stream);

}  // namespace zelto::sysop
