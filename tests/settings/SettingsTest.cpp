// Reading a model's settings: entries, key forms, levels, motor data and add-on values, and
// settings files that break the rules.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "Bundle.h"
#include "PendingRegisters.h"
#include "TempDir.h"
#include "TestModel.h"
#include "settings/Registry.h"

namespace {

constexpr uint16_t kVid = 0x3A7C;
constexpr uint16_t kArdo = 0x0A01;

class Settings : public CRegistry {
public:
    using CRegistry::m_afe;
    using CRegistry::m_reg;

    // The pending controller (or front-end) registers, in list order.
    std::vector<int> Dirty(bool afe = false) const
    {
        const std::vector<uint8_t> pending = PendingRegisters(*this, afe);
        return {pending.begin(), pending.end()};
    }
};

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SelectTestModel("QuenlorArdo"));
        platform::SetResourceDirectory(QUENLOR_TEST_DATA_DIR "/settings");
        ASSERT_TRUE(s.OpenRegistry(kVid, kArdo, 0, false));
    }
    void TearDown() override { platform::SetResourceDirectory(""); }

    Settings s;
};

TEST_F(SettingsFile, OpensOnlyAnEntryWithItsAddOn)
{
    Settings other;
    EXPECT_FALSE(other.OpenRegistry(kVid, 0x0A02, 0, false));  // entry without "Add-On"
    EXPECT_FALSE(other.IsRegistryOpen());
    EXPECT_FALSE(other.OpenRegistry(kVid, 0x0A09, 0, false));  // no entry

    // A failed open leaves nothing of an earlier one behind.
    ASSERT_TRUE(other.OpenRegistry(kVid, kArdo, 0, false));
    EXPECT_FALSE(other.OpenRegistry(kVid, 0x0A02, 0, false));
    EXPECT_FALSE(other.IsRegistryOpen());
    EXPECT_TRUE(other.ReadSettings(-1, -1, -1, -1));
    EXPECT_EQ(other.HwDpi(), 0);

    // The dated settings serve serial 20100611; the root key prefixes the entry name.
    ASSERT_TRUE(other.OpenRegistry(kVid, kArdo, 20100611, false));
    other.ReadSettings(-1, -1, -1, -1);
    EXPECT_EQ(other.HwDpi(), 4800);
    other.SetVendorRootKey("Q-");
    ASSERT_TRUE(other.OpenRegistry(kVid, kArdo, 0, false));
    other.ReadSettings(-1, -1, -1, -1);
    EXPECT_EQ(other.HwDpi(), 300);

    // Cyra has no dated settings, so the serial changes nothing (and its list is not here).
    ASSERT_TRUE(SelectTestModel("QuenlorCyra"));
    EXPECT_FALSE(other.OpenRegistry(kVid, kArdo, 20100611, false));
    ASSERT_TRUE(SelectTestModel("QuenlorArdo"));
}

TEST_F(SettingsFile, ModelEntryKeyForms)
{
    s.m_nSettingDpi = 77;
    ASSERT_TRUE(s.ReadSettings(-1, -1, -1, -1));
    EXPECT_EQ(s.m_nSettingDpi, 77);

    // The "0" block, then single keys: 02 overrides the block, 06.18 masks, 10 is a run.
    EXPECT_EQ(s.m_reg[0x01], 0x20);
    EXPECT_EQ(s.m_reg[0x02], 0x85);
    EXPECT_EQ(s.m_reg[0x06], 0xF7);
    EXPECT_EQ(s.m_reg[0x10], 0x11);
    EXPECT_EQ(s.m_reg[0x12], 0x33);
    EXPECT_EQ(s.Dirty(), (std::vector<int>{0x01, 0x02, 0x06, 0x10, 0x11, 0x12}));

    // "@" and "&" blocks, @XX runs into low bytes, &XX.MM masks a high byte.
    EXPECT_EQ(s.m_afe[5], 0x0112);
    EXPECT_EQ(s.m_afe[8], 0x00AA);
    EXPECT_EQ(s.m_afe[9], 0x03BB);
    EXPECT_EQ(s.Dirty(true), (std::vector<int>{5, 8, 9}));

    EXPECT_EQ(s.HwDpi(), 1200);  // spelled "hwdpi" in the file
    EXPECT_EQ(s.MotorDpi()[0], 2400);
    EXPECT_EQ(s.MotorDpi()[1], 0);
    EXPECT_EQ(s.LineSpace(), 16);
    EXPECT_EQ(std::vector<int>(s.AreaPage(), s.AreaPage() + 5), (std::vector<int>{0, -10, 8500, 11700, 0}));
    EXPECT_EQ(s.GetSupportSource(), 1 | 2 | 4);
}

