# The listener's tests read the door's output with the door tests' two terminal models, and run
# the real quorl-telnetd and quorl.
if(TARGET telnet_tests)
  target_sources(telnet_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../door/screen_models.cpp)
  target_link_libraries(telnet_tests PRIVATE quorl_terminal quorl_console)
  add_dependencies(telnet_tests quorl quorl-telnetd quorl-command pictures)
endif()
