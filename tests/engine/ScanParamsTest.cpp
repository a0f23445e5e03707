// Scan parameters and the line ring on the simulated scanners of the four models, with each
// model's own settings (and, where a case needs it, a few settings replaced): what SetScanParam
// makes of a request, what lands in the device, and the ring that SetScanBuf lays out for it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Bundle.h"
#include "PropertyList.h"
#include "ScanOnScanner.h"
#include "SimFaults.h"
#include "TestModel.h"
#include "frontend/FrontEndShared.h"

namespace {

using platform::PlistValue;

using test_model::kArdo;
using test_model::kBexa;
using test_model::kCyra;
using test_model::kDova;
using test_model::ModelCase;

// Settings keys of the model entry replaced (or added) before it is opened.
using Overrides = std::vector<std::pair<std::string, PlistValue>>;

PlistValue Text(const std::string& text) { return PlistValue::MakeString(text); }

// A model's simulated scanner with the engine opened on it and the model's settings open.
class Bench {
public:
    explicit Bench(const ModelCase& model, const Overrides& overrides = {})
    {
        EXPECT_TRUE(SelectTestModel(model.model));
        const std::string folder = std::string(QUENLOR_RESOURCES_DIR "/") + model.model;
        platform::SetResourceDirectory(folder);
        scanner = std::make_unique<ScanOnScanner>(model.release);
        EXPECT_TRUE(scanner->opened);
        EXPECT_TRUE(Open(folder + "/ScanInfo" + model.model + ".plist", overrides));
        scan().ReadSettings(-1, -1, -1, -1);  // the model's own values, as the bring-up leaves them
        scanner->dev->transcript().clear();
    }
    ~Bench()
    {
        scanner.reset();
        platform::SetResourceDirectory("");
        SelectTestModel("QuenlorArdo");
    }

    TestScan& scan() { return scanner->object; }
    uint8_t Peek(uint8_t r) { return scanner->Peek(r); }
    uint16_t Peek16(uint8_t r) { return static_cast<uint16_t>(Peek(r) << 8 | Peek(r + 1)); }
    std::array<uint8_t, 256> Registers()
    {
        std::array<uint8_t, 256> all{};
        for (int r = 1; r < 255; ++r)
            all[r] = Peek(static_cast<uint8_t>(r));
        return all;
    }
    // Controller register writes since the transcript was cleared.
    size_t RegisterWrites()
    {
        size_t n = 0;
        for (const std::string& line : scanner->dev->transcript().lines())
            n += line.rfind("W", 0) == 0 ? 1 : 0;
        return n;
    }
    void Forget() { scanner->dev->transcript().clear(); }

    // A request of the model's film source (or another), already in m_imgOut.
    void Request(int bits, int dpi, int x, int pixels, int lines, int source = 1)
    {
        TestScan& s = scan();
        s.m_nSource = source;
        s.m_imgOut = {};
        s.m_imgOut.nBits = bits;
        s.m_imgOut.nXDpi = dpi;
        s.m_imgOut.nYDpi = dpi;
        s.m_imgOut.nX = x;
        s.m_imgOut.nPixels = pixels;
        s.m_imgOut.nLines = lines;
        s.m_imgOut.nThreshold = 128;
    }

    std::unique_ptr<ScanOnScanner> scanner;

private:
    bool Open(const std::string& path, const Overrides& overrides)
    {
        const std::optional<PlistValue> list = platform::ReadPropertyListFile(path);
        if (!list || list->keys().empty())
            return false;
        std::vector<std::string> keys = list->keys();
        std::vector<PlistValue> entries = list->items();
        char name[32];
        std::snprintf(name, sizeof name, "VID_%04X&PID_%04X", ThisModel().vendorId, ThisModel().productId);
        for (size_t e = 0; e < keys.size(); ++e) {
            if (keys[e] != name)
                continue;
            std::vector<std::string> k = entries[e].keys();
            std::vector<PlistValue> v = entries[e].items();
            for (const auto& [key, value] : overrides) {
                size_t i = 0;
                while (i < k.size() && k[i] != key)
                    ++i;
                if (i == k.size()) {
                    k.push_back(key);
                    v.push_back(value);
                } else {
                    v[i] = value;
                }
            }
            entries[e] = PlistValue::MakeDictionary(std::move(k), std::move(v));
        }
        return scan().OpenSettings(PlistValue::MakeDictionary(std::move(keys), std::move(entries)),
                                   ThisModel().vendorId, ThisModel().productId);
    }
};

// ---- The chip's image -------------------------------------------------------------------------

struct ImageCase {
    ModelCase model;
    int bits, dpi, x, pixels;
    int chipDpi, chipX, chipPixels, pad;
};

void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.model.model << " " << c.bits << " bits " << c.pixels; }

class ChipImage : public testing::TestWithParam<ImageCase> {};

