# The telnet listener, built beside quorl so that it finds the door there.
add_executable(quorl-telnetd ${CMAKE_CURRENT_SOURCE_DIR}/src/telnetd_main.cpp)
target_link_libraries(quorl-telnetd PRIVATE quorl_telnet)

# The listener's web front serves the page and its WebSockets through libwebsockets (Debian's
# libwebsockets-dev); the door itself never links it.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LWS REQUIRED IMPORTED_TARGET libwebsockets)
target_link_libraries(quorl_telnet PRIVATE PkgConfig::LWS)
