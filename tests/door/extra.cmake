# The intro's screens as HTML pages of the console's own grid, for `make screenshots`.
add_executable(screen_page ${CMAKE_CURRENT_LIST_DIR}/drivers/screen_page.cpp
                           ${CMAKE_CURRENT_LIST_DIR}/fake_board.cpp
                           ${CMAKE_CURRENT_LIST_DIR}/screen_models.cpp)
target_include_directories(screen_page PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(screen_page PRIVATE QUORL_BUILD_DIR="${CMAKE_BINARY_DIR}"
                                               QUORL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(screen_page PRIVATE quorl_test_support quorl_flow quorl_terminal
                                          quorl_console GTest::gtest)
add_dependencies(screen_page quorl-command pictures)
