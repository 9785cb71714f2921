# Cross-building for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix: the
# posix thread model, which std::thread needs). The programs link -static, so they import only
# the system's own DLLs (KERNEL32, ADVAPI32, msvcrt and the like) and none has to ship with them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(quarvel_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${quarvel_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${quarvel_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${quarvel_mingw}-windres)
set(CMAKE_AR ${quarvel_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${quarvel_mingw}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${quarvel_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# A check that runs what it compiled (try_run) needs somewhere to run it; without one CMake 3.25
# crashes. wine runs it.
find_program(QUARVEL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QUARVEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUARVEL_WINE})
endif()

# The libraries built from Debian's sources (scripts/mingw-libs), each in a folder of its own:
# found there and through their pkg-config files, never the build machine's.
set(QUARVEL_MINGW_PREFIXES "" CACHE STRING "Folders of the libraries built for mingw-w64")
# a check's own project reads this file again, and must not lose them
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES QUARVEL_MINGW_PREFIXES)
list(APPEND CMAKE_FIND_ROOT_PATH ${QUARVEL_MINGW_PREFIXES})
set(quarvel_pkg_config_dirs /usr/${quarvel_mingw}/lib/pkgconfig)
foreach(prefix IN LISTS QUARVEL_MINGW_PREFIXES)
  list(APPEND quarvel_pkg_config_dirs ${prefix}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" quarvel_pkg_config_dirs "${quarvel_pkg_config_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${quarvel_pkg_config_dirs}")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
