# Installs the emulator like any other command-line tool and packages it as a
# Debian .deb: `cmake --install <build>` or `cpack -G DEB` in the build tree.

include(GNUInstallDirs)

# Debian ships man pages gzipped; -n leaves the name and time stamp out of the
# archive, so the page is byte-identical from one build to the next.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(EMULATOR_MAN_SOURCE ${PROJECT_SOURCE_DIR}/doc/emulator.1)
set(EMULATOR_MAN_PAGE ${PROJECT_BINARY_DIR}/doc/emulator.1)
add_custom_command(
  OUTPUT ${EMULATOR_MAN_PAGE}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${EMULATOR_MAN_SOURCE} ${EMULATOR_MAN_PAGE}
  COMMAND ${GZIP_PROGRAM} -9nf ${EMULATOR_MAN_PAGE}
  DEPENDS ${EMULATOR_MAN_SOURCE}
  COMMENT "Compressing the emulator(1) man page"
  VERBATIM)
add_custom_target(emulator_man_page ALL DEPENDS ${EMULATOR_MAN_PAGE}.gz)

set(WATCH_MAN_SOURCE ${PROJECT_SOURCE_DIR}/doc/emulator-watch.1)
set(WATCH_MAN_PAGE ${PROJECT_BINARY_DIR}/doc/emulator-watch.1)
add_custom_command(
  OUTPUT ${WATCH_MAN_PAGE}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${WATCH_MAN_SOURCE} ${WATCH_MAN_PAGE}
  COMMAND ${GZIP_PROGRAM} -9nf ${WATCH_MAN_PAGE}
  DEPENDS ${WATCH_MAN_SOURCE}
  COMMENT "Compressing the emulator-watch(1) man page"
  VERBATIM)
add_custom_target(watch_man_page ALL DEPENDS ${WATCH_MAN_PAGE}.gz)

install(TARGETS emulator emulator-watch RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${EMULATOR_MAN_PAGE}.gz ${WATCH_MAN_PAGE}.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME emulator)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "maintainers <maintainers@users.noreply.c-seed-19ed6637.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "emulated telephony node fleet publishing health metrics to NATS")
set(CPACK_PACKAGE_DESCRIPTION
    "The emulator pretends to be three telephony switching nodes and publishes
one JSON health record per node to a NATS server at a fixed period, on the
subjects korvo.metrics.<node>. Named scenarios add faults (overload, low idle
CPU, failing calls, a node down, a node falling silent, random faults) so
that monitoring can be exercised without real switching nodes. emulator-watch
is the consumer's side: it checks every record against the wire contract,
shows the conditions a monitor should raise per node, and judges a window of
the stream against a scenario.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends comes from the shared libraries the binary actually links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS nats-server)
set(CPACK_STRIP_FILES ON)
include(CPack)

if(BUILD_TESTING)
  find_program(NATS_SERVER_PROGRAM nats-server REQUIRED)
  set(packaging_tests ${PROJECT_SOURCE_DIR}/tests/packaging)
  add_test(NAME packaging.install
           COMMAND bash ${packaging_tests}/install_test.sh ${PROJECT_BINARY_DIR})
  add_test(NAME packaging.manpage_log_lines
           COMMAND bash ${packaging_tests}/manpage_log_lines_test.sh ${PROJECT_BINARY_DIR}
                   ${NATS_SERVER_PROGRAM})
  add_test(NAME packaging.watch_install
           COMMAND bash ${packaging_tests}/watch_install_test.sh ${PROJECT_BINARY_DIR})
  add_test(NAME packaging.deb
           COMMAND bash ${packaging_tests}/deb_test.sh ${PROJECT_BINARY_DIR}
                   ${EMULATOR_MAN_SOURCE})
  # Each test installs from the same build tree (cpack through its own
  # install step), and every install rewrites install_manifest.txt there.
  set_tests_properties(packaging.install packaging.manpage_log_lines packaging.deb
                       packaging.watch_install
                       PROPERTIES RESOURCE_LOCK emulator_build_tree TIMEOUT 120)
endif()
