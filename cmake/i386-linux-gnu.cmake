# Toolchain for the 32-bit x86 (i386) build on a 64-bit Debian host:
#   cmake -S . -B build/i386 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux-gnu.cmake
# The host's g++ compiles with -m32 (g++-multilib) against the i386 packages of Debian's multiarch
# folders (libusb-1.0-0-dev:i386, libplist-dev:i386, libgtest-dev:i386, libgmock-dev:i386). A host
# whose kernel cannot run 32-bit programs runs the tests through qemu-user's qemu-i386.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# Floating point in SSE2 registers, as on x86_64: every double is rounded to 64 bits at each step
# instead of being kept at the x87's 80 bits, so gain codes and timings come out the same on both
# slices. Every 32-bit x86 host this slice is for has SSE2.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)

# Libraries are looked for in the i386 folders (CMAKE_LIBRARY_ARCHITECTURE), and pkg-config reads
# the i386 packages' descriptions only.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# ctest (and the test discovery) start the 32-bit programs through qemu-user's emulator, found on
# the path; -DQUENLOR_I386_EMULATOR=OFF runs them directly on a host whose kernel runs them.
find_program(QUENLOR_I386_EMULATOR qemu-i386)
if(QUENLOR_I386_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUENLOR_I386_EMULATOR})
endif()