// The chip averages to the resolution of its sensor's divisors; the GL843 range widens a line to
// 512 pixels and the GL846 range to an even count.
TEST_P(ChipImage, FollowsTheRequest)
{
    const ImageCase& c = GetParam();
    Bench bench(c.model);
    TestScan& s = bench.scan();
    bench.Request(c.bits, c.dpi, c.x, c.pixels, 100);
    ASSERT_TRUE(s.SetScanParam());
    EXPECT_EQ(s.m_imgScan.nXDpi, c.chipDpi);
    EXPECT_EQ(s.m_imgScan.nX, c.chipX);
    EXPECT_EQ(s.m_imgScan.nPixels, c.chipPixels);
    EXPECT_EQ(s.m_nPadPixels, c.pad);
    EXPECT_EQ(s.m_imgScan.nBytesPerLine, c.chipPixels * c.bits / 8);
    EXPECT_EQ(s.m_imgScan.nYDpi, c.dpi);
    EXPECT_EQ(s.m_imgScan.nLines, 100);
    EXPECT_EQ(s.m_nSavedBits, c.bits);
    EXPECT_EQ(s.m_imgOut.nBits, c.bits);
}

INSTANTIATE_TEST_SUITE_P(
    Models, ChipImage,
    testing::Values(
        // Ardo: 7200 dpi, 1200 = 7200 / 6.
        ImageCase{kArdo, 24, 1200, 100, 1000, 1200, 100, 1000, 0},
        ImageCase{kArdo, 8, 1200, 0, 301, 1200, 0, 512, 210},
        ImageCase{kArdo, 16, 1000, 50, 850, 1200, 60, 1020, 0},
        // Bexa: 3600 dpi; 400 dpi is 3600 / 8 = 450.
        ImageCase{kBexa, 48, 400, 40, 800, 450, 45, 900, 0},
        ImageCase{kBexa, 8, 1200, 0, 601, 1200, 0, 602, 0},
        // Cyra: 4800 dpi.
        ImageCase{kCyra, 24, 1200, 100, 1000, 1200, 100, 1000, 0},
        ImageCase{kCyra, 8, 1200, 0, 301, 1200, 0, 302, 0},
        // Dova: 3200 dpi; 1200 is served by 3200 / 2 = 1600.
        ImageCase{kDova, 24, 1200, 100, 1000, 1600, 133, 1334, 0},
        ImageCase{kDova, 8, 1200, 0, 301, 1600, 0, 402, 0}),
    [](const testing::TestParamInfo<ImageCase>& info) {
        return std::string(info.param.model.model + 7) + std::to_string(info.param.bits) + "Bits" +
               std::to_string(info.param.pixels);
    });

TEST(ScanParams, RequestWithoutResolutionIsRefusedBeforeAnythingIsProgrammed)
{
    Bench bench(kCyra);
    TestScan& s = bench.scan();
    for (auto [xDpi, yDpi] : {std::pair{0, 600}, {600, 0}, {-600, 600}}) {
        bench.Request(24, 600, 0, 100, 10);
        s.m_imgOut.nXDpi = xDpi;
        s.m_imgOut.nYDpi = yDpi;
        s.m_imgScan = {};
        EXPECT_FALSE(s.SetScanParam()) << xDpi << " x " << yDpi;
        EXPECT_EQ(s.m_imgScan.nBits, 0);
        EXPECT_EQ(bench.RegisterWrites(), 0u);
    }
}

TEST(ScanParams, SettingsWithoutSensorSpeedAreRefusedBeforeAnythingIsProgrammed)
{
    Bench bench(kCyra, {{"SensorSpeed", Text("0")}});
    TestScan& s = bench.scan();
    bench.Request(8, 1200, 0, 100, 10);
    EXPECT_FALSE(s.SetScanParam());
    EXPECT_EQ(bench.RegisterWrites(), 0u);
    EXPECT_EQ(s.m_imgOut.nBits, 8);  // the depth the settings were read with is put back
}

