// The driver commands that describe the scanner, on the driver object without a device:
// capabilities, lens and mode records per source, map geometry, tone maps in, layouts, and the
// answers of a null record.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "LegacyDriverBench.h"

namespace {

using namespace legacy_driver;

// No command 0 is sent in these tests, so the answers come from the settings and the static
// records alone. The members' order matters: the globals are made before the driver object and
// outlive it.
class LegacyDescribe : public testing::Test {
protected:
    FreshDriverGlobals globals;
    TestQuenlor q;
};

TEST_F(LegacyDescribe, CapabilitiesFollowTheSettingsEachTime)
{
    const tagSCANCAPS initial = InitialCaps();
    // 0x2061 joins the four bits the command works out from the settings: 0x1, 0x20, 0x40 and
    // 0x2000. All other bits must come through as they were in the initial record.
    const uint32_t kept = initial.dwFlags & ~uint32_t{0x2061};

    q.Setting(PropRow::MultiExposure, {1});
    ASSERT_TRUE(q.Entry({}, {"Positive", "ADF"}));
    tagSCANCAPS caps{};
    ASSERT_EQ(q.Command(4, 0, &caps), 0);
    EXPECT_EQ(caps.dwFlags, kept | 0x1 | 0x20 | 0x2000);
    tagSCANCAPS rest = caps;
    // With the flags put back, one comparison covers the rest of the record.
    rest.dwFlags = initial.dwFlags;
    EXPECT_EQ(std::memcmp(&rest, &initial, sizeof rest), 0) << "only the flags are patched";
    EXPECT_EQ(caps.wMaxType, 4);
    EXPECT_EQ(caps.dwBitCodes, 8u);
    EXPECT_EQ(caps.wLenses, 1);

    // A later call clears what the earlier one set.
    q.Setting(PropRow::MultiExposure, {0});
    // Multi-exposure, Positive and ADF are gone and Negative is new, so 0x1, 0x20 and 0x2000 must
    // drop out while 0x40 comes in.
    ASSERT_TRUE(q.Entry({}, {"Negative"}));
    ASSERT_EQ(q.Command(4, 0, &caps), 0);
    EXPECT_EQ(caps.dwFlags, kept | 0x40);
    ASSERT_TRUE(q.Entry({}, {}));
    ASSERT_EQ(q.Command(4, 0, &caps), 0);
    EXPECT_EQ(caps.dwFlags, kept);
    EXPECT_EQ(sCaps.dwFlags, kept) << "the patch stays in the static record";
}

// What the lens and mode commands answer for one source under one set of settings.
struct SourceCase {
    const char* name;
    int source;
    std::vector<std::pair<std::string, std::string>> addOn;
    int unitDpi;
    int sensorDpi, motorDpi;
    short status;
    std::optional<std::array<uint16_t, 18>> lens;  // expected record when accepted
};

// Builds an expected record from the static one and a list of index and value pairs. Fields not
// listed must come back with their static values, so a case also catches a change where none
// belongs.
std::array<uint16_t, 18> Lens(const tagLENSINFO& base, std::initializer_list<std::pair<int, uint16_t>> changes)
{
    std::array<uint16_t, 18> w{};
    std::memcpy(w.data(), base.w, sizeof base.w);
    for (const auto& [i, v] : changes)
        w[static_cast<size_t>(i)] = v;
    return w;
}

TEST_F(LegacyDescribe, LensInfoPerSource)
{
    // PageSize: reflective 2400 x 3600, positive 1200 x 1800, negative 0 x 600 (UnitDpi units).
    const std::vector<int> page = {2400, 3600, 1200, 1800, 0, 600};
    // MINDPI holds one value per source in the order reflective, positive, negative. Without it
    // the expected minimum is 100 for reflective and 600 for positive. PSEUDODPI goes to fields 2
    // and 6.
    const std::vector<std::pair<std::string, std::string>> full = {{"MINDPI", "75, 150, 200"}, {"PSEUDODPI", "4800"}};
    // Page sizes are converted to 300 units per inch: at UnitDpi 1200 the reflective 2400 x 3600
    // becomes 600 x 900, in fields 9 to 11 and 13 to 15. A width of 0, or a UnitDpi of 0 or less,
    // leaves the static size. Field 3 takes the sensor's resolution and field 7 the larger of
    // sensor and motor, so 1200 and 2400 give 1200 and 2400.
    const SourceCase cases[] = {
        {"ReflectiveWithAddOn", 0, full, 1200, 2400, 1200, 0,
         Lens(rLensInf, {{0, 75}, {4, 75}, {2, 4800}, {6, 4800}, {3, 2400}, {7, 2400},
                         {9, 600}, {10, 600}, {11, 600}, {13, 900}, {14, 900}, {15, 900}})},
        {"PositiveWithAddOn", 1, full, 1200, 2400, 2400, 0,
         Lens(tLensInf, {{0, 150}, {4, 150}, {2, 4800}, {6, 4800}, {3, 2400}, {7, 2400},
                         {9, 300}, {10, 300}, {11, 300}, {13, 450}, {14, 450}, {15, 450}})},
        {"NegativeKeepsTheStaticWidth", 2, full, 1200, 1200, 2400, 0,
         Lens(nLensInf, {{0, 200}, {4, 200}, {2, 4800}, {6, 4800}, {3, 1200}, {7, 2400},
                         {13, 150}, {14, 150}, {15, 150}})},
        {"ReflectiveWithoutAddOn", 0, {}, 1200, 1200, 1200, 0,
         Lens(rLensInf, {{0, 100}, {4, 100}, {3, 1200}, {7, 1200},
                         {9, 600}, {10, 600}, {11, 600}, {13, 900}, {14, 900}, {15, 900}})},
        {"PositiveWithoutMinDpi", 1, {{"PSEUDODPI", "4800"}}, 1200, 1200, 1200, 0,
         Lens(tLensInf, {{0, 600}, {4, 600}, {2, 4800}, {6, 4800}, {3, 1200}, {7, 1200},
                         {9, 300}, {10, 300}, {11, 300}, {13, 450}, {14, 450}, {15, 450}})},
        {"UnitDpiZeroKeepsThePage", 0, {}, 0, 1200, 1200, 0,
         Lens(rLensInf, {{0, 100}, {4, 100}, {3, 1200}, {7, 1200}})},
        {"UnitDpiNegativeKeepsThePage", 1, {}, -5, 1200, 1200, 0,
         Lens(tLensInf, {{0, 600}, {4, 600}, {3, 1200}, {7, 1200}})},
        {"FeederChangesOnlyResolutions", 3, full, 1200, 2400, 1200, 0,
         Lens(aLensInf, {{2, 4800}, {6, 4800}, {3, 2400}, {7, 2400}})},
        {"SheetFeederRefused", 4, full, 1200, 2400, 1200, -10, std::nullopt},
        {"NoSuchSource", 0xFFFF, full, 1200, 2400, 1200, -10, std::nullopt},
    };
    q.Setting(PropRow::PageSize, page);
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(q.Entry(c.addOn));
        q.Setting(PropRow::UnitDpi, {c.unitDpi});
        q.Setting(PropRow::HwDpi, {c.sensorDpi});
        q.Setting(PropRow::MotorDpi, {c.motorDpi, 300});
        tagLENSINFO lens{};
        // The source travels in the upper 16 bits. The cast comes before the shift because 0xFFFF
        // shifted as a signed int would overflow.
        const short status = q.Command(5, static_cast<uint32_t>(c.source) << 16 | 0x0001, &lens);
        EXPECT_EQ(status, c.status);
        // Refused sources have only their status to check.
        if (!c.lens)
            continue;
        for (size_t i = 0; i < 18; ++i)
            EXPECT_EQ(lens.w[i], (*c.lens)[i]) << "field " << i;
    }
}

