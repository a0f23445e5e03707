// CScan: a stored set's file opened by its path, for the query of the sets that are stored. The
// 32-bit library opens it; the 64-bit libraries open no file this way.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "engine/Scan.h"

namespace {

// The 32-bit library: pointers of 32 bits.
constexpr bool kOpensFiles = sizeof(void*) == 4;

}  // namespace

int16_t CScan::CreateOpenFile(const char* path, signed char permission)
{
    if (!kOpensFiles || !path || path[0] == '\0')
        return 0;
    int flags = O_CLOEXEC;
    switch (permission) {
    case kOpenRead: flags |= O_RDONLY; break;
    case kOpenWrite: flags |= O_WRONLY; break;
    case kOpenReadWrite: flags |= O_RDWR; break;
    default: return 0;
    }
    // Never O_CREAT: a missing set stays missing, and no empty file takes its name.
    const int fd = ::open(path, flags);
    if (fd < 0)
        return 0;
    if (fd == 0 || fd > INT16_MAX) {
        // No reference a caller could tell from "none".
        ::close(fd);
        return 0;
    }
    return static_cast<int16_t>(fd);
}

void CScan::CloseOpenFile(int16_t file)
{
    if (file > 0)
        ::close(file);
}