TEST_F(SettingsFile, LevelWalk)
{
    struct Case {
        const char* what;
        int source, bits, dpi, side;
        std::function<void(Settings&)> flags;
        int settingDpi, lineSpace, lineAdd, sensorSpeed, afe5;
    };
    auto none = [](Settings&) {};
    const Case cases[] = {
        {"between levels takes the higher", 0, 24, 400, 2, none, 600, 6, 8, 2, 0x0134},
        {"above every level takes the highest", 0, 24, 1200, 2, none, 600, 6, 8, 2, 0x0134},
        {"exact level", 0, 24, 300, 2, none, 300, 3, 0, 2, 0x0134},
        {"16-bit depth", 0, 48, 600, 2, none, 600, 6, 16, 2, 0x0134},
        {"1 bit without Bw reads Gray", 0, 1, -1, 2, none, 0, 16, 1, 2, 0x0134},
        {"true gray", 0, 1, -1, 2, [](Settings& r) { r.m_bTrueGray = true; }, 0, 16, 2, 2, 0x0134},
        {"colour to gray has no level here", 0, 8, -1, 2, [](Settings& r) { r.m_bColorToGray = true; }, 0, 16, 0, 2, 0x0134},
        {"IR and bus power name their own level", 0, 24, -1, 2,
         [](Settings& r) { r.m_bInfrared = r.m_bBusPower = true; }, 0, 16, 0, 7, 0x0112},
        {"feeder 1 bit reads Bw", 4, 1, -1, 4, none, 0, 16, 99, 4, 0x0112},
        {"duplex includes single first", 4, 24, -1, 6, none, 0, 16, 66, 4, 0x0112},
        {"film with a side level", 1, 24, 2000, 2, none, 2400, 24, 0, 0, 0x0112},
        {"unknown source reads the entry only", 3, -1, -1, -1, none, 0, 16, 0, 0, 0x0112},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings r;
        ASSERT_TRUE(r.OpenRegistry(kVid, kArdo, 0, false));
        c.flags(r);
        ASSERT_TRUE(r.ReadSettings(c.source, c.bits, c.dpi, c.side));
        EXPECT_EQ(r.m_nSettingDpi, c.settingDpi);
        EXPECT_EQ(r.LineSpace(), c.lineSpace);
        EXPECT_EQ(r.LineAdd(), c.lineAdd);
        EXPECT_EQ(r.SensorSpeed(), c.sensorSpeed);
        EXPECT_EQ(r.m_afe[5], c.afe5);
    }
}

TEST_F(SettingsFile, LevelsOverrideAndNothingCarriesOver)
{
    s.ReadSettings(2, -1, -1, -1);  // Negative includes Positive, then sets its own PostTG
    EXPECT_EQ(std::vector<int>(s.PostTG(), s.PostTG() + 9), (std::vector<int>{9, 0, 0, 0, 0, 0, 0, 0, 0}));
    s.ReadSettings(0, 1, 600, 2);
    EXPECT_EQ(s.LineSel()[0], 6);
    EXPECT_EQ(s.LineSel()[1], 7);
    EXPECT_EQ(s.PostTG()[0], 0);  // the film level's value is gone
    s.ReadSettings(0, 24, 600, 2);
    EXPECT_EQ(s.LineSel()[0], 0);
}

