# Checks that the plug-in's sources include only the host call table header,
# their own headers and the standard library, that the entry store includes
# nothing of the screens, and that the built library asks for no heap memory.
file(GLOB_RECURSE sources ${SRC}/shell/* ${SRC}/settings/* ${SRC}/store/* ${SRC}/screens/*)
set(bad "")
foreach(f ${sources})
  file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line ${includes})
    if(line MATCHES "\"(host|board|sysop|tests|test_host)/" OR line MATCHES "\\.\\./")
      list(APPEND bad "${f}: ${line}")
    endif()
  endforeach()
endforeach()
# The entry store sits below the screens: they read and draw its records, it
# never calls back into them.
file(GLOB_RECURSE store_sources ${SRC}/store/*)
foreach(f ${store_sources})
  file(STRINGS ${f} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"screens/")
  foreach(line ${includes})
    list(APPEND bad "${f}: ${line}")
  endforeach()
endforeach()
if(bad)
  message(FATAL_ERROR "plug-in reaches outside its own modules:\n${bad}")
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
