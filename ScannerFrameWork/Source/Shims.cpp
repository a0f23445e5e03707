/*
 * Puts the driver's needs onto the preference store, the POSIX file calls and the platform log.
 * The functions keep no state of their own and can be called in any order. Failure shows only in
 * what the file helpers hand back: an empty text from the folder lookup, or -1 with errno from the
 * open.
 */
#include "Shims.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <string>

#include "Log.h"
#include "Preferences.h"

char* getSupportPath(char* buffer, unsigned length)
{
    if (!buffer || length == 0)
        return buffer;
    buffer[0] = '\0';
    std::optional<std::string> path = platform::CopyPreferenceString(kSupportDomain, kSupportPathKey);
    if (!path || path->empty())
        return buffer;
    // Every byte of the path, plus a "/" when it lacks one, plus the terminating zero must fit;
    // a cut folder name would send files somewhere else.
    const bool needsSlash = path->back() != '/';
    // A zero byte inside the path would end the text early for callers that treat it as a C
    // string.
    if (path->find('\0') != std::string::npos || path->size() + (needsSlash ? 1 : 0) + 1 > length)
        return buffer;
    std::memcpy(buffer, path->data(), path->size());
    size_t end = path->size();
    if (needsSlash)
        buffer[end++] = '/';
    buffer[end] = '\0';
    return buffer;
}

int OpenRegularFile(const char* path)
{
    if (path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    // Checking the open descriptor, not the path, ties the answer to the very file that will be
    // read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // Set after close, which may itself change errno.
        errno = EINVAL;
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

void LogToConsole(unsigned level, const char* format, ...)
{
    if (!platform::LogEnabled(level))
        return;
    va_list args;
    va_start(args, format);
    platform::LogV(level, format, args);
    va_end(args);
}

void DumpSramData(uint16_t address, const unsigned char*, unsigned length)
{
    platform::Log(platform::kLogScanTask, "SRAM write of %u bytes at 0x%04X", length, address);
}

void* memset(void* buffer, unsigned char value, unsigned count)
{
    // The std:: qualifier is needed: an unqualified call would match this overload exactly and
    // recurse.
    return std::memset(buffer, value, count);
}