TEST_F(SettingsFile, ReadKeyOfAMissingOrNonDictionaryPathChangesNothing)
{
    s.ReadSettings(-1, -1, -1, -1);
    const auto regs = s.m_reg;
    const auto afe = s.m_afe;
    const int lineSpace = s.LineSpace();
    for (const char* path : {"Nope", "Reflection\\Nope", "Reflection\\SensorSpeed", "Motor\\CURVE", "\\"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(s.ReadKey(path));
        EXPECT_EQ(s.m_reg, regs);
        EXPECT_EQ(s.m_afe, afe);
        EXPECT_EQ(s.LineSpace(), lineSpace);
    }
    EXPECT_TRUE(s.ReadKey("Reflection\\"));  // a trailing backslash names the level itself
    EXPECT_EQ(s.SensorSpeed(), 2);
}

TEST_F(SettingsFile, MotorCurvesAndSlopes)
{
    int start = -1, top = -1, exponent = -1;
    ASSERT_TRUE(s.GetCurve(start, top, exponent, 2, 1));
    EXPECT_EQ(std::vector<int>({start, top, exponent}), (std::vector<int>{30, 4000, 200}));
    ASSERT_TRUE(s.GetCurve(start, top, exponent, -1, 1));  // one selector -1: the plain curve
    EXPECT_EQ(start, 20);
    start = -5;
    EXPECT_FALSE(s.GetCurve(start, top, exponent, 3, 3));
    EXPECT_EQ(start, -5);
    EXPECT_FALSE(s.Curve(start, top, exponent, true, -1, -1, false));  // never written
    s.m_bAdfFeed = true;
    ASSERT_TRUE(s.GetCurve(start, top, exponent, -1, -1));
    EXPECT_EQ(top, 2000);
    s.m_bAdfFeed = false;

    std::vector<uint16_t> table(2048, 0xEEEE);
    int count = -1;
    ASSERT_TRUE(s.GetSlope(table.data(), 2048, count, -1, -1));
    EXPECT_EQ(count, 4);
    EXPECT_EQ(table[0], 0x1000);
    EXPECT_EQ(table[3], 0x4000);
    EXPECT_EQ(table[4], 0xEEEE);
    ASSERT_TRUE(s.GetSlope(table.data(), 2048, count, 1, 2));
    EXPECT_EQ(count, 512);
    EXPECT_EQ(table[511], 4000 - 511);
    ASSERT_TRUE(s.GetSlope(table.data(), 512, count, 1, 2));  // exactly fits

    // A slope longer than the table is refused.
    std::vector<uint16_t> small(511 + 1, 0xEEEE);
    count = -1;
    EXPECT_FALSE(s.GetSlope(small.data(), 511, count, 1, 2));
    EXPECT_EQ(count, -1);
    EXPECT_EQ(small[0], 0xEEEE);
    EXPECT_FALSE(s.GetSlope(table.data(), 2048, count, 9, 9));
}

TEST_F(SettingsFile, AddOnValuesAreLookedUpUpperCased)
{
    int warmUp = -1;
    ASSERT_TRUE(s.ReadAddOn("WarmUpTime", &warmUp, 1));
    EXPECT_EQ(warmUp, 45);  // WARMUPTIME, not the key spelled WarmUpTime
    int ratio[2] = {};
    ASSERT_TRUE(s.ReadAddOn("motorbackratio", ratio, 2));
    EXPECT_EQ(ratio[0], 80);
    EXPECT_EQ(ratio[1], 70);
    int untouched = -7;
    EXPECT_FALSE(s.ReadAddOn("LampOffTime", &untouched, 1));  // data, not text
    EXPECT_FALSE(s.ReadAddOn("ScanCancel", &untouched, 1));
    EXPECT_EQ(untouched, -7);
    EXPECT_FALSE(s.WriteAddOn("WarmUpTime", "10", 1));
    ASSERT_TRUE(s.ReadAddOn("WarmUpTime", &warmUp, 1));
    EXPECT_EQ(warmUp, 45);
}

TEST(SettingsValues, GetValsReadsNumbersLikeTheFilesWriteThem)
{
    struct Case {
        const char* text;
        std::vector<int> values;
    } cases[] = {
        {"1200, 600", {1200, 600}},
        {"1200", {1200, 0}},
        {"0x10,-3", {16, -3}},
        {"", {0, 0}},
        {"1.5, 7", {1, 0}},
        {" \t-0X1f ,  2", {-31, 2}},
        {"abc, 5", {0, 0}},
        {"-2147483648, 4294967295", {INT_MIN, -1}},
        {"1,2,3,4", {1, 2}},
        {"0x100000005, 99999999999", {-1, -1}},  // beyond 32 bits: the largest value, never a wrap
    };
    for (const Case& c : cases) {
        int values[2] = {99, 99};
        CRegistry::GetVals(c.text, values, 2, false);
        EXPECT_EQ(std::vector<int>(values, values + 2), c.values) << '"' << c.text << '"';
    }
    for (const char* key : {"06", "a1", "FE.80"})
        EXPECT_TRUE(CRegistry::IsRegister(key)) << key;
    for (const char* key : {"6", "100", "0g", "FE80", "@05"})
        EXPECT_FALSE(CRegistry::IsRegister(key)) << key;
}

// Settings that break the rules load without harm and with a defined result.
class BrokenSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SelectTestModel("QuenlorArdo"));
        platform::SetResourceDirectory(m_dir.path());
    }
    void TearDown() override { platform::SetResourceDirectory(""); }

    // Opens an entry whose body (the XML inside the entry's dict) is given.
    bool Open(const std::string& body)
    {
        m_dir.write("ScanInfoQuenlorArdo.plist",
                    "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>VID_3A7C&amp;PID_0A01</key><dict>"
                    "<key>Add-On</key><dict/>" + body + "</dict></dict></plist>");
        return s.OpenRegistry(kVid, kArdo, 0, false);
    }

    static std::string Key(const std::string& key)
    {
        std::string xml = "<key>";
        for (char ch : key)
            xml += ch == '&' ? std::string("&amp;") : std::string(1, ch);
        return xml + "</key>";
    }
    static std::string Data(const std::string& key, const std::string& base64)
    {
        return Key(key) + "<data>" + base64 + "</data>";
    }
    static std::string Text(const std::string& key, const std::string& text)
    {
        return "<key>" + key + "</key><string>" + text + "</string>";
    }
    static std::string Level(const std::string& key, const std::string& body)
    {
        return "<key>" + key + "</key><dict>" + body + "</dict>";
    }

    TempDir m_dir;
    Settings s;
};

