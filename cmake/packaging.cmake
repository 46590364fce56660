# Installs the programs like any other command-line tools and packages them
# as one Debian .deb: `cmake --install <build>` or `cpack -G DEB` in the build
# tree. Each program and each man page the package carries is one line of
# package_program() or package_man_page() below.

include(GNUInstallDirs)
find_program(GZIP_PROGRAM gzip REQUIRED)

# Gzips SOURCE into OUTPUT at build time, as Debian ships man pages and
# changelogs: -9 for the smallest file, and -n to leave the name and time
# stamp out, so that the archive is byte-identical from one build to the next.
function(gzip_for_package source output)
  get_filename_component(plain ${output} NAME_WLE)
  get_filename_component(dir ${output} DIRECTORY)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${dir}/${plain}
    COMMAND ${GZIP_PROGRAM} -9nf ${dir}/${plain}
    DEPENDS ${source}
    COMMENT "Compressing ${plain}"
    VERBATIM)
endfunction()

# Installs the program TARGET into bin/. An install with --strip, which cpack
# does, strips it as Debian does, dropping the compiler's .comment and .note
# sections as well as the symbols.
function(package_program target)
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(
        COMMAND ${CMAKE_STRIP} --remove-section=.comment --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:${target}>\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
  set_property(GLOBAL APPEND PROPERTY packaged_programs ${target})
endfunction()

# Installs the man page doc/NAME.SECTION gzipped into man/manSECTION/.
function(package_man_page name)
  string(REGEX MATCH "[^.]+$" section ${name})
  set(page ${PROJECT_BINARY_DIR}/doc/${name}.gz)
  gzip_for_package(${PROJECT_SOURCE_DIR}/doc/${name} ${page})
  add_custom_target(man_page_${name} ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  set_property(GLOBAL APPEND PROPERTY packaged_man_pages ${name})
endfunction()

# Installs the file SOURCE (relative to the project) into DIR under the data
# root, share/, as it stands.
function(package_data source dir)
  install(FILES ${PROJECT_SOURCE_DIR}/${source} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/${dir})
  get_filename_component(name ${source} NAME)
  set_property(GLOBAL APPEND PROPERTY packaged_data
               "${PROJECT_SOURCE_DIR}/${source}:${CMAKE_INSTALL_DATAROOTDIR}/${dir}/${name}")
endfunction()

package_program(emulator)
package_program(emulator-watch)
package_man_page(emulator.1)
package_man_page(emulator-watch.1)
# The alerting rules for what emulator-watch -listen serves, and an
# Alertmanager configuration to start from.
package_data(prometheus/emulator-watch.rules.yml emulator/prometheus)
package_data(prometheus/alertmanager.example.yml emulator/prometheus)

# The Debian revision comes from the latest entry of packaging/changelog,
# whose upstream version must be this project's.
set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging)
file(STRINGS ${packaging_dir}/changelog latest_entry LIMIT_COUNT 1)
if(NOT latest_entry MATCHES "^emulator \\(([^-]+)-([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog does not start with an entry: ${latest_entry}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog is at ${CMAKE_MATCH_1}, the project at ${PROJECT_VERSION}")
endif()
set(debian_revision ${CMAKE_MATCH_2})

# The copyright file (in Debian's machine-readable format), the Debian
# changelog and lintian's overrides belong to the package alone: a plain
# install leaves them out.
set(debian_changelog ${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz)
gzip_for_package(${packaging_dir}/changelog ${debian_changelog})
add_custom_target(debian_changelog ALL DEPENDS ${debian_changelog})
install(FILES ${packaging_dir}/copyright ${debian_changelog}
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${packaging_dir}/lintian-overrides RENAME emulator
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        COMPONENT debian EXCLUDE_FROM_ALL)

# emulator-watch as a service: its systemd unit and the conffile of its
# options, for the package alone, since they name the paths the package
# installs to. Installed, not enabled nor started: the watcher needs a NATS
# server that the administrator names in /etc/default/emulator-watch first.
install(FILES ${packaging_dir}/emulator-watch.service DESTINATION /lib/systemd/system
        COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${packaging_dir}/emulator-watch.default RENAME emulator-watch
        DESTINATION /etc/default COMPONENT debian EXCLUDE_FROM_ALL)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${packaging_dir}/conffiles)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME emulator)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${debian_revision})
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
# Depends comes from the shared libraries the binaries actually link.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS nats-server)
set(CPACK_STRIP_FILES ON)
# One package of everything: the default component and the Debian files.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL Unspecified debian)
include(CPack)

if(BUILD_TESTING AND EMULATOR_INTEGRATION_TESTS)
  find_program(NATS_SERVER_PROGRAM nats-server REQUIRED)
  set(packaging_tests ${PROJECT_SOURCE_DIR}/tests/packaging)
  # Every packaging test installs from the same build tree (cpack through its
  # own install step), and every install rewrites install_manifest.txt there.
  set(one_at_a_time RESOURCE_LOCK emulator_build_tree)

  add_test(NAME packaging.install
           COMMAND bash ${packaging_tests}/install_test.sh ${PROJECT_BINARY_DIR})
  add_test(NAME packaging.manpage_log_lines
           COMMAND bash ${packaging_tests}/manpage_log_lines_test.sh ${PROJECT_BINARY_DIR}
                   ${NATS_SERVER_PROGRAM})
  add_test(NAME packaging.watch_install
           COMMAND bash ${packaging_tests}/watch_install_test.sh ${PROJECT_BINARY_DIR})
  set_tests_properties(packaging.install packaging.manpage_log_lines packaging.watch_install
                       PROPERTIES ${one_at_a_time} TIMEOUT 120)

  # The package is made from a hardened build only: a sanitized build's
  # binaries are checked by the install tests above alone.
  if(EMULATOR_HARDENED)
    get_property(programs GLOBAL PROPERTY packaged_programs)
    get_property(man_pages GLOBAL PROPERTY packaged_man_pages)
    set(package_contents)
    foreach(program IN LISTS programs)
      list(APPEND package_contents --program $<TARGET_FILE_NAME:${program}>)
    endforeach()
    foreach(page IN LISTS man_pages)
      list(APPEND package_contents --man-page ${PROJECT_SOURCE_DIR}/doc/${page})
    endforeach()
    get_property(data_files GLOBAL PROPERTY packaged_data)
    foreach(data IN LISTS data_files)
      list(APPEND package_contents --data ${data})
    endforeach()
    add_test(NAME packaging.deb
             COMMAND bash ${packaging_tests}/deb_test.sh ${PROJECT_BINARY_DIR} ${packaging_dir}
                     ${package_contents})
    add_test(NAME packaging.lintian
             COMMAND bash ${packaging_tests}/lintian_test.sh ${PROJECT_BINARY_DIR})
    find_program(SYSTEMD_ANALYZE systemd-analyze REQUIRED)
    add_test(NAME packaging.service
             COMMAND bash ${packaging_tests}/service_test.sh ${PROJECT_BINARY_DIR}
                     ${SYSTEMD_ANALYZE} ${NATS_SERVER_PROGRAM})
    set_tests_properties(packaging.deb packaging.service PROPERTIES ${one_at_a_time} TIMEOUT 120)
    # Its run under the unit's /proc takes root.
    set_tests_properties(packaging.service PROPERTIES SKIP_RETURN_CODE 77)
    # lintian reads every file of the package with many checks; on a busy
    # machine that alone has taken more than a minute.
    set_tests_properties(packaging.lintian PROPERTIES ${one_at_a_time} TIMEOUT 300)
  endif()
endif()
