# The sysop's console, the host's stop signals, the real clock and the host parts on Win32
# (pc/host/windows/bridge/ and the host-neutral code they share), and their tests under wine.
if(GTest_FOUND)
  set(quarvel_console_sources
    pc/host/console_keys.cpp pc/host/console_screen.cpp pc/host/cp437.cpp pc/host/signal_notes.cpp
    pc/host/terminal_keys.cpp pc/host/terminal_screen.cpp
    pc/host/windows/bridge/clock.cpp pc/host/windows/bridge/console.cpp
    pc/host/windows/bridge/host_parts.cpp pc/host/windows/bridge/signals.cpp)
  add_executable(test_windows_console tests/windows/console_signals_test.cpp ${quarvel_console_sources})
  target_link_libraries(test_windows_console PRIVATE quarvel_pc GTest::gtest GTest::gtest_main)
endif()