TEST(ScanParams, OneBitScansThresholdInTheChipOrInSoftware)
{
    // The model's line art reading leaves the thresholding to the software, on 8-bit gray lines
    // of a whole number of bytes (at 200 dpi, which the chip does not average).
    {
        Bench bench(kArdo);
        TestScan& s = bench.scan();
        bench.Request(1, 200, 0, 1001, 10);
        s.m_imgOut.nThreshold = 192;
        ASSERT_TRUE(s.SetScanParam());
        ASSERT_EQ(s._LINEART(false), 0);
        const int m = (s._BWHI(false) + s._BWLOW(false)) / 2;
        EXPECT_EQ(s.m_nBwThreshold, m + (255 - m) * 64 / 128);
        EXPECT_EQ(s.m_imgScan.nBits, 8);
        EXPECT_EQ(s.m_imgScan.nPixels, 1008);
        EXPECT_EQ(s.m_imgScan.nBytesPerLine, 1008);

        // A threshold beyond a byte counts as 255.
        bench.Request(1, 200, 0, 1001, 10);
        s.m_imgOut.nThreshold = 4000;
        ASSERT_TRUE(s.SetScanParam());
        EXPECT_EQ(s.m_nBwThreshold, m + (255 - m) * 127 / 128);
    }
    // With the chip's line art on (LINEART, register 4 bit 7) its two levels centre on the
    // threshold, within a byte, and the chip delivers 1-bit lines.
    Bench bench(kCyra, {{"04.80", PlistValue::MakeData({0x80})}, {"2E", PlistValue::MakeData({200})},
                        {"2F", PlistValue::MakeData({100})}});
    TestScan& s = bench.scan();
    bench.Request(1, 600, 0, 1000, 10);
    s.m_imgOut.nThreshold = 230;  // 150 + 105 x 102 / 128 = 233
    ASSERT_TRUE(s.SetScanParam());
    ASSERT_EQ(s._LINEART(false), 1);
    EXPECT_EQ(s.m_nBwThreshold, 233);
    EXPECT_EQ(s._BWHI(false), 255);
    EXPECT_EQ(s._BWLOW(false), 183);
    EXPECT_EQ(s.m_imgScan.nBits, 1);
    EXPECT_EQ(s.m_imgScan.nBytesPerLine, 125);
}

TEST(ScanParams, ButtonCountShownOnTheDisplay)
{
    // The digit's segments lit again through the panel change no register: the scan set-up
    // showed it.
    const Overrides display = {{"SevenSegmentID", Text("1, 2, 3, 4, 5, 6, 7")}};
    std::array<uint8_t, 256> shown{};
    for (int count : {0, 3}) {
        Bench bench(kCyra, display);
        TestScan& s = bench.scan();
        g_Button_UpDown_Count = static_cast<uint8_t>(count);
        bench.Request(8, 600, 0, 100, 10);
        ASSERT_TRUE(s.SetScanParam());
        const std::array<uint8_t, 256> after = bench.Registers();
        if (count == 0) {
            shown = after;
            continue;
        }
        EXPECT_NE(after, shown);
        for (int i = 0; i < kSevenSegments; ++i)
            ASSERT_TRUE(s.PanelLedOn(i + 1, SevenSegmentMap[3][i] != 0, true));
        EXPECT_EQ(bench.Registers(), after);
    }
    g_Button_UpDown_Count = 0;
}

TEST(ScanParams, MirroredFeederWindowIsPlacedFromThePagesOtherEdge)
{
    // The feeder's window mirrored about its page width (AreaPage value 2, 5100 at 600 units an
    // inch): at 600 dpi 5100 - (100 + 1000) = 4000; a window past the edge starts at 0.
    Bench bench(kCyra, {{"AdfHorizontalMirror", Text("1")}, {"AreaPage", Text("60, 240, 5100, 8400, 1")}});
    TestScan& s = bench.scan();
    s.m_nSide = 2;
    bench.Request(24, 600, 100, 1000, 10, 4);
    ASSERT_TRUE(s.SetScanParam());
    ASSERT_EQ(s.AreaPage()[2], 5100);
    EXPECT_EQ(s.m_imgOut.nX, 4000);
    EXPECT_EQ(s.m_imgScan.nX, 4000);

    bench.Request(24, 600, 5000, 1000, 10, 4);
    ASSERT_TRUE(s.SetScanParam());
    EXPECT_EQ(s.m_imgOut.nX, 0);
}

TEST(ScanParams, DuplexFeederGapAndSide)
{
    // Cyra's feeder scans both sides (AdfCaps value 4) with the sensors 50 hundredths of an inch
    // apart (value 2): ((50 x MotorDpi[1] x 2^STEPSEL) / 100 x 3) / 2 lines.
    Bench bench(kCyra);
    TestScan& s = bench.scan();
    s.m_nSide = 4;
    bench.Request(24, 300, 0, 1000, 10, 4);
    ASSERT_TRUE(s.SetScanParam());
    ASSERT_TRUE(s.IsDuplexFeederScan());
    const int stepsel = 1 << s._STEPSEL(false);
    EXPECT_EQ(s.m_nDuplexGap, (50 * s.MotorDpi()[1] * stepsel) / 100 * 3 / 2);
}

// Every register, clock, front-end, lamp, switch and memory-plan write of SetScanParam, made to
// fail in turn, makes it answer false (the sequence goes on to its end all the same). Register
// selects for reads are not among them, and the two writes of the lamp's look through the
// reflective lamp's status (a transparency lamp shows none of its own) may also fail silently as
// long as the lamp register ends as a clean run leaves it: a status that reads wrong only
// relights the lamp.
class ScanParamWrites : public testing::TestWithParam<ModelCase> {};

