/*
 * Filters messages by a level read from the environment on first use and then kept in an atomic.
 * Log packs its arguments for LogV, which formats into a fixed buffer and writes one line to
 * standard error. SetLogLevel replaces the kept level or clears it.
 */
#include "Log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

constexpr int kUnread = -1;
std::atomic<int> g_level{kUnread};

int LevelFromEnvironment()
{
    const char* text = std::getenv("QUENLOR_LOG");
    if (!text || !*text)
        return 0;
    char* end = nullptr;
    long level = std::strtol(text, &end, 10);
    // Overflow needs no errno test: strtol saturates at LONG_MAX, which the clamp below turns into
    // 9.
    if (*end != '\0' || level < 0)
        return 0;
    return level > 9 ? 9 : static_cast<int>(level);
}

int CurrentLevel()
{
    int level = g_level.load(std::memory_order_relaxed);
    if (level == kUnread) {
        level = LevelFromEnvironment();
        g_level.store(level, std::memory_order_relaxed);
    }
    return level;
}

}  // namespace

bool LogEnabled(unsigned level) { return static_cast<int>(level) <= CurrentLevel(); }

void LogV(unsigned level, const char* format, va_list args)
{
    if (!LogEnabled(level))
        return;
    char line[1024];
    int length = std::vsnprintf(line, sizeof line, format, args);
    if (length < 0)
        return;
    // vsnprintf returns the length the whole text needs, so a 2000-character message is cut to the
    // 1023 that fit.
    size_t end = std::min(static_cast<size_t>(length), sizeof line - 1);
    while (end > 0 && line[end - 1] == '\n')
        --end;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "quenlor[%u] %.*s\n", level, static_cast<int>(end), line);
}

void Log(unsigned level, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    LogV(level, format, args);
    va_end(args);
}

void SetLogLevel(int level) { g_level.store(level < 0 ? kUnread : level, std::memory_order_relaxed); }

}  // namespace platform
