# The processor this build makes model libraries for, named as the model definitions in Models/
# name it (x86_64, i386). A model's library is built only where its MODEL_PROCESSORS list this
# processor (cmake/Models.cmake). A 32-bit build makes only what a 32-bit host needs and what tests
# it: the model libraries and the test program; benchmarks, tools and fuzz targets are 64-bit only.
#
# The 32-bit build on a 64-bit host: -DCMAKE_TOOLCHAIN_FILE=cmake/i386-linux-gnu.cmake.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|x86|i[3-6]86)$")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(QUENLOR_PROCESSOR i386)
  else()
    set(QUENLOR_PROCESSOR x86_64)
  endif()
else()
  set(QUENLOR_PROCESSOR ${CMAKE_SYSTEM_PROCESSOR})
endif()
message(STATUS "Model libraries for ${QUENLOR_PROCESSOR}")

if(QUENLOR_PROCESSOR STREQUAL "i386")
  if(QUENLOR_FUZZ)
    message(FATAL_ERROR "the fuzz targets are built for x86_64 only")
  endif()
  set(QUENLOR_BENCH OFF)
  set(QUENLOR_TOOLS OFF)
endif()
