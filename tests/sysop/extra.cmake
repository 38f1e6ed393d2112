# The delivery tests run the real quorl-telnetd and quorl on a folder of records.
if(TARGET sysop_tests)
  target_sources(sysop_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../telnet/listener_fixture.cpp)
  add_dependencies(sysop_tests quorl quorl-telnetd)
endif()
