# Cross build for 64-bit ARM (a Raspberry Pi 3, 4 or 5 running a 64-bit system) with Debian's
# g++-aarch64-linux-gnu. The tests run under qemu-user: CTest and the end-to-end harness start
# every program through CMAKE_CROSSCOMPILING_EMULATOR, so no binfmt registration is needed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Every program of the cross build, tests included, is linked statically (VEXA_STATIC_PROGRAMS,
# and VEXA_STATIC_TESTS in the arm64 preset), so the emulator needs
# no -L prefix: with one, qemu would show the tests the prefix's files in place of the real
# root directory's, and the path tests would look at the wrong tree.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64)
