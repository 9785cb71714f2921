# What the Windows build makes so far: the tape program and the catalogue tool, which need no
# machine, the host's services on Win32 (pc/host/windows/), the machine itself, and their tests,
# run under wine. The door's three programs wait for the machine's bridges on Win32.
# The programs link -static: every library found is the static one (libz.a, not the import
# library of zlib1.dll). The platform's own settings come after the toolchain's, hence here.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
pkg_check_modules(ARCHIVE REQUIRED IMPORTED_TARGET libarchive)
# 64-bit offsets in every stat, seek and off_t, as on the other hosts: a volume may pass 2 GB.
# localtime_r and the like, as the tools use them on POSIX
add_compile_definitions(_FILE_OFFSET_BITS=64 _POSIX_THREAD_SAFE_FUNCTIONS WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)

# the host's services on Win32: the waiter, host files and host children
file(GLOB OS_SOURCES CONFIGURE_DEPENDS pc/host/windows/*.cpp)
add_library(quarvel_os STATIC ${OS_SOURCES})
add_library(quarvel_dos_path STATIC pc/dos_path.cpp)
target_link_libraries(quarvel_dos_path PUBLIC quarvel_os)
add_library(quarvel_app_text STATIC app/configuration.cpp app/catalogue_text.cpp)
add_subdirectory(tools)

enable_testing()
find_package(GTest)
if(GTest_FOUND AND TARGET quarvel_tools)
  include(GoogleTest)
  file(GLOB quarvel_tools_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/tools/*_test.cpp)
  # the door's reading of an index needs the machine
  list(REMOVE_ITEM quarvel_tools_tests ${CMAKE_SOURCE_DIR}/tests/tools/catalog_door_test.cpp)
  add_executable(test_tools ${quarvel_tools_tests})
  target_link_libraries(test_tools PRIVATE quarvel_tools_check GTest::gtest GTest::gtest_main)
  target_include_directories(test_tools PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  add_dependencies(test_tools quarvel-tape quarvel-catalog)
endif()

# The host's services on Win32 and their tests, with a real child program of their own.
target_link_libraries(quarvel_os PUBLIC ws2_32 winmm)
if(GTest_FOUND)
  add_executable(quarvel-windows-child tests/windows/child_program.cpp)
  add_executable(test_windows_host tests/windows/host_services_test.cpp)
  target_link_libraries(test_windows_host PRIVATE quarvel_os GTest::gtest GTest::gtest_main)
  add_dependencies(test_windows_host quarvel-windows-child)
endif()

# The machine itself, and its own tests: those that run in virtual time and need no host. The
# DOS file tests make their trees with POSIX calls (mkdtemp, fork, rm) and stay the Linux build's.
find_package(Threads REQUIRED)
file(GLOB PC_SOURCES CONFIGURE_DEPENDS pc/*.cpp)
list(REMOVE_ITEM PC_SOURCES ${CMAKE_SOURCE_DIR}/pc/dos_path.cpp)
add_library(quarvel_pc STATIC ${PC_SOURCES})
target_link_libraries(quarvel_pc PUBLIC quarvel_dos_path Threads::Threads)
if(GTest_FOUND)
  add_library(quarvel_test_line STATIC tests/support/test_line.cpp)
  target_include_directories(quarvel_test_line PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(quarvel_test_line PUBLIC quarvel_pc)
  file(GLOB pc_tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/pc/*.cpp)
  foreach(posix_only dos_files_test dos_path_test dos_text_file_test)
    list(REMOVE_ITEM pc_tests ${CMAKE_SOURCE_DIR}/tests/pc/${posix_only}.cpp)
  endforeach()
  add_executable(test_pc ${pc_tests})
  target_link_libraries(test_pc PRIVATE quarvel_pc quarvel_test_line GTest::gtest GTest::gtest_main)
endif()

# The caller's lines on Win32 and their tests.
include(tests/windows/lines.cmake)
