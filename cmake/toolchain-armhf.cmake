# 32-bit ARM Linux, hard float (Debian armhf, a Raspberry Pi's 32-bit system):
# cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
set(CMAKE_SYSTEM_PROCESSOR arm)
set(QUARVEL_TRIPLET arm-linux-gnueabihf)
set(QUARVEL_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-debian.cmake)