TEST_P(ScanParamWrites, EachFailedWriteReachesTheAnswer)
{
    Bench bench(GetParam());
    TestScan& s = bench.scan();
    bench.Request(24, 300, 0, 1000, 10, s.FilmOnly() != 0 ? 1 : 0);
    ASSERT_TRUE(s.SetScanParam());  // the lamp comes on: the next runs write the same
    bench.Forget();
    ASSERT_TRUE(s.SetScanParam());
    const std::vector<std::string> wire = bench.scanner->dev->transcript().lines();

    // The wire as writes (with the count of control writes before each) and reads; a select
    // ("W83 0000: rr" before a read) is part of its read.
    struct Event {
        bool read;
        std::string text;
        int skip;
    };
    std::vector<Event> events;
    int writes = 0;
    for (size_t i = 0; i < wire.size(); ++i) {
        const bool write = wire[i].rfind("W", 0) == 0;
        const bool select = write && wire[i].size() == std::string("W83 0000: 41").size() && i + 1 < wire.size() &&
                            wire[i + 1].rfind("R84", 0) == 0;
        if (write && !select)
            events.push_back({false, wire[i], writes});
        else if (!write && wire[i].rfind("R", 0) == 0)
            events.push_back({true, wire[i], -1});
        writes += write ? 1 : 0;
    }
    const uint8_t lampRegister = 0x03;
    const uint8_t lampAfter = bench.Peek(lampRegister);

    int struck = 0;
    for (size_t e = 0; e < events.size(); ++e) {
        if (events[e].read)
            continue;
        // read, write, read, write: the look's select and the reselect.
        const bool look = (e >= 1 && e + 1 < events.size() && events[e - 1].read && events[e + 1].read &&
                           (e < 2 || !events[e - 2].read)) ||
                          (e >= 3 && events[e - 1].read && !events[e - 2].read && events[e - 3].read);
        SCOPED_TRACE(events[e].text);
        bench.scanner->dev->faults().add({sim::SimFaultKind::Fail, sim::SimFaultTarget::Control, -1, -1, 0, events[e].skip});
        const bool answer = s.SetScanParam();
        EXPECT_EQ(bench.scanner->dev->faults().pending(), 0u);
        if (look) {
            if (answer) {
                EXPECT_EQ(bench.Peek(lampRegister), lampAfter) << "the lamp as a clean run leaves it";
            }
        } else {
            EXPECT_FALSE(answer);
        }
        bench.scanner->dev->faults().clear();
        ASSERT_TRUE(s.SetScanParam()) << "again without the fault";
        ++struck;
    }
    EXPECT_GE(struck, 10);
}

INSTANTIATE_TEST_SUITE_P(Models, ScanParamWrites, testing::Values(kArdo, kBexa, kCyra, kDova),
                         [](const testing::TestParamInfo<ModelCase>& i) { return std::string(i.param.model); });

// ---- GL846 image memory ----------------------------------------------------------------------

std::vector<uint16_t> DeviceWords(Bench& bench)
{
    std::vector<uint16_t> words;
    for (int i = 0; i < 12; ++i)
        words.push_back(bench.Peek16(static_cast<uint8_t>(0xE0 + 2 * i)));
    return words;
}

TEST(ScanBanks, PlanLandsInTheDevice)
{
    // Without a capability record the line is the settings' 1200 dpi over 8.5 inches: 16 blocks,
    // three colour banks of (8192 - 40 - 64) / 6 words.
    Bench bench(kCyra);
    TestScan& s = bench.scan();
    bench.Request(24, 1200, 0, 1000, 10);
    ASSERT_TRUE(s.SetScanParam());
    ASSERT_EQ(s.m_nSettingDpi, 1200);
    ASSERT_EQ(s._DRAMSEL(false), 3);
    EXPECT_EQ(s.m_wBankSize, 1348);
    EXPECT_EQ(s.m_dwBankAddr[0], 0x10000000u + 10 * 0x2000u);
    EXPECT_EQ(s.m_dwBankAddr[1], 0x10000000u + 26 * 0x2000u);
    EXPECT_EQ(s.m_dwBankAddr[2], 0x10000000u + 42 * 0x2000u);
    for (uint8_t r : {0xD0, 0xD1, 0xD2})
        EXPECT_EQ(bench.Peek(r), 10) << int(r);
    EXPECT_EQ(DeviceWords(bench), (std::vector<uint16_t>{104, 1451, 1452, 2799, 2800, 4147, 4148, 5495, 5496,
                                                         6843, 6844, 8191}));
    EXPECT_EQ(bench.Peek(0xF8), 0x05);
    EXPECT_EQ(bench.Peek(0x0C) & 0x0F, 2);  // CCDLMT of a one-sided colour scan
}

