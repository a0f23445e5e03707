// The feeder scan's motion as arithmetic: pre-feed, post-feed, feed length, scan length and the
// duplex line offset by table, and the refusals in place of a division by zero.
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "engine/FeederMotion.h"

namespace {

using feeder_motion::AdfInputs;
using feeder_motion::AdfMotion;

// A front-only CCD scan: paper-feed motor 600 dpi, half steps (S 2), chip at 300 dpi, unit 600
// dpi, the longest paper 14 inches, every AdfCaps value 0, no adjustment and no y offset.
AdfInputs Base()
{
    AdfInputs in;
    in.stepSel = 1;
    in.unitDpi = 600;
    in.motorDpi = 600;
    in.yDpi = 300;
    in.maxPaperLength = 14;
    return in;
}

struct Case {
    std::string name;
    void (*change)(AdfInputs&);
    int prefeed, postfeed, feedLength, scanLength;
    std::optional<int> lineOffset;
};

TEST(FeederMotion, ValuesByTable)
{
    const Case cases[] = {
        // Half an inch of steps to the scan line, an inch of lines after it, 15 inches of feed,
        // 110 % of the longest paper.
        {"defaults", [](AdfInputs&) {}, 600, 300, 18000, 4620, std::nullopt},
        {"full steps", [](AdfInputs& in) { in.stepSel = 0; }, 300, 300, 9000, 4620, std::nullopt},
        {"pre-feed of 0 written as 36", [](AdfInputs& in) { in.stepSel = 0, in.feederY = -300; }, 36, 300, 9000,
         4620, std::nullopt},
        // 30/300 inch counted twice on a CCD (120 unit steps), plus AdfFeeder 10.
        {"adjustment, CCD", [](AdfInputs& in) { in.adjustY = 30, in.feederY = 10; }, 730, 300, 18000, 4620,
         std::nullopt},
        {"adjustment, contact sensor", [](AdfInputs& in) { in.adjustY = 30, in.cis = true; }, 660, 300, 18000, 4620,
         std::nullopt},
        {"adjustment in steps with the new motor ratio",
         [](AdfInputs& in) { in.adjustY = 30, in.feederY = 10, in.newMotorRatio = true; }, 860, 300, 18000, 4620,
         std::nullopt},
        // The host's origin (60/300 inch = 120 unit steps) replaces adjustment and AdfFeeder.
        {"host origin", [](AdfInputs& in) { in.adjustY = 30, in.feederY = 10, in.overrideSet = true,
                                            in.overrideY = 60; }, 720, 300, 18000, 4620, std::nullopt},
        {"AdfCaps pre-feed, post-feed, feed length",
         [](AdfInputs& in) { in.caps[0] = 50, in.caps[1] = 40, in.caps[3] = 1400; }, 600, 120, 16800, 4620,
         std::nullopt},
        // On a contact sensor the AdfCaps post-feed also divides the pre-feed (and a gray
        // scan's post-feed) by three, rounding up.
        {"contact sensor, gray, AdfCaps post-feed", [](AdfInputs& in) { in.cis = true, in.caps[1] = 40; }, 200, 40,
         18000, 4620, std::nullopt},
        {"contact sensor, colour, AdfCaps post-feed",
         [](AdfInputs& in) { in.cis = true, in.color = true, in.caps[1] = 40; }, 200, 120, 18000, 13860,
         std::nullopt},
        {"line-rate colour triples the scan length", [](AdfInputs& in) { in.lineRate = true, in.color = true; },
         600, 300, 18000, 13860, std::nullopt},
        // Rear only: 0.3 inch of steps (360) more pre-feed and the lines between the sensors
        // (180) more post-feed, three times for colour.
        {"rear, gray", [](AdfInputs& in) { in.side = 4; }, 960, 480, 18000, 4620, std::nullopt},
        {"rear, colour", [](AdfInputs& in) { in.side = 4, in.color = true; }, 960, 840, 18000, 4620, std::nullopt},
        {"rear, AdfCaps sensor distance", [](AdfInputs& in) { in.side = 4, in.caps[2] = 50; }, 1200, 600, 18000,
         4620, std::nullopt},
        // Both sides: 0.3 inch more scan length (90 lines), the lines between the sensors as the
        // line offset, and in the post-feed.
        {"both sides, colour", [](AdfInputs& in) { in.side = 6, in.color = true; }, 600, 840, 18000, 4710, 180},
        {"both sides, AdfCaps sensor distance, new motor ratio",
         [](AdfInputs& in) { in.side = 6, in.caps[2] = 50, in.newMotorRatio = true; }, 600, 600, 18000, 4770,
         300},
        {"both sides, new motor ratio, quarter steps",
         [](AdfInputs& in) { in.side = 6, in.stepSel = 2, in.newMotorRatio = true; }, 1200, 480, 36000, 4710,
         180},
        {"both sides, colour to gray", [](AdfInputs& in) { in.side = 6, in.colorToGray = true; }, 600, 200, 18000,
         4710, 0},
        // A y offset of 30 lines: 60 motor steps more pre-feed, twice for both sides.
        {"y offset", [](AdfInputs& in) { in.yOffset = 30; }, 660, 300, 18000, 4620, std::nullopt},
        {"y offset, both sides", [](AdfInputs& in) { in.yOffset = 30, in.side = 6; }, 720, 480, 18000, 4710, 180},
        {"y offset, both sides, colour to gray",
         [](AdfInputs& in) { in.yOffset = 30, in.side = 6, in.colorToGray = true; }, 660, 200, 18000, 4710, 0},
        {"y offset in half steps with the new motor ratio",
         [](AdfInputs& in) { in.yOffset = 30, in.stepSel = 0, in.newMotorRatio = true; }, 330, 300, 9000, 4620,
         std::nullopt},
        {"a scan length past int stays within it", [](AdfInputs& in) { in.maxPaperLength = 1e12; }, 600, 300, 18000,
         INT_MAX, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdfInputs in = Base();
        c.change(in);
        const std::optional<AdfMotion> m = feeder_motion::Motion(in);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->prefeed, c.prefeed);
        EXPECT_EQ(m->postfeed, c.postfeed);
        EXPECT_EQ(m->feedLength, c.feedLength);
        EXPECT_EQ(m->scanLength, c.scanLength);
        EXPECT_EQ(m->lineOffset, c.lineOffset);
    }
}

// No paper-feed motor resolution, no chip y resolution or a step selection the chip has not:
// no motion rather than a division by zero or a shift out of range.
TEST(FeederMotion, RefusedWithoutResolutions)
{
    const std::pair<const char*, void (*)(AdfInputs&)> cases[] = {
        {"motor dpi 0", [](AdfInputs& in) { in.motorDpi = 0; }},
        {"y dpi 0", [](AdfInputs& in) { in.yDpi = 0; }},
        {"y dpi 0, both sides with a y offset", [](AdfInputs& in) { in.yDpi = 0, in.side = 6, in.yOffset = 10; }},
        {"negative motor dpi", [](AdfInputs& in) { in.motorDpi = -600; }},
        {"step selection 4", [](AdfInputs& in) { in.stepSel = 4; }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        AdfInputs in = Base();
        change(in);
        EXPECT_FALSE(feeder_motion::Motion(in));
    }
}

}  // namespace
