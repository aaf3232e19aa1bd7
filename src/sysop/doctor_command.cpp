#include <cstdio>

#include "sysop/board_commands.h"
#include "sysop/doctor/doctor.h"

namespace zelto::sysop {
namespace {

int RunDoctor(Invocation& call) {
  call.options.NoPlain();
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
