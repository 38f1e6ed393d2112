# The SSH front's end-to-end tests run the real quorl-telnetd with the listener tests' fixture,
# and compare its screens with the console's own grid from the door tests' fake board. They call
# it with OpenSSH's client and PuTTY's plink, and skip where those are missing.
if(TARGET ssh_tests)
  target_sources(ssh_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../telnet/listener_fixture.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/../door/screen_models.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/../door/fake_board.cpp)
  target_link_libraries(ssh_tests PRIVATE quorl_flow quorl_terminal quorl_console)
  add_dependencies(ssh_tests quorl quorl-telnetd quorl-command pictures)
endif()