TEST_F(BrokenSettings, RegisterAndFrontEndAddressesStayInTheImages)
{
    ASSERT_TRUE(Open(Data("FF", "AQ==")             // register 0xFF
                     + Data("1FF", "AQ==")          // register 0x1FF
                     + Data("100000005", "AQ==")    // would wrap round to register 5
                     + Data("@100000005", "AQ==")   // would wrap round to front-end 5
                     + Data("FC", "AQIDBAU=")       // 01..05 from 0xFC: 0xFC..0xFE only
                     + Data("0", "BQb/AQc=")        // {05,06} {FF,01} and an odd 07
                     + Data("@30", "AQ==")          // front-end 48
                     + Data("@2E", "AQIDBA==")      // 01..04 from 46: 46 and 47 only
                     + Data("&2F.FF", "Bw==")       // masked high byte of 47
                     + Data("@", "MAE=")            // block pair for front-end 48
                     + Data("&", "QAE=")            // block pair for front-end 64
                     + Text("05", "12")             // register key with text: not data
                     + "<key>HwDpi</key><data>AQ==</data>"));  // property with data: not text
    ASSERT_TRUE(s.ReadSettings(-1, -1, -1, -1));
    EXPECT_EQ(s.m_reg[0xFC], 1);
    EXPECT_EQ(s.m_reg[0xFE], 3);
    EXPECT_EQ(s.m_reg[0x05], 6);
    EXPECT_EQ(s.m_afe[5], 0);
    EXPECT_EQ(s.Dirty(), (std::vector<int>{0x05, 0xFC, 0xFD, 0xFE}));
    EXPECT_EQ(s.m_afe[46], 0x01);
    EXPECT_EQ(s.m_afe[47], 0x0702);
    EXPECT_EQ(s.Dirty(true), (std::vector<int>{46, 47}));
    EXPECT_EQ(s.HwDpi(), 0);
}

