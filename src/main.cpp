// zelto: runs the board list for one caller on this terminal (or on plain
// standard input and output), with the board directory, access level and
// character set given on the command line.
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <langinfo.h>
#include <memory>
#include <string>
#include <variant>

#include "host/channel.h"
#include "host/host_table.h"
#include "host/options.h"
#include "host/session.h"

namespace {

using zelto::host::Charset;
using zelto::host::Options;
using zelto::host::OptionError;

constexpr int kUsageError = 2;

int Fail(const std::string& message) {
  std::fprintf(stderr, "zelto: %s\n", message.c_str());
  return kUsageError;
}

bool LocaleIsUtf8() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

// Everything the options decide, checked before anything is drawn.
std::variant<zelto::host::SessionConfig, std::string> ConfigFrom(const Options& options) {
  std::error_code error;
  if (!std::filesystem::is_directory(options.board, error))
    return "--board: '" + options.board + "' is not a directory";
  zelto::host::SessionConfig config;
  config.board = options.board;
  config.level = options.level;
  config.utf8 = options.charset == Charset::kAuto ? LocaleIsUtf8() : options.charset == Charset::kUtf8;
  config.time_scale = options.time_scale;
  return config;
}

// The caller's line. Standard input and output today; a drop file's socket
// or a telnet layer wraps in here.
std::unique_ptr<zelto::host::Channel> OpenChannel() { return std::make_unique<zelto::host::StdioChannel>(); }

}  // namespace

int main(int argc, char** argv) {
  auto parsed = zelto::host::ParseOptions(argc, argv);
  if (auto* error = std::get_if<OptionError>(&parsed)) return Fail(error->message);
  const Options& options = std::get<Options>(parsed);
  if (options.help) {
    std::fputs(zelto::host::kUsage, stdout);
    return 0;
  }
  auto config = ConfigFrom(options);
  if (auto* error = std::get_if<std::string>(&config)) return Fail(*error);

  zelto::host::Session session(std::get<zelto::host::SessionConfig>(config), OpenChannel(), PluginExit);
  char program[] = "zelto";
  char* plugin_argv[] = {program, nullptr};
  zelto::host::RunPlugin(session, 1, plugin_argv);
  return 0;  // the plug-in always hands back 0
}
