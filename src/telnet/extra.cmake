# The telnet listener, built beside quorl so that it finds the door there.
add_executable(quorl-telnetd ${CMAKE_CURRENT_SOURCE_DIR}/src/telnetd_main.cpp)
target_link_libraries(quorl-telnetd PRIVATE quorl_telnet)
