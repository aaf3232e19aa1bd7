#include "host/warnings.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <syslog.h>

namespace zelto::host {

namespace {
bool to_system_log = false;
}  // namespace

void WarnToSystemLog(bool system_log) { to_system_log = system_log; }

namespace {
void ToSystemLog(const std::string& text, int priority) {
  if (const char* trace = std::getenv("ZELTO_SYSLOG_TRACE"); trace != nullptr && *trace != '\0') {
    if (std::FILE* file = std::fopen(trace, "a")) {
      std::fprintf(file, "zelto: %s\n", text.c_str());
      std::fclose(file);
    }
    return;
  }
  ::openlog("zelto", LOG_PID, LOG_USER);
  ::syslog(priority, "%s", text.c_str());
  ::closelog();
}
}  // namespace

void Warn(std::string_view line) {
  const std::string text(line);
  if (!to_system_log) {
    std::fprintf(stderr, "zelto: %s\n", text.c_str());
    return;
  }
  ToSystemLog(text, LOG_WARNING);
}

void SystemLog(std::string_view line) { ToSystemLog(std::string(line), LOG_NOTICE); }

}  // namespace zelto::host
