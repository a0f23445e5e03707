// What the simulated sensor sees, read through raw USB requests with the chip's registers set as a
// driver would: colour rows and staggered elements out of register by the sensor's geometry, in
// whole and fractional output lines; shielded elements dark under a lit lamp; per-element shading
// written by hand flattening the white strip; the test chart found and measured in a scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ChartMeasure.h"
#include "ModelTable.h"
#include "RawScanner.h"
#include "ScanImage.h"
#include "SimulatedScanner.h"
#include "TestModel.h"
#include "analog/SimOptics.h"
#include "controller/SimFields.h"
#include "mechanics/SimLamps.h"
#include "mechanics/SimMechanics.h"
#include "mechanics/SimScene.h"

namespace {

constexpr uint16_t kRelease = 0x600;
// A line of 6000 x 2^2 pixel clocks of 12 system clocks at the power-on 30 MHz: 9.6 ms.
constexpr uint32_t kLinePeriod = 6000;

sim::SimConfig ModelConfig(const char* name)
{
    for (const ModelInfo& m : kModels)
        if (std::string(m.name) == name)
            return sim::SimConfig::ForModel(SimulatedModel(m));
    ADD_FAILURE() << name;
    return {};
}

// The front end at its zero-dark offset and a gain of about 2 on every channel (WM8199).
void SetFrontEnd(RawScanner& s)
{
    s.dev->withChip([](sim::SimChip& chip) {
        sim::SimFrontEnd& fe = chip.frontEnd();
        for (uint8_t a : {0x20, 0x21, 0x22})
            fe.write(a, static_cast<uint16_t>(std::lround(fe.analog().zeroDarkCode)));
        for (uint8_t a : {0x28, 0x29, 0x2A})
            fe.write(a, 179);
    });
}

// A host lets a lamp it has lit warm up before it measures with it: a reflective lamp still short
// of its full light is given eight of its warm-up time constants.
void AwaitWarmLamp(RawScanner& s)
{
    const bool cold = s.dev->withScanner([](sim::SimScanner& d) {
        return d.lamps().lit(sim::SimLamp::Reflective) && d.lamps().level(sim::SimLamp::Reflective, 2, d.now()) < 0.995;
    });
    if (cold)
        platform::SleepMs(static_cast<uint32_t>(8000 * s.dev->config().lampWarmUp.seconds));
}

// The window [first, first + elements) at dpi of a 4800 dpi base, 16- or 8-bit colour, lines
// lines of kLinePeriod, the reflective lamp lit (and warm) or not.
void SetScan(RawScanner& s, uint32_t first, uint32_t elements, uint32_t dpi, uint32_t lines, bool sixteen, bool lit)
{
    s.Set({{"DPIHW", 3}, {"STRPIXEL", first}, {"ENDPIXEL", first + elements}, {"DPISET", dpi}, {"AVEENB", 1},
           {"FILTER", 0}, {"BITSET", sixteen ? 1u : 0u}, {"LINCNT", lines}, {"LPERIOD", kLinePeriod}, {"TGTIME", 2},
           {"LAMPPWR", lit ? 1u : 0u}, {"XPASEL", 0}});
    AwaitWarmLamp(s);
}

// The carriage put at `steps` from home (set-up).
void PlaceCarriage(RawScanner& s, int64_t steps)
{
    s.dev->withScanner([&](sim::SimScanner& d) { d.mechanics().placeCarriage(steps); });
}

// The carriage at `from` steps, moving forward stepsPerLine motor steps a line from MOVE on: one
// entry of the scan table, no acceleration and no feed, so that the first line starts at MOVE, the
// motor clocked with the pixels.
void SetMotion(RawScanner& s, int64_t from, uint32_t stepsPerLine)
{
    const uint16_t entry = static_cast<uint16_t>(kLinePeriod / stepsPerLine);
    PlaceCarriage(s, from);
    s.dev->withScanner([&](sim::SimScanner& d) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(entry), static_cast<uint8_t>(entry >> 8)};
        d.chip().busWrite(sim::SimMotorTables(sim::SimChipFamily::GL846).busBase, bytes, 2);
    });
    s.Set({{"FMOVNO", 0}, {"STEPTIM", 0}, {"MCNTSET", 0}, {"STEPNO", 0}, {"FEEDL", 0}, {"MTRPWR", 1}});
}

// The scan's move from `from` full steps at step type stepSel: one step of acceleration and one of
// deceleration (tables 1 and 2 hold the one period), `feed` steps to the first line, then
// stepsPerLine steps a line.
void SetScanMove(RawScanner& s, int64_t from, uint32_t stepSel, uint32_t stepsPerLine, uint32_t feed)
{
    const uint16_t entry = static_cast<uint16_t>(kLinePeriod / stepsPerLine);
    PlaceCarriage(s, from);
    s.dev->withScanner([&](sim::SimScanner& d) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(entry), static_cast<uint8_t>(entry >> 8)};
        const sim::SimMotorTableMap map = sim::SimMotorTables(sim::SimChipFamily::GL846);
        for (uint32_t table : {0u, 1u})
            d.chip().busWrite(map.busBase + table * map.busStride, bytes, 2);
    });
    s.Set({{"STEPNO", 1}, {"FSHDEC", 1}, {"FMOVNO", 0}, {"STEPTIM", 0}, {"STEPSEL", stepSel}, {"MCNTSET", 0},
           {"FEEDL", feed}, {"MTRPWR", 1}});
}

bool MotorRuns(RawScanner& s)
{
    return s.dev->withScanner([](sim::SimScanner& d) { return d.mechanics().motorMoving(); });
}

double CarriageAt(RawScanner& s)
{
    return s.dev->withScanner([](sim::SimScanner& d) { return d.mechanics().exactPosition(); });
}

// A bed whose lid shows white down to y = 0.5 inch and black below, under a 4800 dpi sensor with
// colour rows 8 lines apart and odd elements 6 behind, carried 1200 full steps an inch.
sim::SimConfig EdgeConfig()
{
    sim::SimConfig config = TestScannerConfig(kRelease);
    config.sensor = {};
    config.sensor.opticalDpi = 4800;
    config.sensor.pixels = 20000;
    config.sensor.lineSpace = 8;
    config.sensor.staggeredLine = 6;
    config.motor.stepsPerInch = 1200;
    sim::SimSceneLayout::Bed& bed = config.scene.bed;
    bed.present = true;
    bed.glass = {0, 0, 4, 11};
    bed.horizontalMark = {0, 0.5, 4, 0.3};  // the lid's 0.85 above y = 0.5 inch, 0.03 below
    return config;
}