TEST_F(BrokenSettings, IncludesThatLoopOrNestTooDeeplyAreCut)
{
    // Chain0 includes Chain1, which includes Chain2 ...; each sets LineAdd and a property of its
    // own, so what was read shows how deep the chain went.
    std::string chain;
    const char* own[] = {"HwDpi", "LineSpace", "StaggeredLine", "UnitDpi", "SensorSpeed", "SystemClock",
                         "PixelBGR", "LeadTime", "SoftwareAverage", "AfeRegRotate", "LineAdd", "FilmOnly"};
    for (int i = 0; i < 12; ++i) {
        const std::string body = i < 11 ? Text("#INCLUDE", "..\\Chain" + std::to_string(i + 1)) : std::string();
        chain += Level("Chain" + std::to_string(i), body + Text(own[i], "7"));
    }
    ASSERT_TRUE(Open(Level("A", Text("#INCLUDE", "..\\B") + Text("LineAdd", "1")) +
                     Level("B", Text("#INCLUDE", "..\\A") + Text("LineSpace", "2")) +
                     Level("Self", Text("#INCLUDE", ".") + Text("UnitDpi", "3")) +
                     Level("AVeryLongLevelNameThatIsLonger", Text("HwDpi", "4800")) +
                     Level("Long", Text("#INCLUDE", "..\\AVeryLongLevelNameThatIsLonger")) +
                     Level("Absolute", Text("#INCLUDE", "A")) + chain));
    EXPECT_TRUE(s.ReadKey("A"));
    EXPECT_EQ(s.LineAdd(), 1);
    EXPECT_EQ(s.LineSpace(), 2);
    EXPECT_TRUE(s.ReadKey("Self"));
    EXPECT_EQ(s.UnitDpi(), 3);
    EXPECT_TRUE(s.ReadKey("Long"));
    EXPECT_EQ(s.HwDpi(), 4800);
    EXPECT_TRUE(s.ReadKey("Absolute"));  // a text without "." names a path from the entry
    EXPECT_EQ(s.LineSpace(), 2);

    s.ReadSettings(-1, -1, -1, -1);
    EXPECT_TRUE(s.ReadKey("Chain0"));
    EXPECT_EQ(s.HwDpi(), 7);             // the level itself
    EXPECT_EQ(s.SoftwareAverage(), 7);   // eight includes down: the deepest read
    EXPECT_EQ(s.AfeRegRotate(), 0);      // nine includes down: cut
    EXPECT_EQ(s.FilmOnly(), 0);
}

TEST_F(BrokenSettings, ResolutionLevelsAreDictionariesNamedByDigits)
{
    ASSERT_TRUE(Open(Level("600", Text("LineAdd", "6")) + Level("1200abc", Text("LineAdd", "12")) +
                     Text("2400", "24") + Level("99999999999", Text("LineAdd", "9")) + Level("0", "")));
    ASSERT_TRUE(s.ReadSettings(-1, -1, 1000, -1));  // levels right under the entry
    EXPECT_EQ(s.m_nSettingDpi, 600);
    EXPECT_EQ(s.LineAdd(), 6);

    ASSERT_TRUE(Open(Level("Reflection", Level("x", "") + Text("300", "3"))));
    s.m_nSettingDpi = 5;
    ASSERT_TRUE(s.ReadSettings(0, -1, 300, -1));
    EXPECT_EQ(s.m_nSettingDpi, 5);  // no resolution level: the level is skipped
}

TEST_F(BrokenSettings, MotorDataAndSourcesOfTheWrongShape)
{
    ASSERT_TRUE(Open(Level("Motor", Data("Slope", "AQIDBAU=") + Data("Slope12", "") + Text("CURVE", "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16")) +
                     Text("ADF", "x") + "<key>Positive</key><array/>" + Level("Negative", "")));
    std::vector<uint16_t> table(4, 0xEEEE);
    int count = -1;
    ASSERT_TRUE(s.GetSlope(table.data(), 4, count, -1, -1));  // five bytes: two whole entries
    EXPECT_EQ(count, 2);
    EXPECT_EQ(table[2], 0xEEEE);
    ASSERT_TRUE(s.GetSlope(table.data(), 4, count, 1, 2));  // empty: no entries
    EXPECT_EQ(count, 0);
    int start = -1, top = -1, exponent = -1;
    EXPECT_FALSE(s.GetCurve(start, top, exponent, -1, -1));  // longer than any curve text
    EXPECT_EQ(start, -1);
    EXPECT_EQ(s.GetSupportSource(), 2);  // only levels that are dictionaries count
}

TEST_F(BrokenSettings, DamagedFilesDoNotOpen)
{
    m_dir.write("ScanInfoQuenlorArdo.plist", "<?xml version=\"1.0\"?><plist><dict><key>VID_");
    EXPECT_FALSE(s.OpenRegistry(kVid, kArdo, 0, false));
    m_dir.write("ScanInfoQuenlorArdo.plist", "<?xml version=\"1.0\"?><plist><array/></plist>");
    EXPECT_FALSE(s.OpenRegistry(kVid, kArdo, 0, false));
    EXPECT_FALSE(s.IsRegistryOpen());
    EXPECT_TRUE(s.ReadSettings(0, 24, 600, 2));  // closed: cleared images, still true
    EXPECT_EQ(s.m_reg[0x01], 0);
}

}  // namespace
