// The gamma maps: building a map from host tables of each depth, the monotone pass, inversion for
// negative film, the system map files of the support folder (present, short, absent, nowhere to
// look), the chips' reductions as tables of cases, the maps on 16-bit lines, and on the simulated
// scanner: where WriteMap puts the tables of each chip, and what the chip's own gamma stage, fed
// from its memory and registers, makes of every 16-bit input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "Clock.h"
#include "Fifo.h"
#include "Preferences.h"
#include "Shims.h"
#include "SimulatedUsb.h"
#include "TempDir.h"
#include "controller/SimChip.h"
#include "controller/SimFields.h"
#include "controller/SimImagePath.h"
#include "engine/Gamma.h"
#include "engine/Map.h"

namespace {

using gamma_map::kChipEntries;
using gamma_map::kMapEntries;
using Map = std::vector<uint16_t>;

class TestMap : public CMap {
public:
    void Setting(PropRow row, std::initializer_list<int> values)
    {
        std::copy(values.begin(), values.end(), WritablePropertyValues(m_prop[static_cast<int>(row)]));
    }
    void ClearImage()
    {
        std::fill(GetRegBuf(), GetRegBuf() + MAXREGS, 0);
        ClearAllLink(false);
    }
    Map Table(int channel) const
    {
        const uint16_t* t = m_pMap + channel * kMapEntries;
        return Map(t, t + kMapEntries);
    }
};

Map Identity()
{
    Map m(kMapEntries);
    for (int x = 0; x < kMapEntries; ++x)
        m[x] = static_cast<uint16_t>(x);
    return m;
}

Map Complement()
{
    Map m = Identity();
    for (uint16_t& v : m)
        v = static_cast<uint16_t>(65535 - v);
    return m;
}

// A straight line from `from` at input 0 to `to` at input 65535.
Map Line(int from, int to)
{
    Map m(kMapEntries);
    for (int x = 0; x < kMapEntries; ++x)
        m[x] = static_cast<uint16_t>(from + int64_t{to - from} * x / 65535);
    return m;
}

// A host table of 2^bits entries holding its own index (bytes up to 8 bits, else 16-bit words).
std::vector<uint8_t> HostIdentity(int bits)
{
    const size_t entries = size_t{1} << bits;
    std::vector<uint8_t> bytes(entries * (bits <= 8 ? 1 : 2));
    for (size_t i = 0; i < entries; ++i) {
        if (bits <= 8) {
            bytes[i] = static_cast<uint8_t>(i);
        } else {
            const uint16_t v = static_cast<uint16_t>(i);
            std::memcpy(&bytes[2 * i], &v, 2);
        }
    }
    return bytes;
}

// The maps agree, or the first entry where they differ.
::testing::AssertionResult SameMap(const Map& got, const Map& want)
{
    const auto [g, w] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    if (g == got.end() && w == want.end())
        return ::testing::AssertionSuccess();
    if (g == got.end() || w == want.end())
        return ::testing::AssertionFailure() << got.size() << " entries, not " << want.size();
    return ::testing::AssertionFailure() << "entry " << (g - got.begin()) << " is " << *g << ", not " << *w;
}

// ---- Host tables ----------------------------------------------------------------------------

TEST(GammaMapHostTable, IdentityTablesOfEachDepthRampUpToEachEntry)
{
    // Entry i scaled by step is reached at input (i + 1) * step - 1; the first step is flat at 0.
    for (int bits : {1, 8, 10, 12, 16}) {
        SCOPED_TRACE(bits);
        const int step = 1 << (16 - bits);
        Map want(kMapEntries);
        for (int x = 0; x < kMapEntries; ++x)
            want[x] = static_cast<uint16_t>(std::max(0, x - (step - 1)));
        Map got(kMapEntries, 0xAAAA);
        ASSERT_TRUE(gamma_map::ExpandHostTable(HostIdentity(bits).data(), bits, got.data()));
        EXPECT_TRUE(SameMap(got, want));
    }
    // An 8-bit maximum of 255 ends at 65280, not 65535.
    Map got(kMapEntries);
    gamma_map::ExpandHostTable(HostIdentity(8).data(), 8, got.data());
    EXPECT_EQ(got[255], 0);
    EXPECT_EQ(got[256], 1);
    EXPECT_EQ(got[65535], 65280);
}

TEST(GammaMapHostTable, FallingTablesRampDownAndStayFalling)
{
    // An 8-bit complement: flat at 65280 over the first step, then 65535 - x.
    std::vector<uint8_t> host(256);
    for (int i = 0; i < 256; ++i)
        host[i] = static_cast<uint8_t>(255 - i);
    Map got(kMapEntries);
    ASSERT_TRUE(gamma_map::ExpandHostTable(host.data(), 8, got.data()));
    Map want = Complement();
    std::fill(want.begin(), want.begin() + 256, 65280);
    EXPECT_TRUE(SameMap(got, want));
}

TEST(GammaMapHostTable, SixteenBitTablesAreCopiedAndOnlyMadeMonotone)
{
    Map host = Line(1000, 50000);
    host[300] = 7;  // a dip in a rising table
    Map got(kMapEntries);
    gamma_map::ExpandHostTable(host.data(), 16, got.data());
    Map want = Line(1000, 50000);
    want[300] = want[299];
    EXPECT_TRUE(SameMap(got, want));

    // Entry 0 1000, entry 65280 500: the table falls, every rise held at the entry before.
    host = Line(1000, 400);
    host[65280] = 500;
    host[10] = 60000;
    gamma_map::ExpandHostTable(host.data(), 16, got.data());
    EXPECT_EQ(got[10], got[9]);
    EXPECT_TRUE(std::is_sorted(got.rbegin(), got.rend())) << "not non-increasing";
}

TEST(GammaMapHostTable, TheDirectionIsTakenAtEntry65280NotTheLast)
{
    // Rising up to 65280, then a drop to 0: the drop is raised to the top, never the other way.
    Map host = Identity();
    std::fill(host.begin() + 65281, host.end(), 0);
    Map got(kMapEntries);
    gamma_map::ExpandHostTable(host.data(), 16, got.data());
    Map want = Identity();
    std::fill(want.begin() + 65281, want.end(), 65280);
    EXPECT_TRUE(SameMap(got, want));
}

TEST(GammaMapHostTable, EntriesBeyondTheirDepthAreHeldAt65535)
{
    // A 10-bit table whose entries run to 2047: scaled by 64 they pass 16 bits.
    std::vector<uint16_t> host(1024);
    for (int i = 0; i < 1024; ++i)
        host[i] = static_cast<uint16_t>(2 * i);
    Map got(kMapEntries);
    gamma_map::ExpandHostTable(host.data(), 10, got.data());
    EXPECT_EQ(got[64 * 511 + 63], 2 * 511 * 64);
    EXPECT_EQ(got[65535], 65535);
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
}

TEST(GammaMapHostTable, DepthsOutside1To16AndNoTableLeaveTheMap)
{
    const std::vector<uint8_t> host(1 << 17, 0x55);
    for (int bits : {-1, 0, 17, 24}) {
        Map got = Line(5, 6000);
        EXPECT_FALSE(gamma_map::ExpandHostTable(host.data(), bits, got.data())) << bits;
        EXPECT_TRUE(SameMap(got, Line(5, 6000)));
    }
    Map got = Line(5, 6000);
    EXPECT_FALSE(gamma_map::ExpandHostTable(nullptr, 8, got.data()));
    EXPECT_TRUE(SameMap(got, Line(5, 6000)));
}

// ---- The tables of CMap --------------------------------------------------------------------------

TEST(GammaMapTables, SetMapBuildsEachChannelAndNullGivesTheIdentity)
{
    TestMap map;
    EXPECT_EQ(map.m_pMap, nullptr);
    // The first table built brings all three into being; the others pass samples unchanged.
    const std::vector<uint8_t> host = HostIdentity(8);
    map.SetMap(host.data(), 8, 1);
    ASSERT_NE(map.m_pMap, nullptr);
    EXPECT_EQ(map.m_pMapR, map.m_pMap);
    EXPECT_EQ(map.m_pMapG, map.m_pMap + 65536);
    EXPECT_EQ(map.m_pMapB, map.m_pMap + 131072);
    EXPECT_TRUE(SameMap(map.Table(0), Identity()));
    EXPECT_EQ(map.Table(1)[65535], 65280);
    EXPECT_TRUE(SameMap(map.Table(2), Identity()));

    map.SetMap(nullptr, 8, 1);
    EXPECT_TRUE(SameMap(map.Table(1), Identity()));

    // Bad depths and channels change nothing.
    map.SetMap(host.data(), 8, 2);
    const Map blue = map.Table(2);
    map.SetMap(host.data(), 0, 2);
    map.SetMap(host.data(), 17, 2);
    map.SetMap(host.data(), 8, 3);
    map.SetMap(host.data(), 8, -1);
    EXPECT_TRUE(SameMap(map.Table(0), Identity()));
    EXPECT_TRUE(SameMap(map.Table(1), Identity()));
    EXPECT_TRUE(SameMap(map.Table(2), blue));

    map.DeleteMap();
    EXPECT_EQ(map.m_pMap, nullptr);
    map.DeleteMap();  // twice is harmless
}

TEST(GammaMapTables, InverseMapComplementsOrReverses)
{
    struct Case {
        const char* what;
        Map before;
        bool complement;
        Map after;
    } cases[] = {
        {"identity complemented", Identity(), true, Complement()},
        {"identity reversed", Identity(), false, Complement()},
        {"rising line complemented", Line(1000, 60000), true, Map()},
        {"rising line reversed", Line(1000, 60000), false, Map()},
    };
    cases[2].after = cases[2].before;
    for (uint16_t& v : cases[2].after)
        v = static_cast<uint16_t>(65535 - v);
    cases[3].after = Map(cases[3].before.rbegin(), cases[3].before.rend());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestMap map;
        for (int channel = 0; channel < 3; ++channel)
            map.SetMap(c.before.data(), 16, channel);
        map.InverseMap(c.complement);
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_TRUE(SameMap(map.Table(channel), c.after));
    }
    // The line from 1000 to 60000: complemented it falls from 64535 to 5535, reversed from 60000
    // to 1000.
    EXPECT_EQ(cases[2].after.front(), 64535);
    EXPECT_EQ(cases[2].after.back(), 5535);
    EXPECT_EQ(cases[3].after.front(), 60000);
    EXPECT_EQ(cases[3].after.back(), 1000);
}