// Starts the scan (and the motion, with motion) and reads its lines into an image.
// With stop, SCAN goes to 0 and the motor power off once the lines are in.
ScanImage Scan(RawScanner& s, uint32_t pixels, uint32_t lines, bool sixteen, double dpi, bool motion, bool stop = true)
{
    s.Set({{"SCAN", 1}});
    if (motion)
        s.Set({{"MOVE", 1}});
    ScanImage image = ScanImage::Make(static_cast<int>(pixels), static_cast<int>(lines), 3, sixteen ? 16 : 8, dpi, dpi);
    std::vector<uint8_t> bytes;
    EXPECT_EQ(s.ReadImage(bytes, static_cast<uint32_t>(image.bytes.size()), 8, 100'000), platform::UsbStatus::Ok);
    EXPECT_EQ(bytes.size(), image.bytes.size());
    std::copy_n(bytes.begin(), std::min(bytes.size(), image.bytes.size()), image.bytes.begin());
    if (stop)
        s.Set({{"SCAN", 0}, {"MTRPWR", 0}});
    return image;
}

// A row lying `distance` sensor lines (at sensorDpi) behind the leading one, brought into register
// as a driver does at yDpi lines an inch: line n takes the row's line n + q, q the distance in
// lines rounded up, blended with the line before by the fraction the distance leaves.
std::vector<double> Registered(const std::vector<double>& row, int distance, int sensorDpi, int yDpi)
{
    const long d = static_cast<long>(distance) * yDpi;
    const long q = d / sensorDpi + (d % sensorDpi != 0 ? 1 : 0);
    const long f = d % sensorDpi;
    std::vector<double> out;
    for (long n = 0; n + q < static_cast<long>(row.size()); ++n) {
        const size_t at = static_cast<size_t>(n + q);
        out.push_back(f == 0 || at == 0 ? row[at] : (row[at] * f + row[at - 1] * (sensorDpi - f)) / sensorDpi);
    }
    return out;
}

// Per line, the mean of channel c over the pixels of one parity (-1: all).
std::vector<double> LineMeans(const ScanImage& image, int c, int parity)
{
    std::vector<double> means;
    for (int y = 0; y < image.height; ++y) {
        double sum = 0;
        int n = 0;
        for (int x = 0; x < image.width; ++x)
            if (parity < 0 || x % 2 == parity)
                sum += image.at(x, y, c), ++n;
        means.push_back(sum / n);
    }
    return means;
}

// Where a falling edge lies, in lines: the lines' values summed as shares of the step from the
// last value to the first. Samples that each take the mean over a line's travel keep this sum
// exactly one line apart per line the edge moves, whatever the phase of the lines.
double EdgeAt(const std::vector<double>& v)
{
    double lines = 0;
    for (double x : v)
        lines += (x - v.back()) / (v.front() - v.back());
    return lines;
}

}  // namespace

// A horizontal edge scanned at 240 lines an inch by a 4800 dpi sensor whose colour rows lie 8 lines
// apart and whose odd elements lie 6 lines behind: the green row sees the edge 0.4 output lines
// after the red, the blue 0.8, the odd elements 0.3, and blending neighbouring lines by the
// fractions these distances give brings each onto the red row's edge.
TEST(SimulatedOptics, RowsLieWhereTheGeometrySaysAtFractionalLineOffsets)
{
    RawScanner s(EdgeConfig());
    SetFrontEnd(s);
    constexpr uint32_t kLines = 48, kPixels = 200;
    SetScan(s, 1000, kPixels, 4800, kLines, true, true);
    SetMotion(s, 480, 5);  // from 0.4 inch, 240 lines an inch
    const ScanImage image = Scan(s, kPixels, kLines, true, 4800, true);

    const std::vector<double> red = LineMeans(image, 0, 0);
    ASSERT_GT(red.front() - red.back(), 0.3) << "the edge lies in the scan";
    const double edge = EdgeAt(red);
    const struct {
        const char* row;
        std::vector<double> values;
        int distance;  // sensor lines behind the red row's even elements
    } rows[] = {{"green", LineMeans(image, 1, 0), 8}, {"blue", LineMeans(image, 2, 0), 16}, {"odd red", LineMeans(image, 0, 1), 6}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.row);
        EXPECT_NEAR(EdgeAt(r.values) - edge, r.distance * 240.0 / 4800, 0.02) << "out of register as scanned";
        const std::vector<double> registered = Registered(r.values, r.distance, 4800, 240);
        EXPECT_NEAR(EdgeAt(registered), edge, 0.02) << "in register once blended";
    }
}

// The scan's move feeds to the first line and goes on with the lines: at every step type, the
// first line starts where acceleration and feed end (the edge at 0.5 inch lies that many lines
// in), each line takes the steps the line period holds, and the carriage ends the scan that far on
// plus the deceleration (FSHDEC steps). The same move without SCAN feeds FEEDL steps and stops.
TEST(SimulatedOptics, TheScanMoveFeedsToTheFirstLineAndGoesOnWithTheLines)
{
    constexpr uint32_t kLines = 48, kPixels = 200, kFeed = 8;
    constexpr int64_t kFrom = 480;  // 0.4 inch
    for (uint32_t stepSel : {0u, 1u, 3u}) {
        SCOPED_TRACE(stepSel);
        const double parts = 1 << stepSel;
        const uint32_t perLine = 5 << stepSel;  // 240 lines an inch
        RawScanner s(EdgeConfig());
        SetFrontEnd(s);
        SetScan(s, 1000, kPixels, 4800, kLines, true, true);
        SetScanMove(s, kFrom, stepSel, perLine, kFeed);
        const ScanImage image = Scan(s, kPixels, kLines, true, 4800, true, false);
        const double first = kFrom + (1 + kFeed) / parts;
        EXPECT_NEAR(EdgeAt(LineMeans(image, 0, 0)), (0.5 * 1200 - first) / 5, 0.05) << "lines from the feed's end";
        platform::SleepMs(100);
        EXPECT_DOUBLE_EQ(CarriageAt(s), first + (kLines * perLine + 1) / parts) << "lines and deceleration";
        EXPECT_FALSE(MotorRuns(s)) << "the motor stopped";
        s.Set({{"SCAN", 0}});

        // The same move without a scan.
        const double before = CarriageAt(s);
        s.Set({{"MOVE", 1}});
        platform::SleepMs(1000);
        EXPECT_DOUBLE_EQ(CarriageAt(s), before + kFeed / parts) << "FEEDL steps, no more";
        EXPECT_FALSE(MotorRuns(s));
    }
}