TEST_F(LegacyDescribe, ModeInfoPerSource)
{
    // The index is the source number, so the order must stay reflective, positive, negative,
    // feeder.
    const tagMODEINFO* statics[] = {&rModeInf, &tModeInf, &nModeInf, &aModeInf};
    struct Case {
        bool addOn;
        int sensor, motor;
        uint16_t pseudo, optical;
    };
    for (const Case& c : {Case{true, 2400, 1200, 4800, 2400}, Case{false, 1200, 2400, 9600, 2400},
                          Case{false, 1200, 1200, 9600, 1200}}) {
        ASSERT_TRUE(c.addOn ? q.Entry({{"PSEUDODPI", "4800"}}) : q.Entry({}));
        q.Setting(PropRow::HwDpi, {c.sensor});
        q.Setting(PropRow::MotorDpi, {c.motor});
        for (int source = 0; source < 4; ++source) {
            SCOPED_TRACE(testing::Message() << "source " << source << " sensor " << c.sensor << " motor " << c.motor);
            tagMODEINFO mode{};
            ASSERT_EQ(q.Command(30, static_cast<uint32_t>(source) << 16, &mode), 0);
            tagMODEINFO expected = *statics[source];
            expected.w[6] = expected.w[10] = c.pseudo;
            expected.w[7] = static_cast<uint16_t>(c.sensor);
            // The larger of sensor and motor, as in the lens record: 1200 and 2400 give 2400,
            // while field 7 keeps the sensor's 1200.
            expected.w[11] = c.optical;
            for (size_t i = 0; i < 12; ++i)
                EXPECT_EQ(mode.w[i], expected.w[i]) << "field " << i;
        }
        tagMODEINFO mode{};
        // Source 4 is refused here with the same -10 as by the lens command.
        EXPECT_EQ(q.Command(30, 4u << 16, &mode), -10);
    }
}

