#include <cstdio>
#include <unistd.h>

#include "board/store.h"
#include "board/write_ahead.h"

#include "sysop/board_commands.h"
#include "sysop/doctor/doctor.h"

namespace zelto::sysop {
namespace {

int RunDoctor(Invocation& call) {
  call.options.NoPlain();
  // A change a crash cut short is finished first, as any writer would, when
  // this user can.
  if (board::HasPendingChange(call.board) && ::access(call.board.root().c_str(), W_OK) == 0) {
    try {
      board::EntryStore store(call.board, board::EntryStore::Access::kWrite);
      auto lock = store.TakeLock();
    } catch (const board::StoreError& error) {
      std::fprintf(call.out, "%s\n", error.what());
    }
  }
  const std::vector<std::string> problems = DiagnoseBoard(call.board);
  for (const std::string& line : problems) std::fprintf(call.out, "%s\n", line.c_str());
  if (problems.empty()) {
    std::fputs("no problems found\n", call.out);
    return kDone;
  }
  return kCouldNotWork;
}

}  // namespace

const Command kDoctorCommand = {
    "doctor", "what cannot work in the board's settings and files",
    "usage: zelto doctor\n"
    "Reads the board as the door does (zelto.ini, the screen files, zelto.dat,\n"
    "zelto.chk) and prints every problem on a line of its own; exit status 1\n"
    "when there is one. The door itself never tells a caller of them.\n",
    {}, RunDoctor};

}  // namespace zelto::sysop
