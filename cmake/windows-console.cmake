# The tests of the sysop's console, the host's stop signals and the real clock on Win32
# (pc/host/windows/bridge/, in quarvel_host), under wine. The console's own need a terminal:
# scripts/wine-tests runs a test_*_terminal program in a tmux window and types the keys it asks for.
if(GTest_FOUND)
  add_executable(test_windows_console tests/windows/console_signals_test.cpp)
  target_link_libraries(test_windows_console PRIVATE quarvel_host GTest::gtest GTest::gtest_main)
  add_executable(test_windows_console_terminal tests/windows/console_terminal_test.cpp)
  target_link_libraries(test_windows_console_terminal PRIVATE quarvel_host GTest::gtest GTest::gtest_main)
endif()
