// The spool file of an enlarged scan of the older command interface: a temporary file without a
// name, private to this process, read and written through its descriptor at 64-bit offsets on
// both builds, and bounded to the size reserved for it before anything is written.
#pragma once

#include <cstddef>
#include <cstdint>

class CSpoolFile {
public:
    CSpoolFile() = default;
    ~CSpoolFile() { Close(); }
    CSpoolFile(const CSpoolFile&) = delete;
    CSpoolFile& operator=(const CSpoolFile&) = delete;

    // The folder of temporary files: $TMPDIR when set and not empty, else "/tmp".
    static const char* Folder();

    // Opens a new file in the folder, mode 0600, closed on exec. The file has no name from the
    // start (O_TMPFILE); where the folder's file system refuses that, or unnamedFirst is false, a
    // unique name from the template "ZRWTEMP.XXXXXX" is created exclusively (never following a
    // link) and removed at once. False when neither can be done; nothing is then left behind.
    // An open spool is closed first.
    bool Open(const char* folder, bool unnamedFirst = true);
    bool Open() { return Open(Folder()); }
    bool IsOpen() const { return m_fd >= 0; }
    // Closes the file; its space is given back.
    void Close();

    // Reserves the spool's whole size: true when bytes fit the space the file system has for the
    // user and the process's file-size limit. Writes never pass the reserved size.
    bool Reserve(uint64_t bytes);
    uint64_t Reserved() const { return m_limit; }

    // Writes all bytes at the offset; false on a failed or short write (a full disk, the file-size
    // limit), or when the write would pass the reserved size.
    bool Write(uint64_t offset, const void* data, size_t bytes);
    // Reads all bytes at the offset; false when they are not all there.
    bool Read(uint64_t offset, void* data, size_t bytes) const;

    int Descriptor() const { return m_fd; }

private:
    int m_fd = -1;
    uint64_t m_limit = 0;
};
