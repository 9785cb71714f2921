# The caller's lines on Win32: the shared lines of pc/host/line/ over their Windows connections
# (pc/host/line/windows/), and their tests under wine. Included from cmake/windows.cmake.
file(GLOB quarvel_lines_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/pc/host/line/*.cpp)
list(APPEND quarvel_lines_sources
  ${CMAKE_SOURCE_DIR}/pc/host/line/windows/connection.cpp
  ${CMAKE_SOURCE_DIR}/pc/host/line/windows/board_handover.cpp
  ${CMAKE_SOURCE_DIR}/pc/host/line/windows/terminal_line.cpp
  ${CMAKE_SOURCE_DIR}/pc/host/board_handover.cpp
  ${CMAKE_SOURCE_DIR}/pc/host/cp437.cpp)
add_library(quarvel_lines STATIC ${quarvel_lines_sources})
target_link_libraries(quarvel_lines PUBLIC quarvel_pc quarvel_os)
if(GTest_FOUND)
  add_executable(quarvel-windows-line-peer ${CMAKE_SOURCE_DIR}/tests/windows/line_peer.cpp)
  target_link_libraries(quarvel-windows-line-peer PRIVATE quarvel_lines)
  add_executable(test_windows_lines ${CMAKE_SOURCE_DIR}/tests/windows/lines_test.cpp)
  target_link_libraries(test_windows_lines PRIVATE quarvel_lines GTest::gtest GTest::gtest_main)
  add_dependencies(test_windows_lines quarvel-windows-line-peer)
endif()
