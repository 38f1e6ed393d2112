# The listener's tests read the door's output with the door tests' two terminal models, compare
# it with the console's own grid from the door tests' fake board, and run the real quorl-telnetd
# and quorl.
if(TARGET telnet_tests)
  target_sources(telnet_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../door/screen_models.cpp
                                      ${CMAKE_CURRENT_LIST_DIR}/../door/fake_board.cpp)
  target_link_libraries(telnet_tests PRIVATE quorl_flow quorl_terminal quorl_console)
  add_dependencies(telnet_tests quorl quorl-telnetd quorl-command pictures)
endif()

# The web page in the system's Chromium, driven by puppeteer-core from web/'s lock file; it
# needs the page built into the build folder (make web-page) and is skipped where it cannot run.
find_program(QUORL_NODE node)
if(QUORL_NODE)
  add_test(NAME web_page COMMAND ${QUORL_NODE} ${CMAKE_SOURCE_DIR}/web/tests/page_test.mjs
                                 ${CMAKE_BINARY_DIR})
  set_tests_properties(web_page PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 240)
endif()

# The console's grid after some keys, for the browser test's colour comparison.
add_executable(console_grid ${CMAKE_CURRENT_LIST_DIR}/drivers/console_grid.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/../door/screen_models.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/../door/fake_board.cpp)
target_link_libraries(console_grid PRIVATE quorl_test_support quorl_flow quorl_terminal quorl_console)
target_include_directories(console_grid PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_compile_definitions(console_grid PRIVATE QUORL_BUILD_DIR="${CMAKE_BINARY_DIR}"
                                          QUORL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(console_grid quorl-command pictures)

# The web front against WebSocket clients that set headers and misbehave (Debian's websockets).
add_test(NAME web_front COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/web_front_test.py
                                ${CMAKE_BINARY_DIR})
set_tests_properties(web_front PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