TEST_F(LegacyDescribe, MapGeometryAndLayout)
{
    tagMAPINFO info{};
    ASSERT_EQ(q.Command(6, 0, &info), 0);
    const uint16_t expected[5] = {65535, 3, 2, 16384, 4};
    EXPECT_EQ(std::memcmp(&info, expected, sizeof expected), 0);

    tagIMGLAYOUT layout{};
    // The area is in 1/300 inch and the scan at 600 dpi, so each measure doubles: width 2550 gives
    // 5100 pixels, height 3300 gives 6600 lines. Three bytes a pixel make 15300, already a
    // multiple of 4, so the alignment adds nothing.
    layout.idef.dwFlags = kDefAlign4;
    layout.idef.wX = 300;
    layout.idef.wY = 600;
    layout.idef.wWidth = 2550;
    layout.idef.wHeight = 3300;
    layout.idef.wXDpi = layout.idef.wYDpi = 600;
    layout.idef.wType = kTypeColor24;
    const tagIMGDEF def = layout.idef;
    ASSERT_EQ(q.Command(8, 0, &layout), 0);
    EXPECT_EQ(layout.dwPixels, 5100u);
    EXPECT_EQ(layout.dwBytesPerLine, 15300u);
    EXPECT_EQ(layout.dwLines, 6600u);
    EXPECT_EQ(layout.dwX, 600u);
    EXPECT_EQ(layout.dwY, 1200u);
    EXPECT_EQ(std::memcmp(&layout.idef, &def, sizeof def), 0) << "the area stays";
}

TEST_F(LegacyDescribe, ToneMapsOneForAllThreeOrNone)
{
    // Three maps of 65536 entries lie one after the other. They differ at each index checked
    // below, or at least from the first map, so a channel filled from the wrong place shows: entry
    // 40000 is 25535, 20000 and 52768.
    std::vector<uint16_t> maps(3 * 65536);
    for (size_t i = 0; i < 65536; ++i) {
        maps[i] = static_cast<uint16_t>(65535 - i);
        maps[65536 + i] = static_cast<uint16_t>(i / 2);
        maps[2 * 65536 + i] = static_cast<uint16_t>(32768 + i / 2);
    }
    // Reads the pointer anew on each call, so it also follows a table that a later command
    // replaces. It may be used only once the first command 7 has made the table.
    const auto table = [&](int channel, size_t i) { return q.m_pMap[static_cast<size_t>(channel) * 65536 + i]; };

    ASSERT_EQ(q.Command(7, 1, maps.data()), 0);
    ASSERT_NE(q.m_pMap, nullptr);
    for (size_t i : {size_t{0}, size_t{1}, size_t{40000}, size_t{65535}})
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_EQ(table(channel, i), maps[static_cast<size_t>(channel) * 65536 + i]) << channel << " " << i;

    ASSERT_EQ(q.Command(7, 0, maps.data()), 0);
    for (size_t i : {size_t{0}, size_t{1}, size_t{40000}, size_t{65535}})
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_EQ(table(channel, i), maps[i]) << "kind 0: the first map on channel " << channel;

    // Without data: identities on all three, nothing read from a null address.
    ASSERT_EQ(q.Command(7, 1, nullptr), 0);
    // The table still held the first map from the call before, so these identities prove that a
    // null address resets the maps and doesn't just leave them.
    for (size_t i : {size_t{0}, size_t{1}, size_t{40000}, size_t{65535}})
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_EQ(table(channel, i), i) << channel;
}

TEST_F(LegacyDescribe, NullRecordsAnswerNotCarriedOutAndTouchNothing)
{
    // These settings would add flags to the static record, so a patch made before the null check
    // would show in the comparison below.
    q.Setting(PropRow::MultiExposure, {1});
    ASSERT_TRUE(q.Entry({}, {"Positive"}));
    const tagSCANCAPS before = sCaps;
    for (uint16_t command : {4, 5, 6, 8, 30})
        EXPECT_EQ(q.Command(command, 0, nullptr), -13) << command;
    EXPECT_EQ(std::memcmp(&sCaps, &before, sizeof before), 0) << "the static record is not patched";
    EXPECT_EQ(q.api(nullptr), -13);
}

}  // namespace
