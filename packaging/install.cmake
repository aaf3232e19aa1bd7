# What `cmake --install` puts where (GNUInstallDirs, under CMAKE_INSTALL_PREFIX
# and DESTDIR): the zelto command and its fetch helper, the sample board as
# the template that a new board is copied from, the man page, the README
# with its screenshots and the door recipes and the sharing guide, the
# systemd units that serve the board over telnet, and the timers that sync
# and check it.

# Unit and sysusers directories, relative to the prefix unless absolute: the
# defaults are in systemd's search path for /usr and for /usr/local alike.
set(ZELTO_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING "Where the systemd units are installed")
set(ZELTO_SYSUSERS_DIR "lib/sysusers.d" CACHE STRING "Where the sysusers.d file for the zelto user is installed")

if(ZELTO_SANITIZE)
  install(CODE [[message(FATAL_ERROR "This is a sanitizer build: install a release build of zelto instead")]])
endif()

install(TARGETS zelto RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The fetch helper zelto sync runs (libcurl and libzip live there, not in
# zelto), where git keeps its git-remote-https: not on the PATH.
install(TARGETS zelto-fetch RUNTIME DESTINATION ${ZELTO_HELPER_DIR})

# The sample board without the script that draws it.
set(ZELTO_BOARD_TEMPLATE_DIR "${CMAKE_INSTALL_DATADIR}/zelto/board")
install(FILES
  board/zelto.ini board/zelto.dat
  board/list.ans board/listhelp.ans board/listinfo.ans board/zeltodd.ans board/zeltoed.ans
  DESTINATION ${ZELTO_BOARD_TEMPLATE_DIR})

# The man page and the units name the installed command, board template and
# documents by full path; the man page carries the project version.
set(ZELTO_INSTALLED_BINARY "${CMAKE_INSTALL_FULL_BINDIR}/zelto")
set(ZELTO_INSTALLED_TEMPLATE "${CMAKE_INSTALL_FULL_DATADIR}/zelto/board")
set(ZELTO_INSTALLED_HELPER "${ZELTO_HELPER_FULL_DIR}/zelto-fetch")
# A package that compresses the documents (debhelper does) gives the ending
# they get, so that the man page names them as they are installed.
set(ZELTO_DOC_SUFFIX "" CACHE STRING "Ending the packaging adds to the installed README.md and doors.md, such as .gz")
configure_file(docs/zelto.1.in zelto.1 @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zelto.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES docs/development.md docs/doors.md docs/internals.md docs/sharing.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
# The README's pictures, where its links find them.
install(FILES docs/screenshots/list.png docs/screenshots/detail.png docs/screenshots/add.png
        docs/screenshots/signoff.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs/screenshots)

configure_file(packaging/systemd/zelto.socket zelto.socket COPYONLY)
configure_file(packaging/systemd/zelto@.service.in zelto@.service @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zelto.socket ${CMAKE_CURRENT_BINARY_DIR}/zelto@.service
        DESTINATION ${ZELTO_SYSTEMD_UNIT_DIR})
# The sysop's timers: following the lists in zelto.sources daily, and
# checking which boards answer nightly, each a oneshot service and its timer.
foreach(job sync check)
  configure_file(packaging/systemd/zelto-${job}.service.in zelto-${job}.service @ONLY)
  configure_file(packaging/systemd/zelto-${job}.timer zelto-${job}.timer COPYONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/zelto-${job}.service ${CMAKE_CURRENT_BINARY_DIR}/zelto-${job}.timer
          DESTINATION ${ZELTO_SYSTEMD_UNIT_DIR})
endforeach()
install(FILES packaging/systemd/sysusers.conf DESTINATION ${ZELTO_SYSUSERS_DIR} RENAME zelto.conf)
