// Large-file offsets on the 32-bit build: this unit's off_t, open, pread, pwrite, fstatvfs and
// getrlimit are the 64-bit ones (the header shows none of them), so a spool passes 4 GB there too.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64
#endif

#include "legacy/SpoolFile.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

static_assert(sizeof(off_t) == 8, "the spool's offsets are 64-bit on every build");

namespace {

// What open answers when the folder's file system, or the kernel, has no files without a name.
bool UnnamedRefused(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// A named file made exclusively from the template in the folder and removed at once; -1 when
// either fails.
int OpenNamedThenUnlink(const char* folder)
{
    std::string path = folder;
    if (path.back() != '/')
        path += '/';
    path += "ZRWTEMP.XXXXXX";
    // mkostemp creates with O_CREAT | O_EXCL (a planted link is not followed) and mode 0600.
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (unlink(path.c_str()) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

const char* CSpoolFile::Folder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

bool CSpoolFile::Open(const char* folder, bool unnamedFirst)
{
    Close();
    if (!folder || !*folder)
        return false;
    int fd = -1;
    if (unnamedFirst) {
        fd = open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd < 0 && !UnnamedRefused(errno))
            return false;
    }
    if (fd < 0)
        fd = OpenNamedThenUnlink(folder);
    if (fd < 0)
        return false;
    m_fd = fd;
    m_limit = 0;
    return true;
}

void CSpoolFile::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_limit = 0;
}

bool CSpoolFile::Reserve(uint64_t bytes)
{
    if (m_fd < 0 || bytes > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
        return false;
    struct statvfs vfs {};
    if (fstatvfs(m_fd, &vfs) != 0)
        return false;
    const uint64_t block = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    if (block == 0)
        return false;
    // Blocks the spool takes, rounded up, against the blocks free for an unprivileged user.
    const uint64_t blocks = bytes / block + (bytes % block != 0);
    if (blocks > static_cast<uint64_t>(vfs.f_bavail))
        return false;
    struct rlimit limit {};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return false;
    if (limit.rlim_cur != RLIM_INFINITY && bytes > static_cast<uint64_t>(limit.rlim_cur))
        return false;
    m_limit = bytes;
    return true;
}

bool CSpoolFile::Write(uint64_t offset, const void* data, size_t bytes)
{
    if (m_fd < 0 || offset > m_limit || bytes > m_limit - offset)
        return false;
    const char* from = static_cast<const char*>(data);
    while (bytes > 0) {
        const size_t chunk = std::min<size_t>(bytes, SSIZE_MAX);
        const ssize_t n = pwrite(m_fd, from, chunk, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;  // a full disk or the file-size limit: the rest would not follow
        from += n;
        offset += static_cast<uint64_t>(n);
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

bool CSpoolFile::Read(uint64_t offset, void* data, size_t bytes) const
{
    if (m_fd < 0 || offset > m_limit || bytes > m_limit - offset)
        return false;
    char* to = static_cast<char*>(data);
    while (bytes > 0) {
        const size_t chunk = std::min<size_t>(bytes, SSIZE_MAX);
        const ssize_t n = pread(m_fd, to, chunk, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        to += n;
        offset += static_cast<uint64_t>(n);
        bytes -= static_cast<size_t>(n);
    }
    return true;
}
