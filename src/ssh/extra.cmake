# The SSH front speaks SSH through libssh (Debian's libssh-dev); only the listener links it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
target_link_libraries(quorl_ssh PRIVATE PkgConfig::LIBSSH)
