# The Windows build's tests that run in virtual time and need no host: the machine's DOS file tests
# and the door's scenario folders, one program per folder as on Linux, run under wine by
# scripts/wine-tests. Included at the end of cmake/windows.cmake, where the layers they link are
# defined; a folder whose layers this build does not make yet is left out.
if(NOT GTest_FOUND)
  return()
endif()
# the caller's screen of the scenario tests (scripts/mingw-libs builds it)
pkg_check_modules(VTERM IMPORTED_TARGET vterm)

# The other nodes of a board, as the DOS file tests and the call log's start them: this program,
# beside the tests (tests/support/other_node.h).
add_executable(quarvel-test-node tests/support/windows/node_program.cpp)
target_include_directories(quarvel-test-node PRIVATE ${CMAKE_SOURCE_DIR}/tests)
target_link_libraries(quarvel-test-node PRIVATE quarvel_pc shell32)
target_sources(test_pc PRIVATE tests/support/windows/other_node.cpp)
target_include_directories(test_pc PRIVATE ${CMAKE_SOURCE_DIR}/tests)
add_dependencies(test_pc quarvel-test-node)

# The door's scenario folders: those that need only the door on the machine, then those that link
# the host's bridges as well, once this build has all of them (cmake/windows.cmake names what it
# still lacks).
function(quarvel_windows_test_folder folder libs)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp)
  add_executable(test_${folder} ${sources})
  target_link_libraries(test_${folder} PRIVATE ${libs} quarvel_test_line GTest::gtest GTest::gtest_main
                        PkgConfig::VTERM)
  target_include_directories(test_${folder} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
endfunction()
if(TARGET quarvel_app AND TARGET PkgConfig::VTERM)
  foreach(folder door_io door_serial door_console)
    quarvel_windows_test_folder(${folder} quarvel_app)
  endforeach()
  # the tests' child program, where a shell script is no program (tests/support/shell_child.h)
  add_executable(quarvel-test-shell tests/support/windows/shell_program.cpp)
  target_link_libraries(quarvel-test-shell PRIVATE shell32)
  add_dependencies(test_door_io quarvel-test-shell)
  add_dependencies(test_door_console quarvel-test-shell)
endif()
if(TARGET quarvel_app AND TARGET PkgConfig::VTERM AND TARGET quarvel_host)
  foreach(folder door_call app)
    quarvel_windows_test_folder(${folder} "quarvel_app;quarvel_host")
  endforeach()
  target_sources(test_app PRIVATE tests/support/windows/other_node.cpp)
  add_dependencies(test_app quarvel-test-node)
endif()

# What scripts/wine-tests leaves out, by name, with the reason.
include(${CMAKE_SOURCE_DIR}/tests/windows/wine_excluded.cmake)
