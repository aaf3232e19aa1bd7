// Files planted at a board file's name: a FIFO, a socket, a device or a
// directory where a regular file belongs, or a second hard link to the list,
// its journal or its frame. Each command that meets one refuses it with one
// line, at once: none waits on it (each run here is ended after a few
// seconds, so that one that would wait for ever fails instead of hanging),
// and none writes through it.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "durable/fixture.h"

namespace zelto::test {
namespace {

enum class Kind { kFifo, kSocket, kDevice, kDirectory, kHardLink };

const char* NameOf(Kind kind) {
  switch (kind) {
    case Kind::kFifo: return "a FIFO";
    case Kind::kSocket: return "a socket";
    case Kind::kDevice: return "a device";
    case Kind::kDirectory: return "a directory";
    case Kind::kHardLink: return "a second hard link";
  }
  return "?";
}

// Plants kind at path; false when this machine cannot make one (a device,
// without the right to).
bool Plant(const fs::path& path, Kind kind) {
  fs::remove(path);
  switch (kind) {
    case Kind::kFifo: return ::mkfifo(path.c_str(), 0600) == 0;
    case Kind::kSocket: {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
      const bool made = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      return made;
    }
    case Kind::kDevice: return ::mknod(path.c_str(), S_IFCHR | 0600, ::makedev(1, 3)) == 0;  // as /dev/null
    case Kind::kDirectory: return fs::create_directory(path);
    case Kind::kHardLink: {
      const fs::path elsewhere = path.parent_path() / "elsewhere";
      { std::ofstream(elsewhere, std::ios::binary) << ""; }
      if (path.filename() == "zelto.dat") {
        Board source;
        source.WriteList({"B0", "B1", "B2"});
        fs::copy_file(source.root() / "zelto.dat", elsewhere, fs::copy_options::overwrite_existing);
      }
      fs::create_hard_link(elsewhere, path);
      return true;
    }
  }
  return false;
}

struct Bounded {
  bool ended_in_time = false;
  int status = -1;
  std::string out, err;
};

// The command in a child process, ended by SIGALRM after a few seconds.
Bounded RunBounded(Board& board, const Names& args) {
  char out_name[] = "/tmp/zelto-planted-out-XXXXXX", err_name[] = "/tmp/zelto-planted-err-XXXXXX";
  const int out = ::mkstemp(out_name), err = ::mkstemp(err_name);
  ::unlink(out_name);
  ::unlink(err_name);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::alarm(5);
    std::vector<std::string> full = {"zelto", "--board", board.root().string()};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (const auto& arg : full) argv.push_back(arg.c_str());
    const int status = *sysop::RunCommandLine(static_cast<int>(argv.size()), argv.data());
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
  }
  Bounded run;
  int status = 0;
  ::waitpid(child, &status, 0);
  run.ended_in_time = WIFEXITED(status);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  for (auto [fd, text] : {std::pair{out, &run.out}, std::pair{err, &run.err}}) {
    text->assign(static_cast<size_t>(::lseek(fd, 0, SEEK_END)), '\0');
    if (::pread(fd, text->data(), text->size(), 0) < 0) text->clear();
    ::close(fd);
  }
  return run;
}

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(Planted, EveryBoardFileThatIsNoRegularFileOrHasASecondLinkIsRefusedWithOneLineAndNeverWaitedOn) {
  const std::vector<Kind> not_regular = {Kind::kFifo, Kind::kSocket, Kind::kDevice, Kind::kDirectory};
  std::vector<Kind> any = not_regular;
  any.push_back(Kind::kHardLink);
  const Names add = {"add", "--name", "Added"};
  struct Case {
    const char* file;
    std::vector<Kind> kinds;
    std::vector<Names> commands;
    int status;  // what each command exits with
  };
  const std::vector<Case> cases = {
      {"zelto.dat", any, {{"list"}, add, {"sort"}, {"export"}}, 1},
      {"zelto.dat", any, {{"doctor"}}, 1},
      {"zelto.log", any, {{"log"}, {"log", "--compact", "2030-01-01"}, {"show", "1"}}, 1},
      // The change stands, unjournalled, as with a journal that cannot be written.
      {"zelto.log", any, {add}, 1},
      {"zelto.wal", any, {{"sort"}}, 1},
      {"zelto.chk", not_regular, {{"list"}, {"export"}}, 0},
      {"zelto.chk.lock", not_regular, {{"check", "--name-servers", "127.0.0.1:1"}}, 1},
      {"zelto.sync", not_regular, {{"sync"}}, 1},
      {"zelto.sources", not_regular, {{"sync"}}, 1},
      {"export.lst", not_regular, {{"export", "--output", "@export.lst"}}, 1},
      {"zelto.ini", not_regular, {{"doctor"}}, 1},
  };
  for (const Case& c : cases)
    for (Kind kind : c.kinds)
      for (const Names& command : c.commands) {
        Board board;
        board.WriteList({"B0", "B1", "B2"});
        std::ofstream(board.root() / "followed.csv") << "name,number\nFollowed,f.example.org\n";
        if (std::string(c.file) != "zelto.sources")
          std::ofstream(board.root() / "zelto.sources") << (board.root() / "followed.csv").string() << "\n";
        if (command[0] == "check") board.WriteList({});
        const fs::path planted = board.root() / c.file;
        if (!Plant(planted, kind)) continue;  // no device without the right to make one
        Names args = command;
        for (auto& arg : args)
          if (arg[0] == '@') arg = (board.root() / arg.substr(1)).string();
        const std::string context = std::string(c.file) + " as " + NameOf(kind) + ", zelto " + command[0] +
                                    (command.size() > 1 ? " " + command[1] : "");
        const Bounded run = RunBounded(board, args);
        ASSERT_TRUE(run.ended_in_time) << context << ": waited on it";
        EXPECT_EQ(run.status, c.status) << context << ": " << run.err;
        const std::string told = command[0] == "doctor" ? run.out : run.err;
        const std::string reason = kind == Kind::kHardLink ? " has another hard link" : " is not a regular file";
        EXPECT_NE(told.find(std::string(c.file) + reason), std::string::npos) << context << ": " << told;
        if (command[0] != "doctor") {
          EXPECT_EQ(Lines(run.err), 1u) << context << ": " << run.err;
        }
        if (kind == Kind::kHardLink) {
          // Nothing reached the file behind the second link.
          const fs::path elsewhere = board.root() / "elsewhere";
          if (std::string(c.file) == "zelto.dat") {
            Board fresh;
            fresh.WriteList({"B0", "B1", "B2"});
            std::ifstream in(elsewhere, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), fresh.Bytes()) << context;
          } else {
            EXPECT_EQ(fs::file_size(elsewhere), 0u) << context;
          }
        }
      }
}

}  // namespace
}  // namespace zelto::test
