// The arithmetic of a scan's start and of the scan task, by tables: the window on the sensor, the
// line selection, a feeder's pre-feed split, the gamma handling, the bulk chunk size and the
// averaging of multi-sampled lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/ScanSteps.h"

namespace {

using scan_start::WindowInput;

// ---- Window ------------------------------------------------------------------------------------

WindowInput Flatbed()
{
    // The plain request that each window test edits. Its start is (100 + 50) x 8 = 1200 for page
    // and origin plus 120 x 4 = 480 for x, so 1680, and the 10 dummy elements put strPixel at
    // 1690. A changed number here moves nearly every literal expected in the tests below.
    WindowInput in;
    in.sensorDpi = 4800;
    in.sensorSpeed = 1;
    in.unitDpi = 600;
    in.pageLeft = 100;
    in.originFactor = 1;
    in.originX = 50;
    in.x = 120;
    in.xDpi = 1200;
    in.pixels = 1000;
    in.bits = 24;
    in.dummy = 10;
    return in;
}

TEST(ScanWindow, StartByTheSensorsKindAndSpeed)
{
    // Each edit changes a fresh Flatbed request, so a row states only what differs from it. With
    // trueGray on a sensor that is not a contact one, the speed multiplies both divisors: at speed
    // 4 the page and origin scale by 4800 / (600 x 4) = 2 and x by 4800 / (1200 x 4) = 1. The
    // 8-bit row thus gives 130 x 2 + 120 = 380, the 24-bit row 110 x 2 + 120 = 340. A feeder with
    // both a shift and an origin drops page and x altogether: 400 x 300 / 600 = 200.
    struct Case {
        const char* name;
        void (*edit)(WindowInput&);
        int64_t start;
    } cases[] = {
        {"plain: (100 + 50) x 4800 / 600 + 120 x 4800 / 1200", [](WindowInput&) {}, 1200 + 480},
        {"contact sensor ignores TrueGray", [](WindowInput& in) { in.trueGray = 1; in.cis = true; }, 1680},
        {"speed 4, 8 bits: half the find-origin shift",
         [](WindowInput& in) { in.trueGray = 1; in.sensorSpeed = 4; in.bits = 8; in.findOriginShift = 40; },
         (100 + (50 - 20)) * 4800 / 2400 + 120 * 4800 / 4800},
        {"speed 4, 24 bits: the whole shift",
         [](WindowInput& in) { in.trueGray = 1; in.sensorSpeed = 4; in.findOriginShift = 40; },
         (100 + (50 - 40)) * 4800 / 2400 + 120},
        {"speed 4 at origin 0: no shift",
         [](WindowInput& in) { in.trueGray = 1; in.sensorSpeed = 4; in.originX = 0; in.findOriginShift = 40; },
         100 * 4800 / 2400 + 120},
        {"speed 2: half the origin plus 25",
         [](WindowInput& in) { in.trueGray = 1; in.sensorSpeed = 2; }, (100 + 25) * 4800 / 1200 + 25 + 240},
        {"speed 1: half the origin plus 60", [](WindowInput& in) { in.trueGray = 1; }, (100 + 25) * 8 + 60 + 480},
        {"feeder without a shift: from the feeder origin",
         [](WindowInput& in) { in.feeder = true; in.adfOriginX = 30; }, (100 + 30) * 8 + 480},
        {"feeder shift with an open origin: added at 300 dpi",
         [](WindowInput& in) { in.feeder = true; in.adfFindOriginShift = 60; in.adfOriginX = -1; },
         1680 + 60 * 300 / 600},
        {"feeder shift with an origin: the origin at 300 dpi",
         [](WindowInput& in) { in.feeder = true; in.adfFindOriginShift = 60; in.adfOriginX = 400; }, 200},
        {"mirrored: padding lies before the window", [](WindowInput& in) { in.padPixels = 16; }, 1664},
        {"padding that would reach 0 is not taken", [](WindowInput& in) { in.padPixels = 1680; }, 1680},
    };
    for (const Case& c : cases) {
        WindowInput in = Flatbed();
        c.edit(in);
        const scan_start::Window w = scan_start::ScanWindow(in);
        EXPECT_TRUE(w.ok) << c.name;
        EXPECT_EQ(w.start, c.start) << c.name;
        // Checked in every row, since the dummy elements are added after the start is settled:
        // padding and feeder shifts must not swallow or scale them.
        EXPECT_EQ(w.strPixel, c.start + 10) << c.name;
    }
}

TEST(ScanWindow, EndFromThePixelsAtTheSensorsResolution)
{
    // Flatbed leaves asicDpi alone, so this is the end taken straight from the sensor: 1000 x 4800
    // / 1200 = 4000 elements, with no correction for a truncated DPISET.
    const scan_start::Window w = scan_start::ScanWindow(Flatbed());
    EXPECT_EQ(w.endPixel, w.strPixel + 4000) << "1000 pixels at 1200 of 4800 dpi";
}

// With the chip's base dpi the window also gives DPISET, and an end from which the chip's count,
// (end - start) x DPISET / base, is the image's pixels even where DPISET is truncated.
TEST(ScanWindow, EndGivesTheChipTheImagesPixels)
{
    // DPISET is xDpi x asicDpi / sensorDpi, truncated, and the span is pixels x asicDpi / DPISET,
    // rounded up. For 100 dpi: 100 x 4800 / 7200 = 66, and 512 x 4800 / 66 = 37236.4, so 37237
    // elements. Where the division is exact, as with DPISET 100, this is the same as pixels x
    // sensorDpi / xDpi: 24576 both ways.
    struct Case {
        int sensorDpi, asicDpi, xDpi, pixels;
        int64_t dpiset, span;
    } cases[] = {
        {4800, 4800, 1200, 1000, 1200, 4000},  // exact: the plain end
        {7200, 4800, 150, 512, 100, 24576},    // exact at two thirds
        {7200, 4800, 100, 512, 66, 37237},     // 66.67 truncated: 36864 elements would give 506
        {7200, 4800, 200, 512, 133, 18479},    // 133.3 truncated: 18432 would give 510
    };
    for (const Case& c : cases) {
        WindowInput in = Flatbed();
        in.sensorDpi = c.sensorDpi;
        in.asicDpi = c.asicDpi;
        in.xDpi = c.xDpi;
        in.x = 0;
        in.pixels = c.pixels;
        const scan_start::Window w = scan_start::ScanWindow(in);
        SCOPED_TRACE(testing::Message() << c.xDpi << " of " << c.sensorDpi << " dpi");
        EXPECT_TRUE(w.ok);
        EXPECT_EQ(w.dpiset, c.dpiset);
        EXPECT_EQ(w.endPixel - w.strPixel, c.span);
        // Repeats the chip's own truncating count. It is why the span has to round up: 37236 x 66
        // / 4800 would come out at 511, one pixel short, while 37237 gives 512.
        EXPECT_EQ((w.endPixel - w.strPixel) * w.dpiset / c.asicDpi, c.pixels) << "the chip's pixels";
    }
}

TEST(ScanWindow, AWindowTheChipCannotHoldIsRefused)
{
    // The first two rows leave the range of the window: (-1000 + 50) x 8 + 480 = -7120 for the
    // start, and 65536 pixels x 4 = 262144 elements for the end. The other three set a value to 0
    // that the start's formulas divide by, so the request has to be turned down before any
    // division.
    struct Case {
        const char* name;
        void (*edit)(WindowInput&);
    } cases[] = {
        {"start below 0", [](WindowInput& in) { in.pageLeft = -1000; }},
        {"end past 0xFFFF", [](WindowInput& in) { in.pixels = 4 * 16384; }},
        {"no sensor speed", [](WindowInput& in) { in.sensorSpeed = 0; }},
        {"no unit", [](WindowInput& in) { in.unitDpi = 0; }},
        {"no x resolution", [](WindowInput& in) { in.xDpi = 0; }},
    };
    for (const Case& c : cases) {
        WindowInput in = Flatbed();
        c.edit(in);
        EXPECT_FALSE(scan_start::ScanWindow(in).ok) << c.name;
    }
    // The largest window at this resolution. With every offset at 0 the end is the span alone:
    // 0xFFFF / 4 = 16383 pixels x 4 = 65532. One pixel more would end at 65536, past 16 bits. It
    // also shows that a start of exactly 0 is accepted.
    WindowInput edge = Flatbed();
    edge.pageLeft = 0;
    edge.originX = 0;
    edge.x = 0;
    edge.dummy = 0;
    edge.pixels = 0xFFFF / 4;
    EXPECT_TRUE(scan_start::ScanWindow(edge).ok) << "an end of 0xFFFC fits";
}

// ---- Line selection ------------------------------------------------------------------------------

TEST(LineSelection, FromTheUsbRateAndTheSettings)
{
    using scan_start::LineSelInput;
    // Builds the input for a sensor that is not a contact one; the edit runs last, so it can
    // override any default. The quotient is lineBytes x 1000 / (usbRate x period), where the
    // period is 10000 x 83 / 1000 = 830.
    auto ccd = [](auto edit) {
        LineSelInput in;
        in.lineBytes = 30000;
        in.usbRate = 6000;
        in.lperiod = 10000;
        in.pixelTime = 83;  // period 830: 30,000,000 / 4,980,000 = 6
        edit(in);
        return scan_start::LineSelection(in);
    };
    // LineSel[0] is a lower bound only while LineSel[1] is 0: with LineSel[1] at 8 and no
    // multi-TG, the 12 in LineSel[0] is passed over and the quotient 6 stands. Quality adds what
    // it has above 2, so 5 gives 6 + 3 = 9. A period of 1 x 500 / 1000 truncates to 0 and cannot
    // be a divisor, hence the fallback. In the last row 65535 x 100000 alone passes 32 bits, so
    // the products need 64.
    struct Case {
        const char* name;
        scan_start::LineSel got;
        int linesel;
        int lperiod;
    } cases[] = {
        {"rate quotient", ccd([](LineSelInput&) {}), 6, 10000},
        {"raised to LineSel[0]", ccd([](LineSelInput& in) { in.lineSel0 = 9; }), 9, 10000},
        {"LineSel[1] with multi-TG", ccd([](LineSelInput& in) { in.lineSel1 = 8; in.multiTG = true; }), 8, 10000},
        {"LineSel[1] without multi-TG", ccd([](LineSelInput& in) { in.lineSel1 = 8; in.lineSel0 = 12; }), 6, 10000},
        {"quality adds above 2", ccd([](LineSelInput& in) { in.quality = 5; }), 9, 10000},
        {"capped at 15", ccd([](LineSelInput& in) { in.lineBytes = 2'000'000'000; in.quality = 5; }), 15, 10000},
        {"pixel time 0: LineSel[0]", ccd([](LineSelInput& in) { in.pixelTime = 0; in.lineSel0 = 3; }), 3, 10000},
        {"period truncating to 0: LineSel[0]",
         ccd([](LineSelInput& in) { in.lperiod = 1; in.pixelTime = 500; in.lineSel0 = 4; }), 4, 1},
        {"wide products do not wrap",
         ccd([](LineSelInput& in) { in.lperiod = 65535; in.tgtime = 7; in.pixelTime = 100000; in.usbRate = 60000; }), 0,
         65535},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.linesel, c.linesel) << c.name;
        // The line period is an output too, and here it must come back as it went in; only the
        // contact sensor path below raises it.
        EXPECT_EQ(c.got.lperiod, c.lperiod) << c.name;
    }
}

TEST(LineSelection, ContactSensorRaisesThePeriodForTheRate)
{
    scan_start::LineSelInput in;
    in.cis = true;
    in.color = true;
    in.lineBytes = 3000;
    in.usbRate = 6000;
    // The rate is 6000 x 83 / 1000 = 498. A colour line of 3000 bytes counts as 1000, a third of
    // it, for each period.
    in.pixelTime = 83;  // rate 498: m = 1000 x 1000 / 498 = 2008
    in.lperiod = 1500;
    in.lineSel0 = 2;
    scan_start::LineSel s = scan_start::LineSelection(in);
    EXPECT_EQ(s.lperiod, 2008);
    EXPECT_EQ(s.linesel, 2);
    in.lperiod = 3000;
    EXPECT_EQ(scan_start::LineSelection(in).lperiod, 3000) << "a longer period stays";
    // Without colour the whole line has to pass in one period: 3000 x 1000 / 498 = 6024. The
    // period goes back to 1500 so that the last check, with a rate of 0, can show it untouched.
    in.color = false;
    in.lperiod = 1500;
    EXPECT_EQ(scan_start::LineSelection(in).lperiod, 6024) << "gray: all the line's bytes";
    in.pixelTime = 0;
    EXPECT_EQ(scan_start::LineSelection(in).lperiod, 1500) << "no rate: the period left";
}

// The window is counted in pixel clocks, the period in timing units: a period of 10750 units of 4
// clocks (43000 clocks) holds a window of 31224 pixels and is left alone; lengthening it would
// lengthen the exposure of a sensor that gathers over the whole line.
TEST(PeriodForWindow, ComparesClocksWithClocks)
{
    // The period in clocks is lperiod << tgtime, and it must be strictly greater than the end:
    // 5000 << 1 = 10000 holds an end of 9999 but not one of 10000. A period that is too short
    // becomes (end + 100) >> tgtime, so (31224 + 100) / 4 = 7831.
    struct Case {
        int lperiod, tgtime;
        int64_t endPixel;
        int want;
    } const cases[] = {
        {10750, 2, 31224, 10750}, {12000, 0, 11000, 12000}, {11000, 0, 11000, 11100},
        {5000, 1, 10000, 5050},   {5000, 1, 9999, 5000},    {7000, 2, 31224, 7831},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scan_start::PeriodForWindow(c.lperiod, c.tgtime, c.endPixel), c.want)
            << c.lperiod << " << " << c.tgtime << " against " << c.endPixel;
}

TEST(PrefeedSplit, FastStepsAndSingleSteps)
{
    using scan_start::FastMoveSplit;
    // With a second argument of 2, one fast step covers 4 single steps: 1000 / 4 = 250 leaves
    // nothing over, and neither count may be 0.
    EXPECT_EQ(scan_start::PrefeedSplit(1000, 2), (FastMoveSplit{250, 1})) << "FEEDL 0 raised to 1";
    // A fast count above 255 falls to 128 and is not clamped to 255. The single steps make up the
    // rest: 3000 - 128 x 4 = 2488.
    EXPECT_EQ(scan_start::PrefeedSplit(3000, 2), (FastMoveSplit{128, 2488})) << "750 above 255: 128";
    EXPECT_EQ(scan_start::PrefeedSplit(3, 2), (FastMoveSplit{1, 1})) << "below 2u";
    EXPECT_EQ(scan_start::PrefeedSplit(7, 2), (FastMoveSplit{1, 3}));
}

// ---- Gamma choice ----------------------------------------------------------------------------------

TEST(GammaChoice, NegativeFilmAndSixteenBitScans)
{
    using scan_task::GammaChoice;
    using scan_task::GammaInput;
    using scan_task::Invert;
    // The initialisers are positional, so a field added or moved in either struct silently shifts
    // these rows. Reverse needs both the API flag (fifth input) and source 2 (sixth); other
    // inverted scans are complemented. In the result the third value sends the tables to the chip
    // and the fourth turns its gamma off, and host correction is the one case that sets both.
    struct Case {
        const char* name;
        GammaInput in;
        GammaChoice out;
    } cases[] = {
        {"chip gamma off: nothing", {false, true, false, false, 1, 2, false}, {Invert::None, false, false, false}},
        {"positive 8-bit: tables to the chip", {true, false, false, false, 1, 1, false}, {Invert::None, true, true, false}},
        {"API negative film: reversed", {true, true, false, false, 1, 2, false}, {Invert::Reverse, true, true, false}},
        {"legacy negative film: complemented", {true, true, false, false, 0, 2, false},
         {Invert::Complement, true, true, false}},
        {"API inverted other source: complemented", {true, true, false, false, 1, 1, false},
         {Invert::Complement, true, true, false}},
        {"16-bit: software maps, chip gamma off", {true, false, true, false, 1, 1, false},
         {Invert::None, true, false, true}},
        {"16-bit API negative: reversed in software", {true, true, true, false, 1, 2, false},
         {Invert::Reverse, true, false, true}},
        {"16-bit negative with Disable16BitGamma: not inverted", {true, true, true, true, 1, 2, false},
         {Invert::None, true, false, true}},
        {"8-bit with Disable16BitGamma still inverts", {true, true, false, true, 0, 2, false},
         {Invert::Complement, true, true, false}},
        {"host correction: tables written, chip gamma off", {true, false, false, false, 1, 0, true},
         {Invert::None, true, true, true}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scan_task::ChooseGamma(c.in), c.out) << c.name;
}

// ---- Chunks and multi-sampling -------------------------------------------------------------------------

TEST(ChunkLines, EvenWithinTheImageAndWholeSampleGroups)
{
    // The steps run in order: limit / bpl = 65, made even 64, then rounded down to whole sample
    // groups, so 63 for groups of 3 is rightly odd. The limit is not a hard ceiling, because the
    // minimum of 2 lines and one whole group win over it: 2 lines of 5000 bytes against a limit of
    // 1000, or 3 lines of 1000 against 2000. A buffer sized by the limit alone would be too small
    // for those.
    struct Case {
        const char* name;
        int limit, setting, bpl;
        bool c2g;
        int readLines, n, lines;
    } cases[] = {
        {"limit / bpl made even", 65536, 65536, 1000, false, 1000, 1, 64},
        {"no more than the image", 65536, 65536, 1000, false, 10, 1, 10},
        {"line longer than the limit: 2", 1000, 1000, 5000, false, 1000, 1, 2},
        {"no line bytes: 2", 1000, 1000, 0, false, 1000, 1, 2},
        {"colour to gray, small setting: lines / limit", 50, 50, 1000, true, 1000, 1, 20},
        {"colour to gray: a third of the lines", 60000, 60000, 1000, true, 1000, 1, 20},
        {"groups of 3: rounded down", 65536, 65536, 1000, false, 1000, 3, 63},
        {"groups of 4 in 64", 65536, 65536, 1000, false, 1000, 4, 64},
        {"groups of 3 in a 2-line chunk: at least 3", 2000, 2000, 1000, false, 1000, 3, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scan_task::ChunkLines(c.limit, c.setting, c.bpl, c.c2g, c.readLines, c.n), c.lines) << c.name;
}

TEST(AverageLines, SumsWideAndDividesOnce)
{
    // Four 8-bit lines of 3: each line's 3 / 4 would be 0; the mean is 3.
    std::vector<uint8_t> src(4 * 4, 3), dst(4, 0);
    scan_task::AverageLines(src.data(), dst.data(), 4, 8, 4, 4);
    EXPECT_EQ(dst, (std::vector<uint8_t>{3, 3, 3, 3}));

    // Bright 8-bit samples: their sum passes 8 bits (200 + 210 + 220 + 230 = 860), the mean 215.
    for (int k = 0; k < 4; ++k)
        std::fill_n(src.begin() + 4 * k, 4, static_cast<uint8_t>(200 + 10 * k));
    // The target still holds the 3s of the call before, so this also shows that the mean replaces
    // what is there and is not added to it.
    scan_task::AverageLines(src.data(), dst.data(), 4, 8, 4, 4);
    EXPECT_EQ(dst, (std::vector<uint8_t>{215, 215, 215, 215}));

    // 24-bit: 2 pixels, 6 samples of lines 1, 2, 3, 4 (plus 40 a sample) give 10 / 4 = 2 (plus
    // 40); the byte after them stays.
    src.assign(4 * 7, 0);
    // Lines lie 7 bytes apart but carry 6 samples, so a wrong stride would mix neighbouring
    // samples. Sample 1 sums to 41 + 42 + 43 + 44 = 170, and 170 / 4 truncates to 42.
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 6; ++i)
            src[size_t(k) * 7 + size_t(i)] = static_cast<uint8_t>(k + 1 + i * 40);
    dst.assign(7, 0xEE);
    scan_task::AverageLines(src.data(), dst.data(), 7, 24, 2, 4);
    EXPECT_EQ(dst, (std::vector<uint8_t>{2, 42, 82, 122, 162, 202, 0xEE})) << "sums up to 818";

    // 16-bit, least significant byte first: four full-scale samples stay full scale; lines lie an
    // even number of bytes apart (5 bytes a line: 4).
    src.assign(4 * 4, 0xFF);
    src[4] = 0x01;  // line 1, sample 0: 0xFF01
    src[5] = 0xFF;
    dst.assign(4, 0);
    scan_task::AverageLines(src.data(), dst.data(), 5, 16, 2, 4);
    EXPECT_EQ(dst, (std::vector<uint8_t>{0xBF, 0xFF, 0xFF, 0xFF})) << "(3 x 0xFFFF + 0xFF01) / 4 = 0xFFBF";
}

TEST(AverageLines, DepthsAndSizesItCannotServeLeaveTheLine)
{
    // The source bytes differ from the target's 0xEE, so any write shows. The target is not reset
    // between calls, and each refusal must leave it whole for the next check. Pixels are measured
    // in bytes against the line: 9 x 1 and 5 x 2 both exceed 8.
    std::vector<uint8_t> src(64, 9), dst(8, 0xEE);
    const std::vector<uint8_t> untouched = dst;
    scan_task::AverageLines(src.data(), dst.data(), 8, 1, 8, 2);
    EXPECT_EQ(dst, untouched) << "1-bit";
    scan_task::AverageLines(src.data(), dst.data(), 8, 8, 9, 2);
    EXPECT_EQ(dst, untouched) << "more pixels than the line holds";
    scan_task::AverageLines(src.data(), dst.data(), 8, 16, 5, 2);
    EXPECT_EQ(dst, untouched) << "16-bit pixels past the line";
    // A count of 0 would otherwise be the divisor of the mean.
    scan_task::AverageLines(src.data(), dst.data(), 8, 8, 8, 0);
    EXPECT_EQ(dst, untouched) << "no lines to average";
}

}  // namespace
