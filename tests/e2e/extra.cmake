# The console demo: a small program on the real terminal host, driven in tmux by the glyph and
# restore tests and by scripts/bench-idle.sh.
add_executable(console_demo ${CMAKE_CURRENT_LIST_DIR}/drivers/console_demo.cpp)
target_include_directories(console_demo PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(console_demo PRIVATE quorl_terminal quorl_console)
if(TARGET e2e_tests)
  add_dependencies(e2e_tests console_demo)
  target_include_directories(e2e_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(e2e_tests PRIVATE QUORL_CONSOLE_DEMO="$<TARGET_FILE:console_demo>")
endif()
