// The way a death test runs its statement in a child process, the same for every death test.
//
// Natively the child re-executes the test program ("threadsafe"): it starts clean whatever threads
// the test process holds. A test program that runs under a user-mode emulator (the 32-bit build
// under qemu-i386 on a 64-bit kernel that cannot run 32-bit code) cannot re-execute itself: the
// kernel refuses the program and the emulator does not step in. There the child is a fork of the
// test process ("fast"), which is sound because ctest runs each test in a process of its own, so
// no other thread exists when the death test forks.
#pragma once

#include <gtest/gtest.h>

inline void UseDeathTestStyle()
{
#if defined(QUENLOR_TESTS_EMULATED)
    GTEST_FLAG_SET(death_test_style, "fast");
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
}
