# Shared by the cross toolchain files: a Debian multiarch host with the target's -dev packages
# installed beside the native ones (dpkg --add-architecture; scripts/bootstrap-cross installs
# them). QUARVEL_TRIPLET and QUARVEL_QEMU are set by the including file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${QUARVEL_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUARVEL_TRIPLET}-g++)
# find_package and find_library look in /usr/lib/<triplet> first
set(CMAKE_LIBRARY_ARCHITECTURE ${QUARVEL_TRIPLET})
# pkg-config reads only the target's .pc files
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${QUARVEL_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
# ctest runs every test program, and try_run every probe, under the user-mode emulator. The
# programs the tests start in turn run through the kernel's binfmt_misc entry for the emulator.
find_program(QUARVEL_QEMU_PROGRAM ${QUARVEL_QEMU} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${QUARVEL_QEMU_PROGRAM})
