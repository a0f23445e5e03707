// Levelled diagnostics, silent unless the environment variable QUENLOR_LOG names a level: messages
// of that level and below go to standard error (QUENLOR_LOG=5 shows everything the driver logs).
#pragma once

#include <cstdarg>

namespace platform {

enum LogLevel : unsigned {
    kLogError = 1,
    kLogCalibration = 2,
    kLogWarning = 3,
    kLogInfo = 4,
    kLogScanTask = 5,
};

bool LogEnabled(unsigned level);
void Log(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogV(unsigned level, const char* format, va_list args);
// Tests set the level directly instead of through the environment; a negative level reads it again.
void SetLogLevel(int level);

}  // namespace platform