// A FIFO of two lines read late holds the motor with capture: the image is the one a fast reader
// gets, sample for sample. The lamp is a steady one (full at once, no drift): a real lamp's light
// changes a little over the longer time the held scan takes, which is not what is looked at here.
TEST(SimulatedOptics, AHeldFifoHoldsTheCarriageAndKeepsTheImage)
{
    constexpr uint32_t kLines = 48, kPixels = 200, kLineBytes = kPixels * 6;
    std::vector<uint8_t> images[2];
    for (int slow = 0; slow < 2; ++slow) {
        SCOPED_TRACE(slow);
        sim::SimConfig config = EdgeConfig();
        config.lampWarmUp = {};
        if (slow)
            config.imageFifoBytes = 2 * kLineBytes + 512;  // two lines beside one packet
        RawScanner s(config);
        SetFrontEnd(s);
        SetScan(s, 1000, kPixels, 4800, kLines, true, true);
        SetScanMove(s, 480, 1, 10, 8);
        s.Set({{"SCAN", 1}});
        s.Set({{"MOVE", 1}});
        for (uint32_t n = 0; n < kLines; ++n) {
            std::vector<uint8_t> line;
            ASSERT_EQ(s.ReadImage(line, kLineBytes), platform::UsbStatus::Ok);
            images[slow].insert(images[slow].end(), line.begin(), line.end());
            if (slow)
                platform::SleepMs(40);  // four line periods a line
        }
    }
    EXPECT_TRUE(images[0] == images[1]) << "the lines do not depend on the reader";
}

// The shielded elements at the start of the line (after the transfer gate's pixels) give the dark
// level with the lamp lit as with it off, while the elements beyond them see the white strip.
TEST(SimulatedOptics, ShieldedElementsStayDarkUnderTheLamp)
{
    sim::SimConfig config = ModelConfig("QuenlorCyra");
    const int shielded = config.sensor.opticalBlack;
    ASSERT_GT(shielded, 8);
    RawScanner s(config);
    SetFrontEnd(s);
    s.Set({{"TGW", 16}, {"TGSHLD", 4}});  // 24 pixels of transfer gate before element 0
    constexpr uint32_t kLines = 8, kPixels = 600;
    std::vector<double> lamp[2];
    for (bool lit : {false, true}) {
        SetScan(s, 0, kPixels, 4800, kLines, true, lit);
        PlaceCarriage(s, 180);  // on the strip (0.15 inch)
        const ScanImage image = Scan(s, kPixels, kLines, true, 4800, false);
        for (int x = 0; x < static_cast<int>(kPixels); ++x) {
            double sum = 0;
            for (int y = 0; y < image.height; ++y)
                sum += image.at(x, y, 1);
            lamp[lit].push_back(sum / image.height);
        }
    }
    const double white = lamp[1][kPixels - 1] - lamp[0][kPixels - 1];
    ASSERT_GT(white, 0.3) << "the strip lies under the window's end";
    for (int x = 24; x < 24 + shielded; ++x)
        ASSERT_NEAR(lamp[1][x], lamp[0][x], 0.002 * white) << "shielded element " << x - 24;
    EXPECT_GT(lamp[1][24 + shielded + 2] - lamp[0][24 + shielded + 2], 0.02)
        << "the first elements beyond see the housing's light";
}

// A shading set written by hand into the shading memory from a dark and a white scan of the strip
// (window-only words, one per output pixel and colour) flattens the strip: without it the light's
// fall-off and the elements' spread show.
TEST(SimulatedOptics, ShadingWrittenByHandFlattensTheStrip)
{
    RawScanner s(ModelConfig("QuenlorCyra"));
    SetFrontEnd(s);
    constexpr uint32_t kLines = 6, kPixels = 2400;  // 6 inches at 400 dpi from 1 inch
    const auto scan = [&](bool lit, bool shaded) {
        SetScan(s, 4800, kPixels * 12, 400, kLines, true, lit);
        s.Set({{"DVDSET", shaded ? 1u : 0u}, {"SHDAREA", 1}});
        PlaceCarriage(s, 180);
        return Scan(s, kPixels, kLines, true, 400, false);
    };
    const auto columns = [&](const ScanImage& image, int c) {
        std::vector<double> means;
        for (int x = 0; x < image.width; ++x) {
            double sum = 0;
            for (int y = 0; y < image.height; ++y)
                sum += image.at(x, y, c);
            means.push_back(sum / image.height);
        }
        return means;
    };
    const auto spread = [](const std::vector<double>& v) {
        const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        double mean = 0;
        for (double x : v)
            mean += x / static_cast<double>(v.size());
        return (*hi - *lo) / mean;
    };
    const ScanImage dark = scan(false, false);
    const ScanImage white = scan(true, false);
    // Words: dark and gain, three a pixel, in 512-byte pages whose first 504 bytes hold words.
    std::vector<uint8_t> memory(kPixels * 12 / 504 * 512 + 512, 0);
    for (int c = 0; c < 3; ++c) {
        const std::vector<double> d = columns(dark, c), w = columns(white, c);
        EXPECT_GT(spread(w), 0.05) << "unshaded, the strip is not flat";
        for (uint32_t p = 0; p < kPixels; ++p) {
            const double darkWord = d[p] * 65535;
            const double gain = 0x2000 * 0.8 * 65535 / ((w[p] - d[p]) * 65535);
            const uint64_t byte = (p * 3 + static_cast<uint64_t>(c)) * 4;
            uint8_t* at = memory.data() + byte / 504 * 512 + byte % 504;
            const auto dw = static_cast<uint16_t>(std::lround(darkWord));
            const auto gw = static_cast<uint16_t>(std::lround(std::min(gain, 65535.0)));
            at[0] = static_cast<uint8_t>(dw), at[1] = static_cast<uint8_t>(dw >> 8);
            at[2] = static_cast<uint8_t>(gw), at[3] = static_cast<uint8_t>(gw >> 8);
        }
    }
    s.dev->withChip([&](sim::SimChip& chip) { chip.dram().write(0, memory.data(), memory.size()); });
    const ScanImage shaded = scan(true, true);
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(c);
        const std::vector<double> v = columns(shaded, c);
        EXPECT_LT(spread(v), 0.015);

        EXPECT_NEAR(v[kPixels / 2], 0.8, 0.02);
    }
}

