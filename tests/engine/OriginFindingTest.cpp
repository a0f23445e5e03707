// The origin finders end to end on the simulated scanner: the flatbed finder scans its window over
// the bed's origin marks and stores the origin their geometry gives; the feeder finder scans the
// carriage's path from home and stores the edge where it leaves the housing; a step that fails
// leaves the engine's state as it was and nothing stored; MoveToPos puts the carriage where it is
// asked.
//
// What the finders must store comes from the model's scene (Models/<Model>.sim.plist, "Scene"),
// the search settings the tests choose and the resolutions the chip scanned with: the search
// windows are placed so that the marks' and the glass's edges fall on pixel and row boundaries.
// Across, that makes the answer exact; down, the carriage stands a few motor steps past the
// position the driver keeps when the first line starts, so y may come one row off (see the tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Bundle.h"
#include "PropertyList.h"
#include "ScanOnScanner.h"
#include "SimConfig.h"
#include "SimFaults.h"
#include "TestModel.h"
#include "controller/SimGeneration.h"
#include "controller/SimImagePath.h"
#include "frontend/FrontEndShared.h"
#include "mechanics/SimMechanics.h"
#include "shell/SimScanner.h"

namespace {

using platform::PlistValue;

using test_model::kCyra;
using Model = test_model::ModelCase;

using Keys = std::vector<std::pair<std::string, std::string>>;

// The model's settings with keys set in its entry (replaced where the entry has them).
std::optional<PlistValue> SettingsWith(const Keys& keys)
{
    std::vector<std::string> names;
    std::vector<PlistValue> texts;
    for (const auto& [key, text] : keys) {
        names.push_back(key);
        texts.push_back(PlistValue::MakeString(text));
    }
    return SettingsWithKeys(platform::ResourcePath(ThisModel().resource, "plist"),
                            PlistValue::MakeDictionary(std::move(names), std::move(texts)));
}

// The chip's x resolution of the scan the device last ran: DPISET of the sensor's elements.
int DeviceXDpi(sim::SimDevice& dev)
{
    std::array<uint8_t, 256> regs{};
    for (int r = 1; r < 256; ++r)
        regs[static_cast<size_t>(r)] = dev.registerValue(static_cast<uint8_t>(r));
    const sim::SimGeneration& gen = sim::SimGeneration::ForRelease(dev.config().release);
    const sim::SimLineGeometry g = sim::SimGeometryFromRegisters(gen, regs, false);
    return static_cast<int>(int64_t{dev.config().sensor.opticalDpi} * g.dpiset / g.baseDpi);
}

// A model's engine on its simulated scanner (its own scene) with search settings of the test's.
class Finder {
public:
    Finder(const Model& model, const Keys& keys)
    {
        on = OpenModelScanner(model.model, model.release, [&](sim::SimConfig& c) {
            const sim::SimConfig own = ModelSimConfig(model.model);
            c.scene = own.scene;
            c.motor = own.motor;
            c.sensor.lineSpace = 0;
        });
        if (!on)
            return;
        TestScan& s = on->object;
        const std::optional<PlistValue> settings = SettingsWith(keys);
        ok = settings && s.OpenSettings(*settings, s.VendorId(), s.ProductId());
        s.ReadSettings(-1, -1, -1, -1);
        ok = ok && s.WriteAllReg() && s.WriteAllAfe();
        config = on->dev->config();
    }
    ~Finder() { CloseModelScanner(on); }

    TestScan& scan() { return on->object; }
    template <class Fn>
    auto Mechanics(Fn fn)
    {
        return on->dev->withScanner([&](sim::SimScanner& d) { return fn(d.mechanics()); });
    }
    // User block 1 as the scanner holds it.
    tagUSERDATA Stored()
    {
        TestScan& s = scan();
        const tagUSERDATA kept = s.m_UserData;
        s.ReadUserData(1);
        const tagUSERDATA stored = s.m_UserData;
        s.m_UserData = kept;
        return stored;
    }

