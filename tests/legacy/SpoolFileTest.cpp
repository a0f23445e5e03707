// The spool of an enlarged scan seen from outside: no name in the temporary folder while it is in
// use, mode 0600, links planted under spool-like names left alone, nothing left after the end;
// its size bounded by the folder's space and the file-size limit; offsets past 4 GB.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FakeLineDriver.h"
#include "TempDir.h"
#include "legacy/Enlarge.h"
#include "legacy/SpoolFile.h"

namespace {

std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        // readdir64: the 32-bit build's readdir fails on a file system's 64-bit inode numbers.
        while (const dirent64* entry = readdir64(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

// The descriptors of this process open on a file of the folder, named or removed.
std::vector<int> DescriptorsIn(const std::string& folder)
{
    std::vector<int> fds;
    const std::string prefix = folder + "/";
    for (int fd : [] {
             std::vector<int> all;
             if (DIR* dir = opendir("/proc/self/fd")) {
                 while (const dirent64* entry = readdir64(dir))
                     if (entry->d_name[0] != '.')
                         all.push_back(std::atoi(entry->d_name));
                 closedir(dir);
             }
             return all;
         }()) {
        char target[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)).rfind(prefix, 0) == 0)
            fds.push_back(fd);
    }
    return fds;
}

std::string Contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The process's file-size limit lowered for the lifetime of the object, its signal ignored, so a
// write that meets it fails with EFBIG as one on a full disk fails.
class ScopedFileSizeLimit {
public:
    ScopedFileSizeLimit()
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    }
    ~ScopedFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    void Set(uint64_t bytes) const
    {
        struct rlimit limit = m_old;
        limit.rlim_cur = static_cast<rlim_t>(bytes);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    void Lift() const { setrlimit(RLIMIT_FSIZE, &m_old); }

private:
    struct rlimit m_old {};
    void (*m_oldHandler)(int) = SIG_DFL;
};

const char* const kPlanted[] = {"ZRWTEMP.XXXXXX", "ZRWTEMP.000000", "ZRWTEMP.abcdef"};

// Links under spool-like names in the folder, each to the victim.
void PlantLinks(const TempDir& folder, const std::string& victim)
{
    for (const char* name : kPlanted)
        ASSERT_EQ(symlink(victim.c_str(), folder.file(name).c_str()), 0);
}

std::set<std::string> PlantedNames()
{
    return {std::begin(kPlanted), std::end(kPlanted)};
}

tagSCANINFO XOnlyRequest(uint16_t height)
{
    tagSCANINFO r{};
    r.idef.wWidth = 4;
    r.idef.wHeight = height;
    r.idef.wXDpi = 600;
    r.idef.wYDpi = 300;
    r.idef.wType = kTypeGray8;
    return r;
}

tagLENSINFO Lens()
{
    tagLENSINFO lens{};
    lens.w[tagLENSINFO::kOpticalXDpi] = 300;
    lens.w[tagLENSINFO::kOpticalYDpi] = 300;
    return lens;
}

// Reads until the status is not 0; the lines delivered in all.
unsigned ReadToEnd(short& status)
{
    unsigned total = 0;
    std::vector<uint8_t> buffer(1000);
    do {
        unsigned lines = 0;
        status = DoRead(buffer.data(), static_cast<unsigned>(buffer.size()), &lines, nullptr);
        total += lines;
    } while (status == 0);
    return total;
}

TEST(EnlargeSpool, PrivateWithoutANameAndGoneAtTheEnd)
{
    TempDir folder;
    TempDir elsewhere;
    const std::string victim = elsewhere.write("victim", "keep me");
    PlantLinks(folder, victim);
    ScopedTmpDir tmp(folder.path());

    ScopedLineDriver driver;
    bool seen = false;
    driver.fake.beforeRead = [&](int read) {
        if (read != 1)
            return;
        seen = true;
        EXPECT_EQ(Names(folder.path()), PlantedNames()) << "the spool has no name";
        const std::vector<int> fds = DescriptorsIn(folder.path());
        ASSERT_EQ(fds.size(), 1u);
        struct stat st {};
        ASSERT_EQ(fstat(fds[0], &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_nlink, 0u);
        EXPECT_NE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);
    };
    tagSCANINFO request = XOnlyRequest(6);
    ASSERT_EQ(CheckDpiForEnlarge(request, Lens()), 0);
    short status = 0;
    EXPECT_EQ(ReadToEnd(status), 6u);
    EXPECT_EQ(status, kReadNoLinesLeft);
    EXPECT_TRUE(seen);
    EndEnlargedScan();
    EXPECT_TRUE(DescriptorsIn(folder.path()).empty());
    EXPECT_EQ(Names(folder.path()), PlantedNames());
    EXPECT_EQ(Contents(victim), "keep me");

    // A set-up after a scan that was never ended (an unlock while scanning) closes its spool.
    std::vector<uint8_t> buffer(8);
    unsigned lines = 0;
    ASSERT_EQ(DoRead(buffer.data(), 8, &lines, nullptr), 0);
    EXPECT_EQ(DescriptorsIn(folder.path()).size(), 1u);
    request = XOnlyRequest(6);
    ASSERT_EQ(CheckDpiForEnlarge(request, Lens()), 0);
    EXPECT_TRUE(DescriptorsIn(folder.path()).empty());
}

TEST(EnlargeSpool, BoundedByTheFileSizeLimit)
{
    TempDir folder;
    ScopedTmpDir tmp(folder.path());
    ScopedFileSizeLimit limit;
    ScopedLineDriver driver;
    driver.fake.blockLines = 2;
    tagSCANINFO request = XOnlyRequest(6);  // 6 source lines of 4 bytes
    ASSERT_EQ(CheckDpiForEnlarge(request, Lens()), 0);

    // Too large for the limit: nothing is asked of the driver.
    limit.Set(6 * 4 - 1);
    std::vector<uint8_t> buffer(1000);
    unsigned lines = 9;
    EXPECT_EQ(DoRead(buffer.data(), 1000, &lines, nullptr), kReadFileOrMemory);
    EXPECT_EQ(lines, 0u);
    EXPECT_EQ(driver.fake.Reads(), 0);
    EXPECT_TRUE(DescriptorsIn(folder.path()).empty());

    // The limit lowered after two blocks acts as a full disk: the read ends, and stays ended.
    limit.Lift();
    driver.fake.beforeRead = [&](int read) {
        if (read == 3)
            limit.Set(2 * 2 * 4);
    };
    EXPECT_EQ(DoRead(buffer.data(), 1000, &lines, nullptr), kReadFileOrMemory);
    EXPECT_EQ(lines, 0u);
    EXPECT_TRUE(DescriptorsIn(folder.path()).empty()) << "the spool's space is given back at once";
    limit.Lift();
    EXPECT_EQ(DoRead(buffer.data(), 1000, &lines, nullptr), kReadFileOrMemory);
    EXPECT_EQ(lines, 0u);
    EXPECT_EQ(driver.fake.Reads(), 3);

    // Until the scan is ended.
    EndEnlargedScan();
    driver.fake.beforeRead = nullptr;
    driver.fake.delivered = 0;
    short status = 0;
    EXPECT_EQ(ReadToEnd(status), 6u);
    EXPECT_EQ(status, kReadNoLinesLeft);
}

TEST(SpoolFile, TheNamedFormIsRemovedAtOnceAndFollowsNoLink)
{
    TempDir folder;
    TempDir elsewhere;
    const std::string victim = elsewhere.write("victim", "keep me");
    PlantLinks(folder, victim);
    CSpoolFile spool;
    ASSERT_TRUE(spool.Open(folder.path().c_str(), false));
    EXPECT_EQ(Names(folder.path()), PlantedNames());
    struct stat st {};
    ASSERT_EQ(fstat(spool.Descriptor(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_nlink, 0u);
    ASSERT_TRUE(spool.Reserve(4));
    ASSERT_TRUE(spool.Write(0, "abcd", 4));
    char back[4] = {};
    ASSERT_TRUE(spool.Read(0, back, 4));
    EXPECT_EQ(std::string(back, 4), "abcd");
    spool.Close();
    EXPECT_EQ(Contents(victim), "keep me");
    EXPECT_EQ(Names(folder.path()), PlantedNames());

    // A folder that is not there: no spool, nothing made.
    EXPECT_FALSE(spool.Open(folder.file("missing").c_str()));
    EXPECT_FALSE(spool.Open(folder.file("missing").c_str(), false));
    EXPECT_FALSE(spool.IsOpen());
}

TEST(SpoolFile, TheFolderComesFromTmpdir)
{
    TempDir folder;
    {
        ScopedTmpDir tmp(folder.path());
        EXPECT_EQ(std::string(CSpoolFile::Folder()), folder.path());
    }
    {
        ScopedTmpDir tmp("");
        EXPECT_EQ(std::string(CSpoolFile::Folder()), "/tmp");
    }
}

TEST(SpoolFile, WritesStayWithinTheReservedSize)
{
    TempDir folder;
    CSpoolFile spool;
    ASSERT_TRUE(spool.Open(folder.path().c_str()));
    ASSERT_TRUE(spool.Reserve(16));
    const std::vector<uint8_t> data(16, 7);
    EXPECT_TRUE(spool.Write(0, data.data(), 16));
    EXPECT_FALSE(spool.Write(8, data.data(), 9));
    EXPECT_FALSE(spool.Write(17, data.data(), 0));
    std::vector<uint8_t> back(17);
    EXPECT_FALSE(spool.Read(0, back.data(), 17));
    EXPECT_TRUE(spool.Read(15, back.data(), 1));
    EXPECT_FALSE(spool.Reserve(UINT64_MAX)) << "no file system has that much room";
}

TEST(SpoolFile, OffsetsPassFourGigabytes)
{
    TempDir folder;
    CSpoolFile spool;
    ASSERT_TRUE(spool.Open(folder.path().c_str()));
    constexpr uint64_t kFar = (uint64_t{5} << 30) + 3;
    if (!spool.Reserve(kFar + 8))
        GTEST_SKIP() << "the temporary folder's file system has less than 5 GB free";
    // Written far out, the file stays sparse: only the last block takes room.
    ASSERT_TRUE(spool.Write(kFar, "12345678", 8));
    char back[8] = {};
    ASSERT_TRUE(spool.Read(kFar, back, 8));
    EXPECT_EQ(std::string(back, 8), "12345678");
    struct stat64 st {};  // the 64-bit form on the 32-bit build too
    ASSERT_EQ(fstat64(spool.Descriptor(), &st), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), kFar + 8);
}

}  // namespace