TEST(ScanBanks, FeederRecordGivesTheLine)
{
    // The feeder's record: 600 dpi over 8.5 inches, 8 blocks a line.
    Bench bench(kCyra);
    TestScan& s = bench.scan();
    bench.Request(24, 600, 0, 1000, 10);
    ASSERT_TRUE(s.SetScanParam());
    tagSCANAPI_SOURCE_CAPABILITY record = InitialSourceCapability(kApiAdf);
    record.nXOpticalDpi = 600;
    record.dMaxWidth = 8.5;
    tagSCANAPI_SOURCE_CAPABILITY* const kept = DeviceCap.pSource[kApiAdf];
    DeviceCap.pSource[kApiAdf] = &record;
    s.m_nSource = 4;

    bench.Forget();
    tagIMG img = s.m_imgScan;
    EXPECT_TRUE(s.SDRAMPreSetting(img, 0));
    EXPECT_EQ(s.m_wBankSize, 1353);
    EXPECT_EQ(DeviceWords(bench), (std::vector<uint16_t>{72, 1424, 1425, 2777, 2778, 4130, 4131, 5483, 5484,
                                                         6836, 6837, 8189}));

    s._FILTER(2, false);  // gray, green
    img.nBits = 8;
    EXPECT_TRUE(s.SDRAMPreSetting(img, 1));
    EXPECT_EQ(s.m_wBankSize, 4060);
    EXPECT_EQ(s.m_dwBankAddr[1], 0x10000000u + 18 * 0x2000u);
    EXPECT_EQ(DeviceWords(bench),
              (std::vector<uint16_t>{72, 4131, 4132, 8191, 72, 4131, 4132, 8191, 72, 4131, 4132, 8191}));
    EXPECT_EQ(bench.Peek(0xF8), 0x23);
    DeviceCap.pSource[kApiAdf] = kept;
}

TEST(ScanBanks, ReflectiveRecordGivesTheBedsLineOnAModelWithAFlatbed)
{
    // The bed's line from the reflective record (600 dpi over 8.5 inches: 8 blocks), which stays
    // out of DeviceCap; read as film only, the model has no bed and the settings' 1200 dpi count.
    const tagSCANAPI_SOURCE_CAPABILITY kept = ReflectionCap;
    ReflectionCap.nXOpticalDpi = 600;
    ReflectionCap.dMaxWidth = 8.5;
    ASSERT_EQ(DeviceCap.pSource[kApiReflective], nullptr);
    for (const bool flatbed : {true, false}) {
        SCOPED_TRACE(flatbed ? "flatbed" : "film only");
        Bench bench(kCyra, {{"FilmOnly", PlistValue::MakeString(flatbed ? "0" : "1")}});
        TestScan& s = bench.scan();
        bench.Request(24, 1200, 0, 1000, 10, 0);
        ASSERT_TRUE(s.SetScanParam());
        ASSERT_EQ(s.m_nSettingDpi, 1200);
        EXPECT_EQ(s.m_wBankSize, flatbed ? 1353 : 1348);
    }
    ReflectionCap = kept;
}

TEST(ScanBanks, PlanThatDoesNotFitWritesNothing)
{
    Bench bench(kCyra);
    TestScan& s = bench.scan();
    bench.Request(24, 1200, 0, 1000, 10);
    ASSERT_TRUE(s.SetScanParam());
    const std::vector<uint16_t> words = DeviceWords(bench);
    const uint8_t dramsel = s.Image()[0x0B];
    tagIMG img = s.m_imgScan;

    // DRAMSEL outside the size table.
    for (uint8_t value : {0, 7}) {
        s.Image()[0x0B] = static_cast<uint8_t>((dramsel & ~7) | value);
        bench.Forget();
        EXPECT_FALSE(s.SDRAMPreSetting(img, 0)) << int(value);
        EXPECT_EQ(bench.RegisterWrites(), 0u);
        EXPECT_EQ(s.m_wBankSize, 1348);
    }
    s.Image()[0x0B] = dramsel;

    // Lines of every channel on both sides taking more than the memory.
    s.m_nSettingDpi = 100000;
    s.m_nSide = 6;
    bench.Forget();
    EXPECT_FALSE(s.SDRAMPreSetting(img, 0));
    EXPECT_EQ(bench.RegisterWrites(), 0u);
    EXPECT_EQ(s.m_wBankSize, 1348);
    EXPECT_EQ(DeviceWords(bench), words);
}

TEST(ScanBanks, SetScanParamRefusesAMemoryOutsideTheTable)
{
    // DRAMSEL 0 (register 0x0B bits 0-2) in the model's settings.
    Bench bench(kCyra, {{"0B.07", PlistValue::MakeData({0x00})}});
    TestScan& s = bench.scan();
    bench.Request(24, 1200, 0, 1000, 10);
    EXPECT_FALSE(s.SetScanParam());
    EXPECT_EQ(s.m_wBankSize, 0);
    EXPECT_EQ(bench.Peek(0xD0), 0);
}