    std::unique_ptr<ScanOnScanner> on;
    sim::SimConfig config;
    bool ok = false;
};

// A model's engine on its simulated scanner (its own scene) with the test's settings.
//
// Both sides here keep the sensor's colour rows on one line (LineSpace 0): the scan start moves a
// gray scan on by the rows' distance counted in UnitDpi units, while the rows lie that many
// sensor lines apart, which would shift every window of a gray scan on this model by 28 units.
class CyraFinder : public Finder {
public:
    explicit CyraFinder(Keys keys, bool feederCalibrationOff = false)
        : Finder(kCyra, WithCommon(std::move(keys), feederCalibrationOff))
    {
    }
    static Keys WithCommon(Keys keys, bool calibrationOff)
    {
        keys.emplace_back("LineSpace", "0");
        if (calibrationOff)
            keys.emplace_back("SkipAutoAfe", "1, 1, 1");
        return keys;
    }
    int U() { return scan().UnitDpi(); }
    // Inches from the scene's origin where a search area's value lies.
    double Left(int areaX) { return double(scan().AreaPage()[0] + areaX) / U(); }
    double Top(int areaY) { return double(scan().AreaPage()[1] + areaY) / U(); }
};

std::string Values(std::initializer_list<int> v)
{
    std::string text;
    for (int x : v)
        text += (text.empty() ? "" : ", ") + std::to_string(x);
    return text;
}

// The engine as a user's scan request left it, before an origin search.
struct EngineState {
    tagIMG img{};
    int source = 0, grayFilter = 0, gamma = 0;
    uint16_t flags = 0;

