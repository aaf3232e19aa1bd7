# Checks that the plug-in's sources (src/plugin) include only the host call
# table header (src/call_table), their own headers and the standard library;
# that nothing outside the plug-in includes its headers (the host knows it
# only by the call table); that the entry store includes nothing of the
# screens or the shell; and that the built library asks for no heap memory.
file(GLOB_RECURSE sources ${SRC}/plugin/*)
set(bad "")
foreach(f ${sources})
  file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${includes})
    if(line MATCHES "#[ \t]*include[ \t]*\"" AND NOT line MATCHES "\"(plugin|call_table)/")
      list(APPEND bad "${f}: ${line}")
    endif()
  endforeach()
endforeach()
file(GLOB_RECURSE outside ${SRC}/host/* ${SRC}/board/* ${SRC}/sysop/* ${SRC}/call_table/* ${SRC}/main.cpp)
foreach(f ${outside})
  file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"plugin/")
  foreach(line ${includes})
    list(APPEND bad "${f}: ${line}")
  endforeach()
endforeach()
# The entry store sits below the screens and the shell: they read and draw
# its records and hand it the selection, it never calls back into them nor
# reaches for their state.
file(GLOB_RECURSE store_sources ${SRC}/plugin/store/*)
foreach(f ${store_sources})
  file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"plugin/(screens|shell)/")
  foreach(line ${includes})
    list(APPEND bad "${f}: ${line}")
  endforeach()
  file(STRINGS ${f} selections REGEX "CurrentEntry")
  foreach(line ${selections})
    list(APPEND bad "${f}: the shell's selection: ${line}")
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "the call table is not the only way between plug-in and host:\n${bad}")
endif()

find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -C -u ${LIB} OUTPUT_VARIABLE undefined RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
# The sanitizers' own stack bookkeeping (__asan_stack_malloc_N) is no heap use.
string(REGEX REPLACE "[^\n]*__asan_[^\n]*" "" undefined "${undefined}")
string(REGEX MATCHALL "[^\n]*(operator new|operator delete|malloc|calloc|realloc|[^_]free\\b|std::__cxx11::basic_string|std::vector)[^\n]*" heap "${undefined}")
if(heap)
  message(FATAL_ERROR "plug-in library uses dynamic memory:\n${heap}")
endif()
message(STATUS "plug-in boundary holds")