TEST(ScanBanks, NothingBelowTheGL846)
{
    Bench bench(kBexa);
    TestScan& s = bench.scan();
    bench.Request(24, 1200, 0, 1000, 10);
    ASSERT_TRUE(s.SetScanParam());
    s.Image()[0x0B] &= ~7;  // no DRAMSEL table here: nothing to refuse
    bench.Forget();
    EXPECT_TRUE(s.SDRAMPreSetting(s.m_imgScan, 0));
    EXPECT_EQ(bench.RegisterWrites(), 0u);
    EXPECT_EQ(s.m_wBankSize, 0);
}

TEST(ScanParams, GrayChannelFromTheRequest)
{
    // Ardo's sensor is no contact sensor: the automatic channel follows the resolution when the
    // settings ask for true gray, else green; a colour request keeps what was chosen.
    Bench bench(kArdo);
    TestScan& s = bench.scan();
    const tagSCANAPI_SCAN_PROPERTY keptProperty = scan_property;
    const tagSCANAPI_STARTSCAN keptStart = start_scan;
    bench.Request(8, 400, 0, 100, 10);
    s.m_nGrayFilter = 0;
    scan_property.dwMode = 1;
    start_scan.dwGrayChannel = 0;
    s.SetGrayOutputFilter();
    EXPECT_EQ(s.m_nGrayFilter, s.TrueGray() >= 1 ? 1 : 2);
    start_scan.dwGrayChannel = 3;
    s.SetGrayOutputFilter();
    EXPECT_EQ(s.m_nGrayFilter, 3);
    start_scan.dwGrayChannel = 0x80000001u;  // no channel: kept
    s.SetGrayOutputFilter();
    EXPECT_EQ(s.m_nGrayFilter, 3);
    scan_property.dwMode = 2;
    start_scan.dwGrayChannel = 1;
    s.SetGrayOutputFilter();
    EXPECT_EQ(s.m_nGrayFilter, 3);

    // The channel reaches FILTER of a gray scan.
    bench.Request(8, 400, 0, 100, 10);
    ASSERT_TRUE(s.SetScanParam());
    EXPECT_EQ(s._FILTER(false), 3);
    scan_property = keptProperty;
    start_scan = keptStart;
}

TEST(ScanParams, ContactSensorLampForTheGrayChannel)
{
    Bench bench(kCyra);
    TestScan& s = bench.scan();
    // Register 0x03 bit 4 LAMPPWR, register 0xA9 bit 0 GPO28 on the GL846.
    EXPECT_TRUE(s.CisLampControl(3, true));
    EXPECT_EQ(bench.Peek(0xA9) & 1, 1);
    EXPECT_TRUE(s.CisLampControl(2, true));
    EXPECT_EQ(bench.Peek(0xA9) & 1, 0);
    EXPECT_TRUE(s.CisLampControl(3, true));
    EXPECT_TRUE(s.CisLampControl(2, false));
    EXPECT_EQ(bench.Peek(0xA9) & 1, 0);
    EXPECT_EQ(bench.Peek(0x03) & 0x10, 0);
}

// ---- Line ring ---------------------------------------------------------------------------------

struct RingCase {
    ModelCase model;
    int rowLines;  // colour rows LineSpace apart at 1200 dpi, in ring lines
};

void PrintTo(const RingCase& c, std::ostream* os) { *os << c.model.model; }

class ModelRing : public testing::TestWithParam<RingCase> {};

// The colour rows of each model's sensor read where they lie, in a ring of zeros.
TEST_P(ModelRing, ColourRowsOfTheModelsSensor)
{
    Bench bench(GetParam().model);
    TestScan& s = bench.scan();
    bench.Request(24, 1200, 0, 1000, 100);
    ASSERT_TRUE(s.SetScanParam());
    ASSERT_TRUE(s.SetScanBuf());
    const int B = s.m_imgScan.nBytesPerLine;
    const int d = GetParam().rowLines;
    uint8_t* ring = s.m_pScanBuf.get();
    EXPECT_EQ(s.m_pLine[0], ring);
    EXPECT_EQ(s.m_pLine[1], ring + d * B + 1);
    EXPECT_EQ(s.m_pLine[2], ring + 2 * d * B + 2);
    EXPECT_EQ(s.m_pLine[3], nullptr);
    EXPECT_EQ(s.m_nDelayLines, 2 * d + 1);
    EXPECT_EQ(s.m_nReadLines, 100 + 2 * d + 1);
    EXPECT_EQ(s.m_nBufLines, 2 * d + 1 + s.ScanBufLines());
    EXPECT_EQ(s.m_pScanBufEnd, ring + s.m_nBufLines * B);
    EXPECT_EQ(s.m_nPixelStep, 3);
    EXPECT_EQ(s.m_nLineLength, B);
    EXPECT_FALSE(s.m_bInterpolate);

    // A ring laid out again is a new ring of zeros, whatever the last one held.
    std::memset(ring, 0xAB, static_cast<size_t>(s.m_pScanBufEnd - ring));
    ASSERT_TRUE(s.SetScanBuf());
    const uint8_t* fresh = s.m_pScanBuf.get();
    EXPECT_EQ(std::count(fresh, static_cast<const uint8_t*>(s.m_pScanBufEnd), 0), s.m_nBufLines * B);
}