// The chart on the bed scanned at 150 dpi colour and put into register as a driver does: the chart
// measures find its crosses where they belong, the wedge rising, each patch led by its colour and
// the slanted edge sharp but not infinitely so.
TEST(SimulatedOptics, ChartScannedByTheChipMeasuresAsPrinted)
{
    const sim::SimConfig config = ModelConfig("QuenlorCyra");
    RawScanner s(config);
    SetFrontEnd(s);
    // The chart lies 1 inch into the page: scan from 0.1 inch before it to 0.1 inch after.
    const sim::SimRect page = config.scene.bed.page;
    const double left = page.x + 0.9, top = page.y + 0.9;
    constexpr uint32_t kPixels = 930, kLines = 636;
    const int lineSpace = config.sensor.lineSpace;  // 32 lines at 4800 dpi: 1 line at 150
    SetScan(s, static_cast<uint32_t>(std::lround(left * 4800)), kPixels * 32, 150, kLines, false, true);
    SetMotion(s, std::lround(top * config.motor.stepsPerInch), 8);
    const ScanImage raw = Scan(s, kPixels, kLines, false, 150, true);

    const int delay = 2 * lineSpace * 150 / 4800;
    ScanImage image = ScanImage::Make(raw.width, raw.height - delay, 3, 8, 150, 150);
    for (int x = 0; x < raw.width; ++x) {
        std::vector<double> row[3];
        for (int c = 0; c < 3; ++c)
            for (int y = 0; y < raw.height; ++y)
                row[c].push_back(raw.at(x, y, c));
        for (int c = 0; c < 3; ++c) {
            const std::vector<double> v = Registered(row[c], c * lineSpace, 4800, 150);
            for (int y = 0; y < image.height; ++y)
                image.set(x, y, c, v[static_cast<size_t>(y)]);
        }
    }
    std::string why;
    const std::optional<ChartFit> fit = FindChart(image, &why);
    ASSERT_TRUE(fit) << why;
    ChartCriteria criteria;
    criteria.flat = false;  // not calibrated: the light's fall-off shows
    const std::vector<std::string> faults = ChartFaults(image, *fit, criteria);
    EXPECT_TRUE(faults.empty()) << testing::PrintToString(faults);
    for (int c = 0; c < 3; ++c)
        EXPECT_GT(EdgeRise(image, *fit, c), 0.5) << "the lens and the aperture spread the edge";
}