    static EngineState Of(TestScan& s)
    {
        return {s.m_imgOut, s.m_nSource, s.m_nGrayFilter, s._GMMENB(false), start_scan.wFlags};
    }
    static void Request(TestScan& s)
    {
        s.m_imgOut = {};
        s.m_imgOut.nBits = 24;
        s.m_imgOut.nXDpi = s.m_imgOut.nYDpi = 200;
        s.m_imgOut.nX = 40;
        s.m_imgOut.nY = 70;
        s.m_imgOut.nPixels = 400;
        s.m_imgOut.nBytesPerLine = 1200;
        s.m_imgOut.nLines = 90;
        s.m_imgOut.nAlign = 4;
        s.m_imgOut.nThreshold = 77;
        s.m_nSource = s.m_nScanSource = 0;
        s.m_nGrayFilter = 3;
        s._GMMENB(1, false);
        start_scan.wFlags = kStartMirror;
        s.m_bFindingOrigin = true;
    }
    void ExpectRestored(TestScan& s) const
    {
        EXPECT_EQ(std::memcmp(&s.m_imgOut, &img, sizeof img), 0) << "the output image";
        EXPECT_EQ(s.m_nSource, source);
        EXPECT_EQ(s.m_nGrayFilter, grayFilter);
        EXPECT_EQ(s._GMMENB(false), gamma);
        EXPECT_EQ(start_scan.wFlags, flags) << "the mirror flag";
        EXPECT_FALSE(s.CalibrationStatus()) << "the next scan calibrates for its own window";
        EXPECT_FALSE(s.Scanning());
    }
};

// The flatbed finder on the bed's marks. The window's left edge lies a whole number of the
// chip's pixels left of the vertical mark's right edge, its top a whole number of rows above the
// horizontal mark: y is the first row on the horizontal mark, x the last pixel on the vertical
// mark 11 rows above the last row before it, in UnitDpi units at the resolution the chip scanned
// with (320 across on this chip, whether 150 or 300 is asked for), each moved by its add-on.
TEST(OriginFinding, FlatbedFinderStoresTheOriginOfTheMarks)
{
    struct Case {
        const char* name;
        int x, y, dpi;          // AreaFindOrigin [0], [1], [6]
        int width, height;
        int givenY;             // AreaOrigin[1]: -1 to search
    } cases[] = {
        {"both searched at 150 dpi", -60, -100, 150, 600, 180, -1},
        {"x searched at the default resolution, y given", -30, -80, 0, 600, 60, 333},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int addX = 7, addY = 11;
        CyraFinder f({{"AreaOrigin", Values({-1, c.givenY, 0})},
                      {"AreaFindOrigin", Values({c.x, c.y, c.width, c.height, addX, addY, c.dpi})}});
        ASSERT_TRUE(f.ok);
        TestScan& s = f.scan();
        EngineState::Request(s);
        const EngineState before = EngineState::Of(s);
        ASSERT_FALSE(s.IsOriginFound());

        ASSERT_TRUE(s.FindOrigin());
        before.ExpectRestored(s);

        const sim::SimSceneLayout::Bed& bed = f.config.scene.bed;
        const int dpi = c.dpi > 0 ? c.dpi : 300;
        const int xDpi = DeviceXDpi(*f.on->dev);
        const int U = f.U();
        const int lastDark = static_cast<int>(std::lround((bed.verticalMark.right() - f.Left(c.x)) * xDpi)) - 1;
        const int expectX = U * lastDark / xDpi + addX;
        const tagUSERDATA stored = f.Stored();
        EXPECT_TRUE(stored.HasMarker());
        EXPECT_EQ(stored.Get(tagUSERDATA::kFlatbedValid), tagUSERDATA::kOriginValid);
        EXPECT_EQ(stored.Get(tagUSERDATA::kFlatbedX), expectX) << "chip x dpi " << xDpi;
        if (c.givenY != -1) {
            EXPECT_EQ(stored.Get(tagUSERDATA::kFlatbedY), c.givenY);
        } else {
            // The rows come at the chip's y resolution (300 on this chip for a search at 150).
            // The window's first line starts 3 motor steps (1.5 units) past where the scan asks
            // for it: the moves to the white strip and to the window, both short, each go whole
            // acceleration pairs and at least one step of feed (one step more than asked), and
            // the white pass's travel of an odd number of steps counts in whole units. The row
            // ending on the mark's edge then sees it for three quarters and counts as dark: y may
            // come one row short.
            const int yDpi = s.m_imgScan.nYDpi;
            ASSERT_GT(yDpi, 0);
            const int firstDark = static_cast<int>(std::lround((bed.horizontalMark.y - f.Top(c.y)) * yDpi));
            const int expectY = U * firstDark / yDpi + addY;
            EXPECT_LE(std::abs(stored.Get(tagUSERDATA::kFlatbedY) - expectY), U / yDpi) << "expected " << expectY;
            EXPECT_GT(std::abs(stored.Get(tagUSERDATA::kFlatbedY) - (U * firstDark / dpi + addY)), U / yDpi)
                << "rows taken at the search's resolution";
        }
        EXPECT_NE(stored.Get(tagUSERDATA::kAdfValid), tagUSERDATA::kOriginValid);
        EXPECT_TRUE(s.IsOriginFound());
    }
}

// The flatbed finder's search settings of the first case above.
Keys FlatbedKeys()
{
    return {{"AreaOrigin", "-1, -1, 0"}, {"AreaFindOrigin", "-60, -100, 600, 180, 7, 11, 150"}};
}

size_t Count(sim::SimDevice& dev, sim::SimRequestKind kind)
{
    size_t n = 0;
    for (const sim::SimRequest& r : dev.transcript().requests())
        n += r.kind == kind ? 1 : 0;
    return n;
}

// A step of the flatbed finder that fails: the finder answers false, the engine's state is as the
// request left it, and user block 1 holds what it held (here a feeder origin stored earlier).
TEST(OriginFinding, FailingStepRestoresTheStateAndStoresNothing)
{
    size_t reads = 0, writes = 0;
    {
        CyraFinder clean(FlatbedKeys());
        ASSERT_TRUE(clean.ok);
        EngineState::Request(clean.scan());
        clean.on->dev->transcript().clear();
        ASSERT_TRUE(clean.scan().FindOrigin());
        reads = Count(*clean.on->dev, sim::SimRequestKind::BulkIn);
        writes = Count(*clean.on->dev, sim::SimRequestKind::BulkOut);
        ASSERT_GT(reads, 2u);
        ASSERT_GT(writes, 0u);
    }
    using sim::SimFaultKind;
    using sim::SimFaultTarget;
    using sim::SimWhen;
    struct Case {
        const char* step;
        sim::SimFault fault;
    } cases[] = {
        {"an image read of the calibration",
         {.kind = SimFaultKind::Fail, .target = SimFaultTarget::BulkIn, .skip = static_cast<int>(reads) / 4}},
        {"an image read half way",
         {.kind = SimFaultKind::Fail, .target = SimFaultTarget::BulkIn, .skip = static_cast<int>(reads) / 2}},
        // The last read before the user block's is the search scan's last.
        {"a line of the search scan",
         {.kind = SimFaultKind::Fail, .target = SimFaultTarget::BulkIn, .skip = static_cast<int>(reads) - 2}},
        {"the chip stops producing lines",
         {.kind = SimFaultKind::StopsProducing, .target = SimFaultTarget::Device, .when = SimWhen::Line, .at = 20}},
        {"the user block's write",
         {.kind = SimFaultKind::Fail, .target = SimFaultTarget::BulkOut, .skip = static_cast<int>(writes) - 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        CyraFinder f(FlatbedKeys());
        ASSERT_TRUE(f.ok);
        TestScan& s = f.scan();
        // A feeder origin stored before.
        s.m_UserData.Clear();
        s.m_UserData.Set(tagUSERDATA::kAdfX, 12);
        s.m_UserData.Set(tagUSERDATA::kAdfY, 345);
        s.m_UserData.Set(tagUSERDATA::kAdfValid, tagUSERDATA::kOriginValid);
        ASSERT_TRUE(s.WriteUserData(1));
        const tagUSERDATA held = f.Stored();
        EngineState::Request(s);
        const EngineState before = EngineState::Of(s);
        f.on->dev->transcript().clear();
        f.on->dev->faults().add(c.fault);

        EXPECT_FALSE(s.FindOrigin());
        EXPECT_EQ(f.on->dev->faults().pending(), 0u) << "the fault struck";
        before.ExpectRestored(s);
        EXPECT_TRUE(f.Stored().bytes == held.bytes) << "user block 1 unchanged";
        EXPECT_FALSE(s.IsOriginFound());
    }
}

// The feeder finder scans the carriage's path from home, as a reflective scan (the carriage stands
// under the feeder's window there; the feeder's rollers stay still and a sheet in the tray is not
// drawn in): this bed's housing is dark at home up to the glass, so the start level is dark and
// the first row that leaves it is the glass's edge. y is measured back from the reference
// AdfAreaFindOrigin[7] to that row and moved by [5]; x stays AdfOrigin[0] (-1 kept). The rows
// come one per chip line; the scan starts at home with no move and its first line comes after the
// scan's own acceleration and feed (a few motor steps), so the row that ends on the edge already
// counts as bright: y may come one row further back.
TEST(OriginFinding, FeederFinderStoresTheEdgeAtTheStartOfTheCarriagePath)
{
    const int reference = 3000, addY = 9;
    for (const int dpi : {300, 150}) {
        SCOPED_TRACE(dpi);
        CyraFinder f({{"AdfOrigin", "-1, -1"}, {"AdfAreaFindOrigin", Values({0, 0, 600, 300, 0, addY, dpi, reference})}});
        ASSERT_TRUE(f.ok);
        TestScan& s = f.scan();
        EngineState::Request(s);
        s.m_nSource = s.m_nScanSource = CRegistry::kSourceAdf;
        const EngineState before = EngineState::Of(s);
        ASSERT_FALSE(s.IsOriginFound());
        const sim::SimMotor& motor = f.config.motor;
        f.Mechanics([&](sim::SimMechanics& m) {
            m.loadSheet(static_cast<uint64_t>(f.config.scene.feeder.sheetLength * motor.feederStepsPerInch));
        });
        s.MoveCarriage(900, false);  // wherever the carriage stood, the search starts at home
        s.WaitMotorStop(10000);

        ASSERT_TRUE(s.AdfFindOrigin());
        before.ExpectRestored(s);
        const tagUSERDATA stored = f.Stored();
        EXPECT_EQ(stored.Get(tagUSERDATA::kAdfValid), tagUSERDATA::kOriginValid);
        EXPECT_EQ(stored.Get(tagUSERDATA::kAdfX), -1);
        EXPECT_NE(stored.Get(tagUSERDATA::kFlatbedValid), tagUSERDATA::kOriginValid);
        const int U = f.U();
        const int yDpi = s.m_imgScan.nYDpi;
        ASSERT_GT(yDpi, 0);
        const int edgeRow = static_cast<int>(std::lround(f.config.scene.bed.glass.y * yDpi));
        const int expectY = reference - (U * edgeRow / yDpi + addY);
        const int y = stored.Get(tagUSERDATA::kAdfY);
        EXPECT_LE(y - expectY, U / yDpi) << "expected " << expectY;
        EXPECT_GE(y - expectY, 0) << "expected " << expectY;
        EXPECT_EQ(f.Mechanics([](sim::SimMechanics& m) { return m.sheetsInTray(); }), 1u) << "no sheet drawn in";
        EXPECT_TRUE(s.IsOriginFound());
    }
}

// MoveToPos homes the carriage and moves it the units asked for, from wherever it stood.
TEST(OriginFinding, MoveToPosPutsTheCarriageWhereAsked)
{
    CyraFinder f({});
    ASSERT_TRUE(f.ok);
    TestScan& s = f.scan();
    const int U = f.U();
    const int stepsPerInch = f.config.motor.stepsPerInch;
    for (const int units : {600, 150, 2400, 0, 75}) {
        SCOPED_TRACE(units);
        EXPECT_TRUE(s.MoveToPos(units));
        const int64_t at = f.Mechanics([](sim::SimMechanics& m) { return m.position(); });
        // Within a motor step: a short move's steps are split into whole steps of acceleration,
        // feed and deceleration.
        EXPECT_LE(std::abs(at - int64_t{units} * stepsPerInch / U), 1);
        EXPECT_EQ(f.Mechanics([](sim::SimMechanics& m) { return m.atHome(); }), units == 0);
    }
}

}  // namespace