INSTANTIATE_TEST_SUITE_P(Models, ModelRing,
                         testing::Values(RingCase{kArdo, 8},    // 48 lines of 7200 dpi
                                         RingCase{kBexa, 8},    // 24 of 3600
                                         RingCase{kCyra, 8},    // 32 of 4800
                                         RingCase{kDova, 6}),   // 16 of 3200
                         [](const testing::TestParamInfo<RingCase>& info) {
                             return std::string(info.param.model.model + 7);
                         });

TEST(ScanRing, StaggerFollowsTheWindowsFirstPixel)
{
    Bench bench(kArdo, {{"StaggeredLine", Text("4")}});
    TestScan& s = bench.scan();
    bench.Request(8, 7200, 0, 2000, 50);
    ASSERT_TRUE(s.SetScanParam());
    ASSERT_EQ(s.m_imgScan.nXDpi, 7200);
    ASSERT_EQ(s.StaggeredLine(), 4);
    const int first = s._TGW(false) + 2 * s._TGSHLD(false);
    const int B = s.m_imgScan.nBytesPerLine;

    s._STRPIXEL(first + 10, false);
    ASSERT_TRUE(s.SetScanBuf());
    EXPECT_EQ(s.m_nStagger, 4);
    EXPECT_EQ(s.m_pLine[0], s.m_pScanBuf.get());
    EXPECT_EQ(s.m_pLine[1], s.m_pScanBuf.get() + 4 * B + 1);
    EXPECT_EQ(s.m_nPixelStep, 2);
    EXPECT_EQ(s.m_nDelayLines, 5);

    s._STRPIXEL(first + 11, false);
    ASSERT_TRUE(s.SetScanBuf());
    EXPECT_EQ(s.m_nStagger, -4);
    EXPECT_EQ(s.m_pLine[0], s.m_pScanBuf.get() + 4 * B);
    EXPECT_EQ(s.m_pLine[1], s.m_pScanBuf.get() + 1);
}

TEST(ScanRing, MultiSamplingCountsOnFilmOnly)
{
    // Four chip lines a line on film with the flag: the image's lines and the delay lines both;
    // the flatbed with the flag and film without it read each line once.
    Bench bench(kCyra, {{"MultiSampling", Text("4")}});
    TestScan& s = bench.scan();
    struct Case {
        int source;
        bool flag;
        int factor;
    };
    for (const Case& c : {Case{1, true, 4}, Case{2, true, 4}, Case{1, false, 1}, Case{0, true, 1}}) {
        bench.Request(24, 1200, 0, 1000, 100, c.source);
        s.m_bMultiSampling = c.flag;
        ASSERT_TRUE(s.SetScanParam());
        ASSERT_TRUE(s.SetScanBuf());
        EXPECT_EQ(s.SamplesPerLine(), c.factor);
        EXPECT_EQ(s.m_imgScan.nLines, 100 * c.factor) << c.source << " " << c.flag;
        EXPECT_EQ(s.m_nReadLines, 100 * c.factor + s.m_nDelayLines * c.factor) << c.source << " " << c.flag;
    }
    s.m_bMultiSampling = false;
}

// A sample count from the settings that takes a scan's sizes past what they can hold refuses the
// scan at its set-up or its start, before any task runs: the lines past an int (SetScanParam),
// the motor's steps a line past an int and the lines past the chip's counter (StartScan1). No
// count overflows on the way (the undefined-behaviour checker would say).
TEST(ScanRing, SampleCountsBeyondTheSizesAreRefused)
{
    struct Case {
        int samples;
        int lines;
        bool setUp;  // SetScanParam's answer; StartScan1 refuses every case
    };
    const Case cases[] = {
        {1 << 27, 100, false},  // 100 x 2^27 lines
        {1 << 27, 10, true},    // 1.3e9 lines, 300 x 2^27 steps a line
        {0x800000, 2, true},    // 300 x 2^23 steps a line, lines past the chip's counter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.samples << " samples of " << c.lines << " lines");
        Bench bench(kArdo, {{"MultiSampling", Text(std::to_string(c.samples))}});
        TestScan& s = bench.scan();
        bench.Request(16, 300, 0, 100, c.lines, 1);
        s.m_bMultiSampling = true;
        ASSERT_EQ(s.SamplesPerLine(), c.samples);
        EXPECT_EQ(s.SetScanParam(), c.setUp);
        if (!c.setUp)
            continue;
        s.GetLayout();
        EXPECT_FALSE(s.StartMove()) << "the steps a line";
        EXPECT_FALSE(s.StartScan1());
        EXPECT_FALSE(s.StartScan2(0));
        EXPECT_EQ(s.m_taskScan, nullptr);
        s.m_bMultiSampling = false;
    }
}

