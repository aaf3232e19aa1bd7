# Checks that every write, sync, truncation and rename of a file goes through
# the board's durable-file layer (src/board/durable.cpp, reached through
# board::Calls()), where the crash tests can stop or fail it: no other source
# of the board, the commands or the host's files calls the system for one
# directly. The host's writes to the caller's line (host/terminal), its
# signal pipe (host/signals.cpp) and sync's request to the fetch helper's pipe
# (sysop/sync/helper.cpp) are no files and are not looked at.
file(GLOB_RECURSE sources ${SRC}/board/* ${SRC}/sysop/* ${SRC}/host/*)
list(APPEND sources ${SRC}/main.cpp)
set(bad "")
foreach(f ${sources})
  if(f MATCHES "/board/durable\\.cpp$" OR f MATCHES "/host/terminal/" OR f MATCHES "/host/signals\\.cpp$"
     OR f MATCHES "/sysop/sync/helper\\.cpp$")
    continue()
  endif()
  file(STRINGS ${f} lines)
  set(number 0)
  foreach(line ${lines})
    math(EXPR number "${number} + 1")
    if(line MATCHES "^[ \t]*//")
      continue()
    endif()
    if(line MATCHES "(^|[^A-Za-z0-9_.>])(::|std::)(write|pwrite|pwritev|writev|rename|renameat|renameat2|fdatasync|fsync|ftruncate)[ \t]*\\("
       OR line MATCHES "(^|[^A-Za-z0-9_.>:])(pwrite|pwritev|renameat|renameat2|fdatasync|ftruncate)[ \t]*\\(")
      list(APPEND bad "${f}:${number}: ${line}")
    endif()
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n" text)
  message(FATAL_ERROR "a file written, synced or renamed outside the board's durable-file layer "
                      "(use board::WriteAll, Replacement, Calls() of board/durable.h):\n${text}")
endif()
