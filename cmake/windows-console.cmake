# The tests of the sysop's console, the host's stop signals and the real clock on Win32
# (pc/host/windows/bridge/, in quarvel_host), under wine.
if(GTest_FOUND)
  add_executable(test_windows_console tests/windows/console_signals_test.cpp)
  target_link_libraries(test_windows_console PRIVATE quarvel_host GTest::gtest GTest::gtest_main)
endif()