TEST(ScanRing, FlatbedReadsTheLinesItDiscards)
{
    Bench bench(kCyra, {{"DiscardLine", Text("50")}});
    TestScan& s = bench.scan();
    bench.Request(24, 1200, 0, 1000, 100, 0);
    ASSERT_TRUE(s.SetScanParam());
    ASSERT_TRUE(s.SetScanBuf());
    EXPECT_EQ(s.m_nReadLines, 100 + s.m_nDelayLines + 50 * 1200 / 100);
    s.m_nSource = 1;  // film discards none
    ASSERT_TRUE(s.SetScanBuf());
    EXPECT_EQ(s.m_nReadLines, 100 + s.m_nDelayLines);
}

TEST(ScanRing, DuplexRingsShareTheirGeometry)
{
    Bench bench(kCyra);
    TestScan& s = bench.scan();
    bench.Request(24, 1200, 0, 1000, 100);
    ASSERT_TRUE(s.SetScanParam());
    s.m_nSource = 8;
    s.m_nDuplexGap = 20;
    s.m_imgScan.nLines = 99;
    ASSERT_TRUE(s.SetDuplexScanBuf());
    EXPECT_EQ(s.m_pScanBuf, nullptr);
    EXPECT_EQ(s.m_nReadLines % 2, 0);
    EXPECT_EQ(s.m_nReadLines, (99 + s.m_nDelayLines + 20 + 1) / 2 * 2);
    EXPECT_EQ(s.m_nBufLines % 2, 0);
    const int B = s.m_imgScan.nBytesPerLine;
    const size_t bytes = static_cast<size_t>(s.m_nBufLines) * B;
    uint8_t* a = s.m_pDuplexBufA.get();
    uint8_t* b = s.m_pDuplexBufB.get();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(s.m_pDuplexBufEndA, a + bytes);
    EXPECT_EQ(s.m_pDuplexBufEndB, b + bytes);
    EXPECT_EQ(std::count(a, a + bytes, 0), static_cast<long>(bytes));
    EXPECT_EQ(std::count(b, b + bytes, 0), static_cast<long>(bytes));
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(s.m_pLineA[i], nullptr);
        EXPECT_EQ(s.m_pLineA[i] - a, s.m_pLineB[i] - b) << i;
    }
    EXPECT_EQ(s.m_pLineA[1] - a, 8 * B + 1);

    s.FreeDuplexScanBuf();
    EXPECT_EQ(s.m_pDuplexBufA, nullptr);
    EXPECT_EQ(s.m_pDuplexBufB, nullptr);
    EXPECT_EQ(s.m_pDuplexBufEndA, nullptr);
    EXPECT_EQ(s.m_pLineB[0], nullptr);
}

TEST(ScanRing, UnusableImageLeavesNoRing)
{
    Bench bench(kCyra);
    TestScan& s = bench.scan();
    bench.Request(24, 1200, 0, 1000, 100);
    ASSERT_TRUE(s.SetScanParam());
    ASSERT_TRUE(s.SetScanBuf());
    s.m_imgScan.nBytesPerLine = 0;
    EXPECT_FALSE(s.SetScanBuf());
    EXPECT_EQ(s.m_pScanBuf, nullptr);
    EXPECT_EQ(s.m_pScanBufEnd, nullptr);
    EXPECT_EQ(s.m_pLine[0], nullptr);
    EXPECT_FALSE(s.SetDuplexScanBuf());
    EXPECT_EQ(s.m_pDuplexBufA, nullptr);
}

class BoxScan : public TestScan {
public:
    using CIOUSB::m_bBox;
};

TEST(ScanRing, ChunkSettingsInAndOutOfTheBox)
{
    platform::ScopedVirtualClock clock;
    BoxScan s;
    s.Setting(PropRow::ScanBulk, {65536, 4});
    s.Setting(PropRow::BoxScanBulk, {0, 8});
    s.Setting(PropRow::LimitScan, {1048576});
    s.Setting(PropRow::BoxLimitScan, {0});
    EXPECT_EQ(s.GetScanBulk(0), 65536);
    EXPECT_EQ(s.GetScanBulk(1), 4);
    EXPECT_EQ(s.GetLimitScan(), 1048576);
    s.m_bBox = true;
    EXPECT_EQ(s.GetScanBulk(0), 65536);  // the box's 0 leaves the plain value
    EXPECT_EQ(s.GetScanBulk(1), 8);
    EXPECT_EQ(s.GetLimitScan(), 1048576);
    s.Setting(PropRow::BoxLimitScan, {262144});
    EXPECT_EQ(s.GetLimitScan(), 262144);
    EXPECT_EQ(s.GetScanBulk(2), 0);
    EXPECT_EQ(s.GetScanBulk(-1), 0);
}

}  // namespace
