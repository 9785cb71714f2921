# The tests of the caller's lines on Win32 (the shared lines of pc/host/line/ over their Windows
# connections in pc/host/line/windows/), run under wine: a test program, a small door on pipes
# that it starts, and the stdio line on a console. Included from cmake/windows.cmake once quarvel_host is defined. The lines speak
# telnet through the telnet codec: until the host bridges have it, the tests are not built.
list(FIND HOST_SOURCES ${CMAKE_SOURCE_DIR}/pc/host/line/telnet_codec.cpp quarvel_lines_codec)
if(GTest_FOUND AND quarvel_lines_codec GREATER_EQUAL 0)
  add_executable(quarvel-windows-line-peer ${CMAKE_SOURCE_DIR}/tests/windows/line_peer.cpp)
  target_link_libraries(quarvel-windows-line-peer PRIVATE quarvel_host)
  add_executable(test_windows_lines ${CMAKE_SOURCE_DIR}/tests/windows/lines_test.cpp)
  target_link_libraries(test_windows_lines PRIVATE quarvel_host GTest::gtest GTest::gtest_main)
  add_dependencies(test_windows_lines quarvel-windows-line-peer)
  # the stdio line on a console: scripts/wine-tests runs it in a terminal
  add_executable(test_windows_lines_terminal ${CMAKE_SOURCE_DIR}/tests/windows/lines_terminal_test.cpp)
  target_link_libraries(test_windows_lines_terminal PRIVATE quarvel_host GTest::gtest GTest::gtest_main)
elseif(GTest_FOUND)
  message(STATUS "The line tests wait for the telnet protocol in the host bridges")
endif()