// A model's sensor data is read with its hardware and checked there: a sensor that a calibration
// could not bring to its targets is refused with the reason.
TEST(SimulatedOptics, SensorDataIsCheckedForCalibrationWhenRead)
{
    using platform::PlistValue;
    const auto sensor = [](std::vector<std::string> keys, std::vector<PlistValue> values) {
        return PlistValue::MakeDictionary({"Sensor"}, {PlistValue::MakeDictionary(std::move(keys), std::move(values))});
    };
    sim::SimConfig config;
    std::string error;
    ASSERT_TRUE(sim::ReadSimHardware(sensor({"LineSpace", "StaggeredLine", "PixelBGR", "Noise"},
                                            {PlistValue::MakeInteger(-12), PlistValue::MakeInteger(3),
                                             PlistValue::MakeInteger(1, PlistValue::Type::Boolean),
                                             PlistValue::MakeReal(12.5)}),
                                     config, &error))
        << error;
    EXPECT_EQ(config.sensor.lineSpace, -12);
    EXPECT_EQ(config.sensor.staggeredLine, 3);
    EXPECT_TRUE(config.sensor.bgr);
    EXPECT_EQ(config.sensor.noise, 12.5);

    const struct {
        const char* name;
        std::vector<std::string> keys;
        std::vector<PlistValue> values;
        const char* error;
    } refused[] = {
        {"DarkNoiseClipsAtTheReferenceCode", {"DarkSpread"}, {PlistValue::MakeInteger(900)},
         "FrontEnd: at the reference offset code 128 the dark level comes out as 3200 +- 3600, clipped at unit gain: "
         "the calibration cannot measure it"},
        {"TooMuchFallOffForTheHighestGain", {"FallOff"}, {PlistValue::MakeReal(0.85)},
         "the white strip on the dimmest element (5580) does not reach 52000 at the WM8199's highest gain"},
        {"SaturatesUnderTheWhiteReference", {"ResponseSpread", "Saturation"},
         {PlistValue::MakeReal(0.05), PlistValue::MakeReal(1.1)},
         "Sensor.Saturation 1.1 saturates the brightest element under the white reference (1.2)"},
        {"NoElementSeesLight", {"Pixels", "OpticalBlack"}, {PlistValue::MakeInteger(100), PlistValue::MakeInteger(100)},
         "Sensor.OpticalBlack 100 leaves no element to see light"},
        {"ABlueTooWeakForTheHighestGain", {"Colour"},
         {PlistValue::MakeArray({PlistValue::MakeReal(1), PlistValue::MakeReal(0.9), PlistValue::MakeReal(0.12)})},
         "the white strip on the dimmest element (4464) does not reach 52000 at the WM8199's highest gain"},
        {"TwoColours", {"Colour"}, {PlistValue::MakeArray({PlistValue::MakeReal(1), PlistValue::MakeReal(0.9)})},
         "Sensor.Colour is not an array of 3 numbers"},
        {"NoExposure", {"ReferenceExposureUs"}, {PlistValue::MakeInteger(-5)},
         "Sensor.ReferenceExposureUs -5 is outside 0 to 1000000 microseconds"},
        {"BendsTooMuch", {"NonLinearity"}, {PlistValue::MakeReal(0.2)}, "Sensor.NonLinearity 0.2 is outside 0 to 0.1"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        sim::SimConfig kept;
        EXPECT_FALSE(sim::ReadSimHardware(sensor(c.keys, c.values), kept, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(kept.sensor.pixels, sim::SimSensor{}.pixels) << "left as it was";
    }
}

// With the motor driving the feeder's rollers, the sensor sees the sheet the rollers move past its
// line: the backing until the picked sheet's leading edge has run the steps from the pick roller
// to the scan line, then the paper.
TEST(SimulatedOptics, FeederSheetPassesTheSensorAsTheRollersMoveIt)
{
    const sim::SimConfig config = ModelConfig("QuenlorCyra");
    ASSERT_TRUE(config.scene.feeder.present);
    RawScanner s(config);
    SetFrontEnd(s);
    constexpr uint32_t kLines = 300, kPixels = 100;
    SetScan(s, 4800, kPixels * 32, 150, kLines, false, true);
    SetMotion(s, 0, 4);  // 4 steps a line: 150 lines an inch of a sheet moved 600 steps an inch
    s.dev->withScanner([&](sim::SimScanner& d) {
        d.mechanics().setDrive(sim::SimDrive::Feeder);
        d.mechanics().loadSheet(static_cast<uint64_t>(config.scene.feeder.sheetLength * 600));
    });
    const ScanImage image = Scan(s, kPixels, kLines, false, 150, true);
    const std::vector<double> red = LineMeans(image, 0, -1);  // the leading row
    EXPECT_LT(red.front(), 0.2) << "the backing";
    EXPECT_GT(red.back(), 0.6) << "the paper";
    EXPECT_NEAR(EdgeAt(red), config.motor.feederScanSteps / 4.0, 0.5) << "the leading edge at the scan line";
}

// Both sides of a sheet of that kind and length (inches) fed from the tray through the two
// sensors in series (CCDLMT 5, colour, 8 bits) at dpi, the sheet moving 1/dpi inch a line:
// taken apart as the driver's duplex split does (the rear side the line's first half as it comes,
// the front side its second half last pixel first, each pixel's green from the other half at the
// same place, where the sensors' crossed wiring puts it). Empty images when the read failed.
struct DuplexSides {
    ScanImage front, rear;
};
DuplexSides ScanDuplexSheet(const sim::SimConfig& config, uint32_t dpi, uint32_t lines, sim::SimSheetKind kind,
                            double inches)
{
    RawScanner s(config);
    SetFrontEnd(s);
    constexpr uint32_t kElements = 40800;
    const uint32_t pixels = kElements * dpi / 4800;
    SetScan(s, 0, kElements, dpi, lines, false, true);
    s.Set({{"CCDLMT", 5}});
    SetMotion(s, 0, 600 / dpi);
    s.dev->withScanner([&](sim::SimScanner& d) {
        d.mechanics().setDrive(sim::SimDrive::Feeder);
        d.mechanics().loadSheet(static_cast<uint64_t>(inches * 600), kind);
    });
    s.Set({{"SCAN", 1}});
    s.Set({{"MOVE", 1}});
    const size_t side = size_t{pixels} * 3;
    std::vector<uint8_t> bytes;
    const platform::UsbStatus read = s.ReadImage(bytes, static_cast<uint32_t>(2 * side * lines), 8, 100'000);
    s.Set({{"SCAN", 0}, {"MTRPWR", 0}});
    if (read != platform::UsbStatus::Ok || bytes.size() != 2 * side * lines)
        return {};

    DuplexSides sides{ScanImage::Make(static_cast<int>(pixels), static_cast<int>(lines), 3, 8, dpi, dpi),
                      ScanImage::Make(static_cast<int>(pixels), static_cast<int>(lines), 3, 8, dpi, dpi)};
    for (uint32_t y = 0; y < lines; ++y) {
        const uint8_t* rearHalf = bytes.data() + y * 2 * side;
        const uint8_t* frontHalf = rearHalf + side;
        for (uint32_t p = 0; p < pixels; ++p) {
            uint8_t* rear = sides.rear.bytes.data() + y * side + p * 3;
            rear[0] = rearHalf[p * 3];
            rear[1] = frontHalf[p * 3 + 1];
            rear[2] = rearHalf[p * 3 + 2];
            const size_t q = size_t{pixels - 1 - p} * 3;
            uint8_t* front = sides.front.bytes.data() + y * side + p * 3;
            front[0] = frontHalf[q];
            front[1] = rearHalf[q + 1];
            front[2] = frontHalf[q + 2];
        }
    }
    return sides;
}

// A chart sheet on both sides: each side shows the chart as printed, the four crosses found and
// the wedge rising left to right.
TEST(SimulatedOptics, DuplexSheetShowsTheChartOnBothSides)
{
    const sim::SimConfig config = ModelConfig("QuenlorCyra");
    ASSERT_TRUE(config.scene.feeder.present);
    DuplexSides sides = ScanDuplexSheet(config, 75, 560, sim::SimSheetKind::Chart, config.scene.feeder.sheetLength);
    ASSERT_FALSE(sides.front.bytes.empty());
    for (const ScanImage* image : {&sides.front, &sides.rear}) {
        SCOPED_TRACE(image == &sides.front ? "front" : "rear");
        std::string why;
        const std::optional<ChartFit> fit = FindChart(*image, &why);
        ASSERT_TRUE(fit) << why;
        const auto wedge = WedgeMeans(*image, *fit);
        for (size_t k = 1; k < wedge.size(); ++k)
            EXPECT_GT(wedge[k][1], wedge[k - 1][1]) << "step " << k;
    }
}

// The feeder's calibration sheet (2 inches long) is white over both whole sides: every line of
// it is bright across the sheet on each side with no dark mark in it (the lens's fall-off and the
// elements' spread aside), and the backing shows before its leading edge reaches the scan line
// and again once its trailing edge has passed.
TEST(SimulatedOptics, CalibrationSheetIsWhiteOnBothSides)
{
    const sim::SimConfig config = ModelConfig("QuenlorCyra");
    ASSERT_TRUE(config.scene.feeder.present);
    constexpr uint32_t kDpi = 75, kLines = 320;
    constexpr double kInches = 2;
    DuplexSides sides = ScanDuplexSheet(config, kDpi, kLines, sim::SimSheetKind::Calibration, kInches);
    ASSERT_FALSE(sides.front.bytes.empty());
    // Lines from the leading edge at the scan line to the trailing edge, a few lines kept off each.
    const int lead = config.motor.feederScanSteps * static_cast<int>(kDpi) / 600;
    const int trail = lead + static_cast<int>(kInches * kDpi);
    ASSERT_LT(trail + 8, static_cast<int>(kLines));
    // The sheet's width across the sensor, a quarter inch kept off each side.
    const int x0 = static_cast<int>((config.scene.feeder.sheetLeft + 0.25) * kDpi);
    const int x1 = static_cast<int>((config.scene.feeder.sheetLeft + config.scene.feeder.sheetWidth - 0.25) * kDpi);
    for (const ScanImage* image : {&sides.front, &sides.rear}) {
        SCOPED_TRACE(image == &sides.front ? "front" : "rear");
        auto mean = [&](int y) {
            double sum = 0;
            for (int x = x0; x < x1; ++x)
                sum += image->at(x, y, 1);
            return sum / (x1 - x0);
        };
        const double white = mean((lead + trail) / 2);
        EXPECT_GT(white, 0.5);
        for (int y = lead + 4; y < trail - 4; ++y) {
            double low = 1;
            for (int x = x0; x < x1; ++x)
                for (int c = 0; c < 3; ++c)
                    low = std::min(low, image->at(x, y, c));
            ASSERT_GT(low, 0.6 * white) << "line " << y << ": a dark mark on the sheet";
            ASSERT_NEAR(mean(y), white, 0.03 * white) << "line " << y;
        }
        EXPECT_LT(mean(lead - 4), 0.25 * white) << "the backing before the leading edge";
        EXPECT_LT(mean(trail + 4), 0.25 * white) << "the backing after the trailing edge";
    }
}

namespace {

// Per element of the window [0, count), the mean of `lines` dark lines of row 0 read from a fresh
// optics of that config through that sensor: its dark level and fixed pattern, the noise averaged
// down.
std::vector<double> DarkPattern(const sim::SimConfig& config, sim::SimHead head, size_t count, int lines = 32)
{
    sim::SimOptics optics(config);
    optics.powerOn();
    optics.setWindow({0, static_cast<uint32_t>(count), 0});
    std::array<std::vector<float>, 3> rows;
    std::vector<double> mean(count, 0.0);
    sim::SimLook look;
    look.head = head;
    for (int n = 0; n < lines; ++n) {
        optics.senseLine(look, rows, 1);
        for (size_t i = 0; i < count; ++i)
            mean[i] += rows[0][i] / lines;
    }
    return mean;
}

double Mean(const std::vector<double>& v)
{
    double sum = 0;
    for (double x : v)
        sum += x;
    return sum / static_cast<double>(v.size());
}

double RmsDifference(const std::vector<double>& a, const std::vector<double>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum / static_cast<double>(a.size()));
}

}  // namespace

// Cyra's flatbed sensor and its feeder's two contact sensors are parts of their own: each has its
// own dark level and pattern. The pattern is the unit's: the same serial number gives the same
// pattern again, another unit of the model another pattern about the same level.
TEST(SimulatedOptics, EachSensorHasItsOwnDarkPatternPerUnit)
{
    const sim::SimConfig config = ModelConfig("QuenlorCyra");
    ASSERT_TRUE(config.feederSensors);
    constexpr size_t kCount = 4000;
    const sim::SimHead heads[] = {sim::SimHead::Flatbed, sim::SimHead::FeederFront, sim::SimHead::FeederRear};
    std::vector<std::vector<double>> patterns;
    for (sim::SimHead head : heads) {
        patterns.push_back(DarkPattern(config, head, kCount));
        const sim::SimSensor& sensor = head == sim::SimHead::Flatbed       ? config.sensor
                                       : head == sim::SimHead::FeederFront ? config.feederFront
                                                                           : config.feederRear;
        const double level = sim::SensorAnalog(sensor, config.analog).darkLevel;
        EXPECT_NEAR(Mean(patterns.back()), level, 4) << "sensor " << static_cast<int>(head);
    }
    EXPECT_GT(std::fabs(Mean(patterns[1]) - Mean(patterns[2])), 100) << "the feeder's sensors differ in dark level";

    sim::SimConfig same = config;
    sim::SimConfig other = config;
    other.serial = "1300002";
    for (size_t h = 0; h < std::size(heads); ++h) {
        SCOPED_TRACE(static_cast<int>(heads[h]));
        EXPECT_EQ(DarkPattern(same, heads[h], kCount), patterns[h]) << "the same unit";
        const std::vector<double> theirs = DarkPattern(other, heads[h], kCount);
        const sim::SimSensor& sensor = h == 0 ? config.sensor : h == 1 ? config.feederFront : config.feederRear;
        // Two independent patterns of sigma s differ by s * sqrt(2) (less the averaged noise).
        EXPECT_GT(RmsDifference(theirs, patterns[h]), sensor.darkSpread) << "another unit";
        EXPECT_NEAR(Mean(theirs), Mean(patterns[h]), 4) << "of the same model";
    }
}

// A sheet with distinct sides fed past both sensors in series: the front shows the chart, the rear
// its one mark at the rear side's top left, where a swapped or mirrored side could not put it.
TEST(SimulatedOptics, SidedSheetShowsTheChartInFrontAndTheMarkBehind)
{
    const sim::SimConfig config = ModelConfig("QuenlorCyra");
    constexpr uint32_t kDpi = 75;
    DuplexSides sides = ScanDuplexSheet(config, kDpi, 560, sim::SimSheetKind::Sided, config.scene.feeder.sheetLength);
    ASSERT_FALSE(sides.front.bytes.empty());
    std::string why;
    EXPECT_TRUE(FindChart(sides.front, &why)) << why;
    EXPECT_FALSE(FindChart(sides.rear, &why)) << "no chart on the rear";
    // The mark, and the same place mirrored across the sheet, in the rear image.
    const int lead = config.motor.feederScanSteps * static_cast<int>(kDpi) / 600;
    const auto mean = [&](double x0, double y0) {
        double sum = 0;
        int n = 0;
        for (int y = lead + static_cast<int>((y0 + 0.1) * kDpi); y < lead + static_cast<int>((y0 + 0.4) * kDpi); ++y)
            for (int x = static_cast<int>((x0 + 0.2) * kDpi); x < static_cast<int>((x0 + 1.8) * kDpi); ++x)
                sum += sides.rear.at(x, y, 1), ++n;
        return sum / n;
    };
    const double left = config.scene.feeder.sheetLeft + 1;
    const double mirrored = config.scene.feeder.sheetLeft + config.scene.feeder.sheetWidth - 1 - 2;
    EXPECT_LT(mean(left, 1), 0.25 * mean(mirrored, 1)) << "the mark at the rear side's top left";
    EXPECT_LT(mean(left, 1), 0.25 * mean(left, 3)) << "and not further down";
}

// A one-side feeder scan reads the sensor that the side switch (GPIO 3, register 0x6D bit 2 on
// Cyra) puts on the front end: the front sensor and the chart with the switch low, the rear sensor
// and the rear side's mark with it high.
TEST(SimulatedOptics, OneSideFeederScanReadsTheSensorTheSideSwitchChooses)
{
    const sim::SimConfig config = ModelConfig("QuenlorCyra");
    ASSERT_EQ(config.gpio.rearSide.pin, 3);
    constexpr uint32_t kDpi = 75, kLines = 560, kElements = 40800;
    const uint32_t pixels = kElements * kDpi / 4800;
    for (const bool rear : {false, true}) {
        SCOPED_TRACE(rear ? "rear" : "front");
        RawScanner s(config);
        SetFrontEnd(s);
        s.Write({{0x6F, 0x04}, {0x6D, static_cast<uint8_t>(rear ? 0x04 : 0x00)}});
        SetScan(s, 0, kElements, kDpi, kLines, false, true);
        SetMotion(s, 0, 600 / kDpi);
        s.dev->withScanner([&](sim::SimScanner& d) {
            d.mechanics().setDrive(sim::SimDrive::Feeder);
            d.mechanics().loadSheet(static_cast<uint64_t>(config.scene.feeder.sheetLength * 600), sim::SimSheetKind::Sided);
        });
        const ScanImage image = Scan(s, pixels, kLines, false, kDpi, true);
        std::string why;
        EXPECT_EQ(FindChart(image, &why).has_value(), !rear) << why;
    }
}

// The feeder's sensors come as a pair, and the transparency lamp's profile is checked as the
// sensor's own is.
TEST(SimulatedOptics, FeederSensorsAndTheTransparencyLampAreCheckedWhenRead)
{
    using platform::PlistValue;
    const auto dict = [](std::vector<std::string> keys, std::vector<PlistValue> values) {
        return PlistValue::MakeDictionary(std::move(keys), std::move(values));
    };
    const PlistValue part = dict({"OpticalDpi", "Pixels", "DarkLevel"},
                                 {PlistValue::MakeInteger(600), PlistValue::MakeInteger(5200), PlistValue::MakeInteger(3900)});
    sim::SimConfig config;
    std::string error;
    ASSERT_TRUE(sim::ReadSimHardware(dict({"FeederFrontSensor", "FeederRearSensor"}, {part, part}), config, &error)) << error;
    EXPECT_TRUE(config.feederSensors);
    EXPECT_EQ(config.feederRear.pixels, 5200);
    EXPECT_EQ(sim::SensorAnalog(config.feederRear, config.analog).darkLevel, 3900);
    EXPECT_EQ(sim::SensorAnalog(config.sensor, config.analog).darkLevel, config.analog.darkLevel);

    const struct {
        PlistValue hardware;
        const char* error;
    } refused[] = {
        {dict({"FeederFrontSensor"}, {part}), "FeederRearSensor is missing"},
        {dict({"FeederFrontSensor", "FeederRearSensor"}, {part, dict({"DarkLevel"}, {PlistValue::MakeInteger(70000)})}),
         "FeederRearSensor: Sensor.DarkLevel 70000 is outside 0 to 65535"},
        {dict({"FeederFrontSensor", "FeederRearSensor"}, {part, dict({"DarkLevel"}, {PlistValue::MakeInteger(100)})}),
         "FeederRearSensor: FrontEnd: at the reference offset code 128 the dark level comes out as -700, clipped at unit "
         "gain: the calibration cannot measure it"},
        {dict({"Lamps"}, {dict({"TransparencyFallOff"}, {PlistValue::MakeReal(0.95)})}),
         "Lamps.TransparencyFallOff is outside 0 to 0.9"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.error);
        sim::SimConfig kept;
        EXPECT_FALSE(sim::ReadSimHardware(c.hardware, kept, &error));
        EXPECT_EQ(error, c.error);
        EXPECT_FALSE(kept.feederSensors) << "left as it was";
    }
}

// The charge follows each colour row's exposure as the chip is programmed and the row's own
// sensitivity: a CCD without shutter gathers over the whole line period, with its electronic
// shutter over the part of the period after EXPR, EXPG, EXPB; a contact sensor's light is on for
// EXPR, EXPG, EXPB. The white strip at unit gain, its signal above the unlit line's, against the
// same strip at the reference exposure (kLinePeriod).
TEST(SimulatedOptics, TheChargeFollowsEachRowsExposureAndSensitivity)
{
    sim::SimConfig config = ModelConfig("QuenlorCyra");
    config.sensor.colour = {0.9, 1.0, 0.7};
    config.sensor.referenceExposureUs = 9600;  // kLinePeriod
    RawScanner s(config);
    s.dev->withChip([](sim::SimChip& chip) {
        sim::SimFrontEnd& fe = chip.frontEnd();
        for (uint8_t a : {0x20, 0x21, 0x22})
            fe.write(a, static_cast<uint16_t>(std::lround(fe.analog().zeroDarkCode)));
        for (uint8_t a : {0x28, 0x29, 0x2A})
            fe.write(a, 75);  // unit gain
    });
    constexpr uint32_t kLines = 4, kPixels = 128;
    using Timing = std::vector<std::pair<std::string_view, uint32_t>>;
    const auto strip = [&](const Timing& timing, bool lit) {
        SetScan(s, 2000, kPixels * 8, 600, kLines, true, lit);
        s.Set({{"TGMODE", 0}, {"CISSET", 0}, {"EXPR", 0}, {"EXPG", 0}, {"EXPB", 0}});
        for (const auto& [name, value] : timing)
            s.Set({{name, value}});
        PlaceCarriage(s, 180);  // on the strip
        const ScanImage image = Scan(s, kPixels, kLines, true, 600, false);
        std::array<double, 3> mean{};
        for (int c = 0; c < 3; ++c) {
            for (int y = 0; y < image.height; ++y)
                for (int x = 0; x < image.width; ++x)
                    mean[static_cast<size_t>(c)] += image.at(x, y, c);
            mean[static_cast<size_t>(c)] *= 65535.0 / (image.width * image.height);
        }
        return mean;
    };
    const std::array<double, 3> dark = strip({}, false);
    const auto white = [&](const Timing& timing) {
        std::array<double, 3> w = strip(timing, true);
        for (size_t c = 0; c < 3; ++c)
            w[c] -= dark[c];
        return w;
    };
    const std::array<double, 3> reference = white({});
    EXPECT_GT(reference[1], 0.8 * sim::SensorAnalog(config.sensor, config.analog).whiteLevel * sim::scene::kStrip[1]);
    for (size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(reference[c] / reference[1], config.sensor.colour[c], 0.02) << "row " << c << "'s sensitivity";

    struct Case {
        const char* what;
        Timing timing;
        std::array<double, 3> share;
    } const cases[] = {
        {"a line period half as long again", {{"LPERIOD", kLinePeriod * 3 / 2}}, {1.5, 1.5, 1.5}},
        {"the same period in a coarser timing unit", {{"LPERIOD", kLinePeriod / 2}, {"TGTIME", 3}}, {1, 1, 1}},
        {"the shutter open after EXPR, EXPG, EXPB",
         {{"TGMODE", 1}, {"EXPR", kLinePeriod / 2}, {"EXPG", 0}, {"EXPB", kLinePeriod * 3 / 4}},
         {0.5, 1, 0.25}},
        {"a contact sensor's light on for EXPR, EXPG, EXPB",
         {{"CISSET", 1}, {"EXPR", kLinePeriod / 4}, {"EXPG", kLinePeriod / 2}, {"EXPB", kLinePeriod}},
         {0.25, 0.5, 1}},
    };
    for (const Case& k : cases) {
        const std::array<double, 3> w = white(k.timing);
        for (size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(w[c] / reference[c], k.share[c], 0.02) << k.what << ", row " << c;
    }
}

// On top of the read-out's noise the charge has its own, of variance signal / ElectronsPerCount
// (in counts), so the white strip is noisier than the dark and a shorter exposure less so; and the
// response bends below the saturation by NonLinearity at a full element. Read straight from the
// optics, over the strip, many lines of one window.
TEST(SimulatedOptics, TheChargeHasItsOwnNoiseAndBendsBelowSaturation)
{
    sim::SimConfig config = ModelConfig("QuenlorCyra");
    sim::SimSensor& sensor = config.sensor;
    sensor.referenceExposureUs = 1000;
    sensor.electronsPerCount = 1.5;
    sensor.nonLinearity = 0.05;
    sim::SimOptics optics(config);
    optics.powerOn();
    constexpr uint32_t kFirst = 4000, kCount = 512;
    constexpr int kLines = 200;
    optics.setWindow({kFirst, kFirst + kCount, 0});
    // Per element, the mean and the variance over the lines of the green row.
    const auto measure = [&](const sim::SimScene* scene, double exposureUs, double& mean, double& variance) {
        std::vector<double> sum(kCount, 0.0), squares(kCount, 0.0);
        std::array<std::vector<float>, 3> rows;
        sim::SimLook look;
        look.scene = scene;
        look.y0 = look.y1 = 0.15;  // on the strip
        look.exposureUs = {exposureUs, exposureUs, exposureUs};
        for (int n = 0; n < kLines; ++n) {
            optics.senseLine(look, rows, 2);
            for (size_t i = 0; i < kCount; ++i) {
                sum[i] += rows[1][i];
                squares[i] += double{rows[1][i]} * rows[1][i];
            }
        }
        mean = variance = 0;
        for (size_t i = 0; i < kCount; ++i) {
            const double m = sum[i] / kLines;
            mean += m / kCount;
            variance += (squares[i] / kLines - m * m) * kLines / (kLines - 1) / kCount;
        }
    };
    double dark = 0, darkVariance = 0, white = 0, whiteVariance = 0, dim = 0, dimVariance = 0, long_ = 0, unused = 0;
    measure(nullptr, 1000, dark, darkVariance);
    measure(&optics.scenes().reflective, 1000, white, whiteVariance);
    measure(&optics.scenes().reflective, 250, dim, dimVariance);
    measure(&optics.scenes().reflective, 1500, long_, unused);
    EXPECT_NEAR(std::sqrt(darkVariance), sensor.noise, 0.1 * sensor.noise) << "the read-out's noise alone";
    for (const auto& [signal, variance] : {std::pair{white - dark, whiteVariance}, std::pair{dim - dark, dimVariance}})
        EXPECT_NEAR((variance - darkVariance) * sensor.electronsPerCount / signal, 1.0, 0.1)
            << "the charge's noise at " << signal << " counts";

    // q - b q^2 with b = NonLinearity / full: a charge half as large again comes out short of 1.5
    // times by the bend's growth.
    const double full = sensor.saturation * sim::SensorAnalog(sensor, config.analog).whiteLevel;
    const double b = sensor.nonLinearity / full;
    const double q = (1 - std::sqrt(1 - 4 * b * (white - dark))) / (2 * b);  // the charge behind the signal
    EXPECT_NEAR((long_ - dark) / (white - dark), 1.5 * (1 - b * 1.5 * q) / (1 - b * q), 0.003);
    EXPECT_LT((long_ - dark) / (white - dark), 1.5 - 0.01) << "measurably below straight";
}
