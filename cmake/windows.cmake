# What the Windows build makes: the tape program and the catalogue tool, the host's services on
# Win32 (pc/host/windows/), the machine, its bridges, the door kit, the application and the door's
# three programs, with the tests that run under wine (scripts/wine-tests).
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
target_link_libraries(quarvel_os PUBLIC ws2_32)
if(GTest_FOUND)
  add_executable(quarvel-windows-child tests/windows/child_program.cpp)
  add_executable(test_windows_host tests/windows/host_services_test.cpp)
  target_link_libraries(test_windows_host PRIVATE quarvel_os GTest::gtest GTest::gtest_main)
  add_dependencies(test_windows_host quarvel-windows-child)
endif()
include(cmake/windows-console.cmake)

# The machine itself, and its own tests: those that run in virtual time and need no host.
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
  add_executable(test_pc ${pc_tests})
  target_link_libraries(test_pc PRIVATE quarvel_pc quarvel_test_line GTest::gtest GTest::gtest_main)
endif()

# The host bridges: every pc/host/**.cpp but the services and what sits in a folder named posix.
file(GLOB_RECURSE HOST_SOURCES CONFIGURE_DEPENDS pc/host/*.cpp)
list(REMOVE_ITEM HOST_SOURCES ${OS_SOURCES})
list(FILTER HOST_SOURCES EXCLUDE REGEX "/posix/")
add_library(quarvel_host STATIC ${HOST_SOURCES})
target_link_libraries(quarvel_host PUBLIC quarvel_pc)
# the telnet codec's engine: libtelnet where scripts/mingw-libs could build it, our own otherwise
include(cmake/telnet.cmake)
quarvel_telnet_engine(quarvel_host)

file(GLOB_RECURSE KIT_SOURCES CONFIGURE_DEPENDS door/*.cpp)
add_library(quarvel_kit STATIC ${KIT_SOURCES})
target_link_libraries(quarvel_kit PUBLIC quarvel_pc)
file(GLOB APP_SOURCES CONFIGURE_DEPENDS app/*.cpp)
list(REMOVE_ITEM APP_SOURCES ${CMAKE_SOURCE_DIR}/app/configuration.cpp ${CMAKE_SOURCE_DIR}/app/catalogue_text.cpp)
add_library(quarvel_app STATIC ${APP_SOURCES})
target_link_libraries(quarvel_app PUBLIC quarvel_app_text quarvel_kit)

# The door's three programs: 64-bit console programs, linked -static (the toolchain file).
set(BUILD_GLUE build/host_main.cpp build/drop_file_handover.cpp)
foreach(prog quarvel quarvel1 quarvel2)
  add_executable(${prog} build/${prog}.cpp ${BUILD_GLUE})
  target_link_libraries(${prog} PRIVATE quarvel_app quarvel_host)
endforeach()

# The programs' host glue on Windows and its tests.
if(GTest_FOUND)
  add_executable(test_windows_programs tests/windows/standard_streams_test.cpp
                 tests/windows/drop_file_handover_test.cpp build/drop_file_handover.cpp)
  target_link_libraries(test_windows_programs PRIVATE quarvel_kit quarvel_host GTest::gtest GTest::gtest_main)
endif()

# The telnet codec's tests, on the engine this build has.
if(GTest_FOUND)
  add_executable(test_telnet_codec tests/pc_host/telnet_codec_test.cpp)
  target_link_libraries(test_telnet_codec PRIVATE quarvel_host GTest::gtest GTest::gtest_main)
endif()

# The serial port on Win32 and its tests, run on cables of pseudo-terminals that
# scripts/wine-com-tests lays between COM ports of a wine prefix (not a test_*.exe: it needs them).
if(GTest_FOUND)
  add_executable(com_port_tests tests/windows/com_device_test.cpp tests/windows/com_line_test.cpp)
  target_link_libraries(com_port_tests PRIVATE quarvel_host GTest::gtest GTest::gtest_main)
endif()

include(cmake/windows-tests.cmake)

# The caller's lines on Win32 and their tests.
include(tests/windows/lines.cmake)
