// The simulated chip's strict record: scan registers and image reads a real chip would not
// accept, each set by hand through the driver's field forwarders, and nothing recorded for a
// clean scan.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "SimulatedAsic.h"
#include "controller/SimStrict.h"

namespace {

using sim::SimStrictRule;

struct StrictCase {
    const char* name;
    std::function<bool(TestAsic&)> change;  // on top of the test pattern scan's registers
    std::optional<SimStrictRule> rule;      // what the record shows after SCAN 1; none: nothing
};

std::ostream& operator<<(std::ostream& os, const StrictCase& c) { return os << c.name; }

const StrictCase kCases[] = {
    {"Clean", [](TestAsic&) { return true; }, std::nullopt},
    {"NoLines", [](TestAsic& a) { return a._LINCNT(0, false); }, SimStrictRule::NoLines},
    {"EmptyWindow", [](TestAsic& a) { return a._ENDPIXEL(16, false); }, SimStrictRule::EmptyWindow},
    {"WindowBelowOnePixel", [](TestAsic& a) { return a._ENDPIXEL(17, false) && a._DPISET(100, false); },
     SimStrictRule::EmptyWindow},
    {"DpiAboveBase", [](TestAsic& a) { return a._DPISET(1200, false); }, SimStrictRule::DpiAboveBase},
    {"PeriodShorterThanWindow", [](TestAsic& a) { return a._LPERIOD(100, false) && a._TGTIME(1, false); },
     SimStrictRule::PeriodShorterThanWindow},
    {"PeriodReachesTheWindow", [](TestAsic& a) { return a._LPERIOD(108, false) && a._TGTIME(1, false); },
     std::nullopt},
    {"ShadingNeverWritten", [](TestAsic& a) { return a._DVDSET(1, false); }, SimStrictRule::ShadingNeverWritten},
    {"ShadingWritten",
     [](TestAsic& a) {
         // Words for the whole line from element 0, written where the chip keeps them.
         std::vector<uint8_t> words(0x4000, 0x00);
         uint32_t len = static_cast<uint32_t>(words.size());
         return a.WriteData(DramStart(a.Bcd()), words.data(), len) && a._DVDSET(1, false);
     },
     std::nullopt},
};

class SimulatedStrict : public testing::TestWithParam<StrictCase> {};

TEST_P(SimulatedStrict, RecordAfterScanStart)
{
    const StrictCase& c = GetParam();
    for (uint16_t release : {0x400, 0x600}) {
        SCOPED_TRACE(testing::Message() << std::hex << release);
        AsicBench b(release);
        ASSERT_TRUE(StartPatternScan(b.asic, 4, c.change));
        const sim::SimStrictRecord record = b.dev->withChip([](sim::SimChip& chip) { return chip.strict(); });
        if (!c.rule) {
            EXPECT_TRUE(record.empty()) << record.text();
            continue;
        }
        ASSERT_EQ(record.entries().size(), 1u) << record.text();
        EXPECT_EQ(record.entries()[0].rule, *c.rule) << record.text();
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, SimulatedStrict, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<StrictCase>& info) { return info.param.name; });

// Image reads of whole lines leave the record empty; one of a line and a half is noted.
TEST(SimulatedStrictReads, ImageReadsOfWholeLines)
{
    for (uint16_t release : {0x400, 0x600}) {
        SCOPED_TRACE(testing::Message() << std::hex << release);
        AsicBench b(release);
        TestAsic& a = b.asic;
        ASSERT_TRUE(StartPatternScan(a, 8));
        const uint32_t address = DramStart(release);
        std::vector<uint8_t> buf(4 * kPatternLineBytes);
        uint32_t len = 2 * kPatternLineBytes;
        ASSERT_TRUE(a.ReadTransaction(buf.data(), len, address));
        auto record = [&] { return b.dev->withChip([](sim::SimChip& chip) { return chip.strict(); }); };
        EXPECT_TRUE(record().empty()) << record().text();

        len = kPatternLineBytes * 3 / 2;
        a.ReadTransaction(buf.data(), len, address);
        ASSERT_EQ(record().entries().size(), 1u) << record().text();
        EXPECT_EQ(record().entries()[0].rule, SimStrictRule::PartialLines);
        EXPECT_EQ(record().entries()[0].detail, "900 bytes, lines of 600");
    }
}

}  // namespace
