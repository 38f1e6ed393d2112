# The program as it is installed and packaged: `cmake --install` puts the programs, the pictures,
# the web page, the manual pages and the systemd units under the prefix; `cpack -G DEB` makes the
# Debian package of the same, with the quorl user and /var/lib/quorl made by its postinst.
include(GNUInstallDirs)

# Every program names the project's version.
add_compile_definitions(QUORL_VERSION="${PROJECT_VERSION}")

set(QUORL_DATA_DIR ${CMAKE_INSTALL_DATADIR}/quorl)
set(QUORL_UNIT_DIR lib/systemd/system)
set(packaging ${CMAKE_CURRENT_SOURCE_DIR}/packaging)

install(TARGETS quorl quorl-command quorl-telnetd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The pictures as a door's folder takes them (partN.dat), and their editable sources; the door
# finds them in share/quorl beside its bin/.
install(FILES ${picture_outputs} DESTINATION ${QUORL_DATA_DIR})
foreach(n 1 2 3 4)
  install(FILES art/part${n}.ans DESTINATION ${QUORL_DATA_DIR})
endforeach()
install(FILES art/README.md DESTINATION ${QUORL_DATA_DIR} RENAME PICTURES.md)

# The web page, as scripts/build-web.sh puts it together in the build folder, where it has.
install(DIRECTORY ${CMAKE_BINARY_DIR}/web/ DESTINATION ${QUORL_DATA_DIR}/web OPTIONAL)

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${packaging}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${packaging}/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME quorl)

# Files that name where they are installed are made at install time, when the prefix is known
# (cpack installs under its own prefix): the manual pages and the changelog gzipped as Debian
# wants them, the units with the programs' real path.
install(CODE "
  set(bindir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(QUORL_VERSION \"${PROJECT_VERSION}\")
  set(QUORL_BINDIR \"\${bindir}\")
  set(QUORL_DATADIR \"\${CMAKE_INSTALL_PREFIX}/${QUORL_DATA_DIR}\")
  set(QUORL_UNITDIR \"\${CMAKE_INSTALL_PREFIX}/${QUORL_UNIT_DIR}\")
  # A folder of this install's own: installs of one build to different places may run at once.
  string(SHA1 tag \"\${root}\")
  set(work \"${CMAKE_CURRENT_BINARY_DIR}/packaging/install-\${tag}\")
  file(MAKE_DIRECTORY \"\${work}\")
  foreach(page man1/quorl.1 man1/quorl-command.1 man8/quorl-telnetd.8)
    get_filename_component(name \${page} NAME)
    get_filename_component(section \${page} DIRECTORY)
    configure_file(\"${packaging}/man/\${name}\" \"\${work}/\${name}\" @ONLY)
    file(MAKE_DIRECTORY \"\${root}/${CMAKE_INSTALL_MANDIR}/\${section}\")
    execute_process(COMMAND gzip -9n -c \"\${work}/\${name}\"
                    OUTPUT_FILE \"\${root}/${CMAKE_INSTALL_MANDIR}/\${page}.gz\"
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR \"cannot gzip \${name}\")
    endif()
    message(STATUS \"Installing: \${root}/${CMAKE_INSTALL_MANDIR}/\${page}.gz\")
  endforeach()
  configure_file(\"${packaging}/debian/changelog\" \"\${work}/changelog\" @ONLY)
  file(MAKE_DIRECTORY \"\${root}/${CMAKE_INSTALL_DOCDIR}\")
  execute_process(COMMAND gzip -9n -c \"\${work}/changelog\"
                  OUTPUT_FILE \"\${root}/${CMAKE_INSTALL_DOCDIR}/changelog.gz\")
  file(MAKE_DIRECTORY \"\${root}/${QUORL_UNIT_DIR}\")
  file(STRINGS \"${packaging}/systemd/hardening.conf\" lines REGEX \"^[^#]\")
  string(JOIN \"\\n\" QUORL_HARDENING \${lines})
  foreach(unit quorl-telnetd.service quorl-telnetd@.service)
    configure_file(\"${packaging}/systemd/\${unit}.in\" \"\${root}/${QUORL_UNIT_DIR}/\${unit}\" @ONLY)
    message(STATUS \"Installing: \${root}/${QUORL_UNIT_DIR}/\${unit}\")
  endforeach()
  file(REMOVE_RECURSE \"\${work}\")
")
install(FILES ${packaging}/systemd/quorl-telnetd.socket DESTINATION ${QUORL_UNIT_DIR})

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorl)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR QuOrL)
set(CPACK_PACKAGE_CONTACT "QuOrL <sysop@quorl.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "interactive intro of the QuOrL ANSI art group, as a BBS door")
# The synopsis is the summary above; these are the lines of the long description.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A PC text-mode program (80x25 colour text, code page 437) that shows the
group's pictures, pages about the group and a membership form: on a terminal,
as a door for bulletin boards (DOOR32.SYS, DOOR.SYS, DORINFOn.DEF,
BBSDEV.DRP), or for telnet callers through quorl-telnetd and its systemd units.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libssh-4")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${packaging}/debian/postinst ${packaging}/debian/prerm ${packaging}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