TEST(GammaMapTables, WithoutTablesNothingHappens)
{
    TestMap map;
    map.InverseMap(true);
    map.InverseMap(false);
    EXPECT_EQ(map.m_pMap, nullptr);
    uint16_t line[6] = {1, 2, 3, 4, 5, 6};
    map.MapColor48(line, 2);
    map.MapGray16(line, 6);
    EXPECT_EQ(std::vector<uint16_t>(line, line + 6), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(map.WriteMap(false));
}

TEST(GammaMapTables, SixteenBitLinesGoThroughTheirChannelsTables)
{
    TestMap map;
    const Map red = Complement(), green = Line(100, 200), blue = Identity();
    map.SetMap(red.data(), 16, 0);
    map.SetMap(green.data(), 16, 1);
    map.SetMap(blue.data(), 16, 2);

    std::vector<uint16_t> line = {0, 0, 0, 65535, 65535, 65535, 1000, 1000, 1000, 9, 9, 9};
    map.MapColor48(line.data(), 3);  // the fourth pixel is not part of the line
    EXPECT_EQ(line, (std::vector<uint16_t>{65535, 100, 0, 0, 200, 65535, 64535, green[1000], 1000, 9, 9, 9}));

    std::vector<uint16_t> gray = {0, 1, 65535, 7};
    map.MapGray16(gray.data(), 3);
    EXPECT_EQ(gray, (std::vector<uint16_t>{65535, 65534, 0, 7}));
    map.MapGray16(gray.data(), 0);
    map.MapColor48(line.data(), -1);
    EXPECT_EQ(gray[0], 65535);
}

// ---- System map files ------------------------------------------------------------------------

TEST(GammaMapFiles, NamesFromSourceDepthAndQuality)
{
    struct Case {
        int source, bits, quality;
        const char* name;
    } cases[] = {
        {2, 48, 1, "Neg-C-D.map"}, {0, 8, 0, "Rft-G-N.map"},  {1, 16, 2, "Pos-G-Q.map"},
        {4, 24, 0, "Adf-C-N.map"}, {8, 1, 1, "sfd-G-D.map"},  {3, 48, 0, "Src-C-N.map"},
        {-1, 8, 3, "Src-G.map"},   {0, 32, 0, "Rft-N.map"},   {2, 12, -1, "Neg.map"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gamma_map::SysMapName(c.source, c.bits, c.quality), c.name)
            << c.source << ", " << c.bits << ", " << c.quality;
}

// The support folder of a test, named by the preferences; the object's tables R complement,
// G a line from 0 to 30000, B identity.
class SysMap : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetPreferencesDirectory(m_prefs.path());
        Folder(m_support.path());
        m_map.SetMap(m_red.data(), 16, 0);
        m_map.SetMap(m_green.data(), 16, 1);
        m_map.SetMap(nullptr, 16, 2);
    }
    void TearDown() override { platform::SetPreferencesDirectory(""); }

    void Folder(const std::string& path)
    {
        m_prefs.write(std::string(kSupportDomain) + ".plist",
                      "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>supportPath</key><string>" + path +
                          "</string></dict></plist>");
    }
    // A file of these tables (little-endian), cut to length bytes when given.
    static void WriteFile(const std::string& path, const std::vector<Map>& tables, size_t length = SIZE_MAX)
    {
        std::string bytes;
        for (const Map& t : tables)
            for (uint16_t v : t) {
                bytes += static_cast<char>(v & 0xFF);
                bytes += static_cast<char>(v >> 8);
            }
        bytes.resize(std::min(length, bytes.size()));
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // old[file[x]] for every x.
    static Map Composed(const Map& old, const Map& file)
    {
        Map m(kMapEntries);
        for (int x = 0; x < kMapEntries; ++x)
            m[x] = old[file[x]];
        return m;
    }
    void ExpectUnchanged()
    {
        EXPECT_TRUE(SameMap(m_map.Table(0), m_red));
        EXPECT_TRUE(SameMap(m_map.Table(1), m_green));
        EXPECT_TRUE(SameMap(m_map.Table(2), Identity()));
    }

    TempDir m_prefs, m_support;
    TestMap m_map;
    const Map m_red = Complement(), m_green = Line(0, 30000);
    // File tables: a falling line, a rising line, a curve.
    const Map m_fileR = Line(65535, 0), m_fileG = Line(2000, 60000), m_fileB = [] {
        Map m(kMapEntries);
        for (int x = 0; x < kMapEntries; ++x)
            m[x] = static_cast<uint16_t>(std::lround(65535.0 * std::pow(x / 65535.0, 0.45)));
        return m;
    }();
};

TEST_F(SysMap, ColourFileIsAppliedBeforeEachTable)
{
    WriteFile(m_support.file("Neg-C-D.map"), {m_fileR, m_fileG, m_fileB});
    m_map.SetSysMap(2, 48, 1);
    EXPECT_STREQ(m_map.m_szMapPath, m_support.file("Neg-C-D.map").c_str());
    EXPECT_TRUE(SameMap(m_map.Table(0), Composed(m_red, m_fileR)));
    EXPECT_TRUE(SameMap(m_map.Table(1), Composed(m_green, m_fileG)));
    EXPECT_TRUE(SameMap(m_map.Table(2), m_fileB));
}

TEST_F(SysMap, GrayFileComposesRedIntoAllThree)
{
    WriteFile(m_support.file("Rft-G-N.map"), {m_fileG});
    m_map.SetSysMap(0, 8, 0);
    const Map want = Composed(m_red, m_fileG);
    for (int channel = 0; channel < 3; ++channel)
        EXPECT_TRUE(SameMap(m_map.Table(channel), want));
}

TEST_F(SysMap, ShortFilesComposeOnlyTheTablesTheyHoldInFull)
{
    // 200000 bytes: R in full, G cut; B reads on from the end of the file.
    WriteFile(m_support.file("Pos-C-Q.map"), {m_fileR, m_fileG, m_fileB}, 200000);
    m_map.SetSysMap(1, 24, 2);
    EXPECT_TRUE(SameMap(m_map.Table(0), Composed(m_red, m_fileR)));
    EXPECT_TRUE(SameMap(m_map.Table(1), m_green));
    EXPECT_TRUE(SameMap(m_map.Table(2), Identity()));

    TestMap other;
    other.SetMap(m_red.data(), 16, 0);
    WriteFile(m_support.file("Adf-G-N.map"), {m_fileG}, 131071);
    other.SetSysMap(4, 16, 0);
    EXPECT_TRUE(SameMap(other.Table(0), m_red));
    EXPECT_TRUE(SameMap(other.Table(1), Identity()));
}

TEST_F(SysMap, AbsentFilesAndOtherDepthsChangeNothing)
{
    m_map.SetSysMap(2, 48, 0);  // Neg-C-N.map is not there
    EXPECT_STREQ(m_map.m_szMapPath, m_support.file("Neg-C-N.map").c_str());
    ExpectUnchanged();
    // A depth without a file layout reads nothing, even where its file exists.
    WriteFile(m_support.file("Rft-N.map"), {m_fileR, m_fileG, m_fileB});
    m_map.SetSysMap(0, 32, 0);
    EXPECT_STREQ(m_map.m_szMapPath, m_support.file("Rft-N.map").c_str());
    ExpectUnchanged();
    // Without tables the file is not composed into anything.
    WriteFile(m_support.file("Rft-G-N.map"), {m_fileR});
    TestMap empty;
    empty.SetSysMap(0, 8, 0);
    EXPECT_EQ(empty.m_pMap, nullptr);
}

// A FIFO named like the map file is not read and does not hold the scan start waiting for a
// writer.
TEST_F(SysMap, AFifoNamedLikeTheFileIsNotRead)
{
    const std::string fifo = m_support.file("Neg-C-D.map");
    ASSERT_TRUE(MakeFifo(fifo));
    EXPECT_TRUE(EndsWithoutAWriter(fifo, [&] { m_map.SetSysMap(2, 48, 1); }));
    ExpectUnchanged();
}

TEST_F(SysMap, NoSupportFolderReadsNoFileOfTheCurrentFolder)
{
    // The file lies in the current folder; with no folder configured it is not read.
    m_prefs.write(std::string(kSupportDomain) + ".plist",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict></dict></plist>");
    WriteFile(m_support.file("Rft-G-N.map"), {m_fileR});
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(m_support.path());
    m_map.SetSysMap(0, 8, 0);
    std::filesystem::current_path(before);
    EXPECT_STREQ(m_map.m_szMapPath, "");
    ExpectUnchanged();
}

TEST_F(SysMap, AFolderTooLongForTheNameIsRefused)
{
    // The folder with its "/" fits in 256 bytes; with "Neg-C-D.map" after it the name does not.
    std::string folder = m_support.path();
    while (folder.size() < 250)
        folder += "/" + std::string(std::clamp<size_t>(250 - folder.size() - 1, 1, 100), 'd');
    ASSERT_GE(folder.size() + 1 + 11, 256u);
    ASSERT_LE(folder.size() + 1 + 1, 256u);
    std::filesystem::create_directories(folder);
    WriteFile(folder + "/Neg-C-D.map", {m_fileR, m_fileG, m_fileB});
    Folder(folder);
    m_map.SetSysMap(2, 48, 1);
    EXPECT_STREQ(m_map.m_szMapPath, "");
    ExpectUnchanged();
}

// ---- The chips' tables ---------------------------------------------------------------------------

struct Breakpoints {
    std::array<uint16_t, kChipEntries> table{};
    int decreasing = -1, head = -1, tail = -1;
};

Breakpoints Reduce(const Map& map, bool reverse)
{
    Breakpoints b;
    b.table.fill(0xBEEF);
    gamma_map::ReduceToBreakpoints(map.data(), b.table.data(), b.decreasing, b.head, b.tail, reverse);
    return b;
}

TEST(GammaMapChipTables, BreakpointTables)
{
    // A curve held at level 50 below and stopped at level 200 above (with a step to it).
    Map clipped(kMapEntries);
    for (int x = 0; x < kMapEntries; ++x)
        clipped[x] = static_cast<uint16_t>(std::clamp(x, 50 * 256, 200 * 256 + 10));
    struct Case {
        const char* what;
        Map map;
        bool reverse;
        int decreasing, head, tail;
        std::function<uint16_t(int n)> entry;  // table[n]
    } cases[] = {
        {"identity", Identity(), false, 0, 0, 0, [](int n) { return n * 256; }},
        {"complement", Complement(), false, 1, 0, 0, [](int n) { return n == 0 ? 65535 : 65535 - 256 * n; }},
        {"identity reversed", Identity(), true, 1, 0, 0, [](int n) { return n == 0 ? 65535 : (255 - n) * 256; }},
        {"complement reversed", Complement(), true, 0, 0, 0, [](int n) { return n == 0 ? 0 : 256 * n + 255; }},
        {"clipped", clipped, false, 0, 1, 1,
         [](int n) {
             return n == 0 ? 50 : n <= 50 ? 0 : n <= 200 ? n * 256 : n < 255 ? 65535 : 200;
         }},
        {"clipped reversed", clipped, true, 1, 1, 1,
         [](int n) {
             // From the top: 255 - 200 levels at the last input, down to level 205 at 50 * 256.
             return n == 0 ? 55 : n <= 55 ? 65535 : n <= 205 ? (255 - n) * 256 : n < 255 ? 0 : 205;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Breakpoints b = Reduce(c.map, c.reverse);
        EXPECT_EQ(b.decreasing, c.decreasing);
        EXPECT_EQ(b.head, c.head);
        EXPECT_EQ(b.tail, c.tail);
        int wrong = 0;
        for (int n = 0; n < kChipEntries; ++n)
            if (b.table[n] != c.entry(n) && ++wrong <= 3)
                ADD_FAILURE() << "table[" << n << "] is " << b.table[n] << ", not " << c.entry(n);
    }
}

TEST(GammaMapChipTables, LinearTablesSampleEvery256AndEndAtTheLastEntry)
{
    std::array<uint16_t, kChipEntries> table{};
    const Map identity = Identity(), complement = Complement();
    gamma_map::SampleLinearTable(identity.data(), table.data());
    for (int k = 0; k < kChipEntries - 1; ++k)
        ASSERT_EQ(table[k], (k + 1) * 256) << k;
    EXPECT_EQ(table[255], 65535);
    gamma_map::SampleLinearTable(complement.data(), table.data());
    EXPECT_EQ(table[0], 65535 - 256);
    EXPECT_EQ(table[254], 255);
    EXPECT_EQ(table[255], 0);

    // The zero point is the first entry moved up a byte, kept to 16 bits.
    EXPECT_EQ(gamma_map::LinearZeroPoint(0), 0);
    EXPECT_EQ(gamma_map::LinearZeroPoint(65535), 0xFF00);
    EXPECT_EQ(gamma_map::LinearZeroPoint(0x03E8), 0xE800);
}

// ---- On the simulated scanner -------------------------------------------------------------------

// A scanner of one release with the map layer opened on it, its register image cleared, on the
// virtual clock; the transcript starts empty.
struct MapOnScanner {
    explicit MapOnScanner(uint16_t release, const std::function<void(sim::SimConfig&)>& tweak = {})
    {
        dev = usb.add(release, tweak);
        opened = OpenFirst(map);
        map.IsHispeed();
        map.ClearImage();
        dev->transcript().clear();
    }
    std::vector<uint8_t> Memory(sim::SimMemory& (sim::SimChip::*memory)(), uint64_t at, size_t length)
    {
        std::vector<uint8_t> bytes(length);
        dev->withChip([&](sim::SimChip& chip) { (chip.*memory)().read(at, bytes.data(), length); });
        return bytes;
    }
    // What the chip's gamma stage, as its registers and memories stand, gives each 16-bit input of
    // an 8-bit line of colour row `row`.
    std::vector<uint8_t> ChipGamma(int row)
    {
        return dev->withChip([&](sim::SimChip& chip) {
            const sim::SimGeneration& gen = chip.generation();
            std::array<uint8_t, 256> regs{};
            for (int r = 0; r < 256; ++r)
                regs[static_cast<size_t>(r)] = chip.readRegister(static_cast<uint8_t>(r));
            const auto put = [&](const char* name, uint32_t value) {
                const sim::SimField* f = sim::SimFindField(gen.family, name);
                if (f)
                    f->write(regs, value);
            };
            for (const char* off : {"DPIHW", "AVEENB", "LINEART", "BITSET", "DVDSET", "OPTEST", "CISSET", "SCANMOD"})
                put(off, 0);
            put("STRPIXEL", 0);
            put("ENDPIXEL", 65535);
            put("DPISET", 600);
            put("FILTER", static_cast<uint32_t>(row + 1));
            put("GMMENB", 1);
            std::array<std::vector<uint16_t>, 3> rows;
            for (uint32_t x = 0; x < 65535; ++x)
                rows[static_cast<size_t>(row)].push_back(static_cast<uint16_t>(x));
            const sim::SimImagePath path(gen, regs, {chip.dram(), chip.sram(), chip.bus()}, false);
            std::vector<uint8_t> out(path.lineBytes());
            path.formLine(sim::SimSensorLine{{rows[0], rows[1], rows[2]}}, 0, out.data());
            return out;
        });
    }

    platform::ScopedVirtualClock clock;
    ScopedSimulatedUsb usb;
    std::shared_ptr<sim::SimDevice> dev;
    TestMap map;
    bool opened = false;
};

std::vector<uint8_t> Packed(const uint16_t* values, size_t count)
{
    std::vector<uint8_t> bytes(2 * count);
    for (size_t i = 0; i < count; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(values[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(values[i] >> 8);
    }
    return bytes;
}

// The chip's output for every input against want(x) of the channel's map: inputs off by more
// than tolerance, or off at all where tolerance is 0.
void ExpectChipOutput(const std::vector<uint8_t>& out, const std::function<int(uint32_t x)>& want, int tolerance)
{
    ASSERT_EQ(out.size(), 65535u);
    int wrong = 0;
    for (uint32_t x = 0; x < out.size(); ++x)
        if (std::abs(out[x] - want(x)) > tolerance && ++wrong <= 3)
            ADD_FAILURE() << "input " << x << " gives " << int(out[x]) << ", not " << want(x);
    EXPECT_EQ(wrong, 0);
}

int HighByte(uint32_t x) { return static_cast<int>(x >> 8); }
int InvertedHighByte(uint32_t x) { return 255 - static_cast<int>(x >> 8); }

// The maps each chip case loads: R, G, B.
struct ChipCase {
    const char* what;
    std::function<void(TestMap&)> build;
    bool reverse;
    std::array<std::function<int(uint32_t)>, 3> want;
    int tolerance;
};

// A darkening curve, gentle enough for 256 linear pieces.
Map Darken()
{
    Map m(kMapEntries);
    for (int x = 0; x < kMapEntries; ++x)
        m[x] = static_cast<uint16_t>(std::lround(65535.0 * std::pow(x / 65535.0, 2.2)));
    return m;
}

int DarkenOutput(uint32_t x)
{
    static const Map m = Darken();
    return m[x] >> 8;
}

std::vector<ChipCase> ChipCases(bool breakpoints)
{
    std::vector<ChipCase> cases = {
        {"identity", [](TestMap& m) { for (int c = 0; c < 3; ++c) m.SetMap(nullptr, 16, c); }, false,
         {HighByte, HighByte, HighByte}, 0},
        {"complement", [](TestMap& m) { for (int c = 0; c < 3; ++c) m.SetMap(nullptr, 16, c); m.InverseMap(true); },
         false, {InvertedHighByte, InvertedHighByte, InvertedHighByte}, 0},
        {"reversed for negative film", [](TestMap& m) { for (int c = 0; c < 3; ++c) m.SetMap(nullptr, 16, c); m.InverseMap(false); },
         false, {InvertedHighByte, InvertedHighByte, InvertedHighByte}, 0},
        {"a curve per channel",
         [](TestMap& m) {
             const Map g = Darken();
             m.SetMap(g.data(), 16, 0);
             m.SetMap(nullptr, 16, 1);
             const std::vector<uint8_t> host = HostIdentity(8);
             m.SetMap(host.data(), 8, 2);
         },
         false, {DarkenOutput, HighByte, [](uint32_t x) { return static_cast<int>(std::max<int>(0, int(x) - 255) >> 8); }},
         1},
    };
    if (breakpoints)  // the chip inverts them itself, to within a level
        cases.push_back({"identity written reversed", [](TestMap& m) { for (int c = 0; c < 3; ++c) m.SetMap(nullptr, 16, c); },
                         true, {InvertedHighByte, InvertedHighByte, InvertedHighByte}, 1});
    return cases;
}

class GammaOnScanner : public ::testing::TestWithParam<uint16_t> {};

TEST_P(GammaOnScanner, BreakpointTablesLandInSramAndTheChipFollowsThem)
{
    const uint16_t release = GetParam();
    for (const ChipCase& c : ChipCases(true)) {
        SCOPED_TRACE(c.what);
        MapOnScanner s(release);
        ASSERT_TRUE(s.opened);
        c.build(s.map);
        ASSERT_TRUE(s.map.WriteMap(c.reverse));
        ASSERT_TRUE(s.map.WriteAllReg());  // the engine's next register write sends the fields

        uint16_t tables[3][kChipEntries];
        int decreasing[3], head[3], tail[3];
        for (int ch = 0; ch < 3; ++ch) {
            const Map m = s.map.Table(ch);
            gamma_map::ReduceToBreakpoints(m.data(), tables[ch], decreasing[ch], head[ch], tail[ch], c.reverse);
        }
        EXPECT_EQ(s.Memory(&sim::SimChip::sram, 0, 1536), Packed(&tables[0][0], 768));
        const uint8_t r08 = s.dev->registerValue(0x08);
        EXPECT_EQ(r08 >> 6 & 1, decreasing[0]);
        EXPECT_EQ(r08 & 0x3F, tail[0] << 5 | tail[1] << 4 | tail[2] << 3 | head[0] << 2 | head[1] << 1 | head[2]);
        for (int ch = 0; ch < 3; ++ch) {
            SCOPED_TRACE(ch);
            ExpectChipOutput(s.ChipGamma(ch), c.want[static_cast<size_t>(ch)], c.tolerance);
        }
    }
}

TEST_P(GammaOnScanner, WriteFailuresAnswerFalse)
{
    MapOnScanner s(GetParam());
    s.map.SetMap(nullptr, 16, 0);
    s.dev->faults().add({.kind = sim::SimFaultKind::Fail, .target = sim::SimFaultTarget::BulkOut});
    EXPECT_FALSE(s.map.WriteMap(false));
    EXPECT_TRUE(s.map.WriteMap(false));
}

INSTANTIATE_TEST_SUITE_P(Releases, GammaOnScanner, ::testing::Values(0x300, 0x400, 0x500),
                         [](const auto& info) { return "Release" + std::to_string(info.param / 0x100) + "00"; });

TEST(GammaOnScanner846, LinearTablesLandOnTheBusAndTheChipFollowsThem)
{
    for (const ChipCase& c : ChipCases(false)) {
        SCOPED_TRACE(c.what);
        MapOnScanner s(0x600);
        ASSERT_TRUE(s.opened);
        c.build(s.map);
        ASSERT_TRUE(s.map.WriteMap(c.reverse));
        for (int ch = 0; ch < 3; ++ch) {
            SCOPED_TRACE(ch);
            const Map m = s.map.Table(ch);
            uint16_t table[kChipEntries];
            gamma_map::SampleLinearTable(m.data(), table);
            EXPECT_EQ(s.Memory(&sim::SimChip::bus, 0x1000000 + 0x200 * static_cast<uint64_t>(ch), 512), Packed(table, 256));
            const uint8_t zero = static_cast<uint8_t>(0xC5 + 2 * ch);
            EXPECT_EQ(s.dev->registerValue(zero) << 8 | s.dev->registerValue(zero + 1), gamma_map::LinearZeroPoint(m[0]));
            ExpectChipOutput(s.ChipGamma(ch), c.want[static_cast<size_t>(ch)], c.tolerance);
        }
        EXPECT_EQ(s.dev->registerValue(0xBD) & 0x07, 0);  // N fields
        EXPECT_EQ(s.dev->registerValue(0xBE) & 0x07, 7);  // F fields
    }
}

TEST(GammaOnScanner846, TheSecondChipGetsTheTablesUnlessFrontOnly)
{
    for (int side : {2, 4, 6}) {
        SCOPED_TRACE(side);
        MapOnScanner s(0x600, [](sim::SimConfig& config) { config.secondChip = true; });
        s.map.Setting(PropRow::Slave, {1});
        s.map.m_nSide = side;
        s.map.SetMap(nullptr, 16, 0);
        s.map.InverseMap(true);
        ASSERT_TRUE(s.map.WriteMap(false));
        const std::vector<uint8_t> second = s.Memory(&sim::SimChip::secondChipMemory, 0x1000000, 0x600);
        EXPECT_EQ(second, side == 2 ? std::vector<uint8_t>(0x600, second[0]) : s.Memory(&sim::SimChip::bus, 0x1000000, 0x600));
        if (side != 2) {
            EXPECT_EQ(second[0] | second[1] << 8, 65535 - 256);  // R entry 0 of the complement
        }
    }
    // A refused piece to the second chip answers false.
    MapOnScanner s(0x600);  // no second chip: its data requests are refused
    s.map.Setting(PropRow::Slave, {1});
    s.map.m_nSide = 6;
    s.map.SetMap(nullptr, 16, 0);
    EXPECT_FALSE(s.map.WriteMap(false));
}

TEST(GammaOnScanner846, WriteFailuresAnswerFalse)
{
    // A table refused, and the zero points not sent.
    for (sim::SimFaultTarget target : {sim::SimFaultTarget::BulkOut, sim::SimFaultTarget::Control}) {
        MapOnScanner s(0x600);
        s.map.SetMap(nullptr, 16, 0);
        s.dev->faults().add({.kind = sim::SimFaultKind::Fail, .target = target, .command = target == sim::SimFaultTarget::Control ? 0x83 : -1});
        EXPECT_FALSE(s.map.WriteMap(false));
        EXPECT_TRUE(s.map.WriteMap(false));
    }
}

TEST(GammaOnScannerGL646, NoGammaMemoryNothingSent)
{
    for (uint16_t release : {0x100, 0x200}) {
        MapOnScanner s(release);
        s.map.SetMap(nullptr, 16, 0);
        EXPECT_FALSE(s.map.WriteMap(false)) << release;
        EXPECT_TRUE(s.dev->transcript().requests().empty()) << release;
    }
}

}  // namespace
