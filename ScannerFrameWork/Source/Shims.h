// Small services the driver takes from the system around it: the support folder for shading and
// map files, diagnostics, and a byte fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Preference domain and key that name the support folder.
inline constexpr const char kSupportDomain[] = "com.qeunlor.kvt.adfscanner";
inline constexpr const char kSupportPathKey[] = "supportPath";

// The support folder with a final "/" in buffer (length bytes with the terminating zero), or an
// empty text when there is none: no preference, or a path that does not fit with its "/". Callers
// append a file name and skip file storage when the text is empty. Returns buffer.
char* getSupportPath(char* buffer, unsigned length);

// Opens a file of the support folder for reading: without waiting (a FIFO or a device named like
// one of the driver's files would block the open, or every read, for ever) and only when it is a
// regular file. The descriptor (close-on-exec, reads blocking again), or -1 with errno set
// (EINVAL for what is not a regular file).
int OpenRegularFile(const char* path);

// Driver diagnostics: 2 calibration trace, 4 information, 5 scan task. Silent by default; the
// platform log switches them on.
void LogToConsole(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Called with every block written to the chip's SRAM; a diagnostic hook that keeps nothing.
void DumpSramData(uint16_t address, const unsigned char* data, unsigned length);

// Byte fill taking a byte value and an unsigned count (used by the tone-map code).
void* memset(void* buffer, unsigned char value, unsigned count);
