// The register views of the four analog front ends over the one front-end image: each accessor on
// its own bits of its own entry and nowhere else, values cut to the field, the entry's other bits
// kept, listed pending once or sent at once, and re-reads; against the simulated scanner, whose
// transcript shows what went on the wire. A made-up table adds what no front end has: a field over
// two entries.
#include "PendingRegisters.h"
#include "SimulatedUsb.h"
#include "afe/AfeViews.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;
using Entries = std::vector<std::pair<uint8_t, uint16_t>>;

// The four views on one object, as the front-end object holds them.
class FrontEnds : public CWM8199, public CAD9826, public CES8140, public CHT82V36 {};

// A form a table does not have is not generated.
template <class C> constexpr bool kGainReadable = requires(C& c) { c.aGain(false); };
template <class C> constexpr bool kInvopWritable = requires(C& c) { c.aINVOP(1, false); };
template <class C> constexpr bool kInputRangeWritable = requires(C& c) { c.aInputRng(1, false); };
static_assert(!kGainReadable<CWM8199> && !kGainReadable<CES8140>);
static_assert(!kInvopWritable<CWM8199> && !kInvopWritable<CES8140>);
static_assert(!kInputRangeWritable<CAD9826> && !kInputRangeWritable<CHT82V36>);

// The controller's table checks refuse a front end's: nine bits do not fit a byte.
static_assert(!regfield::RowsWellFormed(afe_fields::kAD9826));
// Nor does a row past the front end's last register pass.
static_assert(!regfield::RowsWellFormed(std::array{RegField{"BEYOND", 48, 48, 0, 0, 1, FieldAccess::SET}}, 16,
                                        MAXAFEREGS));
// Two rows over one bit of an entry's high byte overlap.
static_assert(!regfield::RowsDisjoint(std::array{RegField{"A", 5, 5, 8, 0, 9, FieldAccess::SET},
                                                 RegField{"B", 5, 5, 9, 8, 2, FieldAccess::SET}},
                                      16));

// The made-up field over the two last entries.
constexpr RegField kPair = {"PAIR", 46, 47, 31, 0, 32, FieldAccess::SETGET};
static_assert(regfield::RowsWellFormed(std::array{kPair}, 16, MAXAFEREGS));

// ---------------------------------------------------------------------------------------------
// Where every field lies: the chips' layouts, written out here on their own.

using Setter = std::function<bool(FrontEnds&, int)>;
using Getter = std::function<uint16_t(FrontEnds&)>;

template <class C>
Setter SetOf(bool (C::*set)(int, bool))
{
    return [set](FrontEnds& f, int value) { return (static_cast<C&>(f).*set)(value, false); };
}

template <class C>
Getter GetOf(uint16_t (C::*get)(bool))
{
    return [get](FrontEnds& f) { return (static_cast<C&>(f).*get)(false); };
}

struct Placement {
    std::string name;
    uint8_t entry;
    uint16_t mask;  // the field's bits in its entry
    Setter set;     // empty for a field without a setter
    Getter get;     // empty for a field without a getter
};

std::ostream& operator<<(std::ostream& os, const Placement& p) { return os << p.name; }

#define SETGET(chip, field, entry, mask) Placement{#chip "_" #field, entry, mask, SetOf(&chip::field), GetOf(&chip::field)}
#define SET(chip, field, entry, mask) Placement{#chip "_" #field, entry, mask, SetOf(&chip::field), {}}
#define GET(chip, field, entry, mask) Placement{#chip "_" #field, entry, mask, {}, GetOf(&chip::field)}

// AD9826 and HT82V36 share a layout; so do WM8199 and ES8140 except for the gains' width.
#define NINE_BIT_LAYOUT(chip)                                                                         \
    GET(chip, aInputRng, 0, 0x0080), SETGET(chip, aGainR, 2, 0x003F), SETGET(chip, aGainG, 3, 0x003F), \
        SETGET(chip, aGainB, 4, 0x003F), SETGET(chip, aOffsetR, 5, 0x01FF), SETGET(chip, aOffsetG, 6, 0x01FF), \
        SETGET(chip, aOffsetB, 7, 0x01FF)
#define EIGHT_BIT_LAYOUT(chip, gain)                                                                   \
    GET(chip, aINVOP, 2, 0x0004), SETGET(chip, aOffsetR, 32, 0x00FF), SETGET(chip, aOffsetG, 33, 0x00FF), \
        SETGET(chip, aOffsetB, 34, 0x00FF), SETGET(chip, aOffset, 35, 0x00FF), SETGET(chip, aGainR, 40, gain), \
        SETGET(chip, aGainG, 41, gain), SETGET(chip, aGainB, 42, gain), SET(chip, aGain, 43, gain)

const Placement kPlacements[] = {
    EIGHT_BIT_LAYOUT(CWM8199, 0x00FF),
    NINE_BIT_LAYOUT(CAD9826),
    EIGHT_BIT_LAYOUT(CES8140, 0x000F),
    NINE_BIT_LAYOUT(CHT82V36),
};

#undef SETGET
#undef SET
#undef GET

class AfeFieldPlacement : public testing::TestWithParam<Placement> {
protected:
    std::vector<uint16_t> Image() { return {m_fe.GetAfeBuf(), m_fe.GetAfeBuf() + MAXAFEREGS}; }
    void Fill(uint16_t value)
    {
        std::fill(m_fe.GetAfeBuf(), m_fe.GetAfeBuf() + MAXAFEREGS, value);
        m_fe.ClearAllLink(true);
    }

    FrontEnds m_fe;
};

TEST_P(AfeFieldPlacement, TouchesOnlyItsBits)
{
    const Placement& p = GetParam();
    if (p.set) {
        std::vector<uint16_t> expected(MAXAFEREGS, 0);
        expected[p.entry] = p.mask;
        Fill(0);
        EXPECT_TRUE(p.set(m_fe, -1));
        EXPECT_EQ(Image(), expected);
        EXPECT_EQ(PendingRegisters(m_fe, true), Bytes{p.entry});

        std::fill(expected.begin(), expected.end(), 0xFFFF);
        expected[p.entry] = static_cast<uint16_t>(~p.mask);
        Fill(0xFFFF);
        EXPECT_TRUE(p.set(m_fe, 0));
        EXPECT_EQ(Image(), expected);
    }
    if (p.get) {
        Fill(0);
        m_fe.GetAfeBuf()[p.entry] = p.mask;
        EXPECT_EQ(p.get(m_fe), p.mask >> std::countr_zero(p.mask));
        Fill(0xFFFF);
        m_fe.GetAfeBuf()[p.entry] = static_cast<uint16_t>(~p.mask);
        EXPECT_EQ(p.get(m_fe), 0);
        EXPECT_TRUE(PendingRegisters(m_fe, true).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, AfeFieldPlacement, testing::ValuesIn(kPlacements),
                         [](const testing::TestParamInfo<Placement>& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------
// On the device

struct Bench {
    Bench(uint16_t release, sim::FrontEndType type)
    {
        dev = usb.add(release, [type](sim::SimConfig& config) { config.frontEnd = type; });
        opened = OpenFirst(fe);
        dev->transcript().clear();
    }

    platform::ScopedVirtualClock clock;
    ScopedSimulatedUsb usb;
    std::shared_ptr<sim::SimDevice> dev;
    FrontEnds fe;
    bool opened = false;
};

struct AfeCase {
    const char* name;
    uint16_t release;
    sim::FrontEndType type;
    Entries image;   // entries before the operation (the rest is 0)
    Entries device;  // the device's front-end registers before it
    std::function<int64_t(FrontEnds&, sim::SimDevice&)> op;
    int64_t result;
    Entries imageAfter;  // entries afterwards (the others unchanged)
    Bytes pending;       // the front end's pending list afterwards, head first
    Lines wire;
    std::vector<sim::SimFault> faults = {};
};

std::ostream& operator<<(std::ostream& os, const AfeCase& c) { return os << c.name; }

using sim::FrontEndType;

CWM8199& WM(FrontEnds& f) { return f; }
CAD9826& AD(FrontEnds& f) { return f; }
CES8140& ES(FrontEnds& f) { return f; }
CHT82V36& HT(FrontEnds& f) { return f; }

const sim::SimFault kWriteFails = {.kind = sim::SimFaultKind::Fail, .command = 0x83, .direction = 0};

const AfeCase kAfeCases[] = {
    // ---- values cut to the field; the entry's other bits kept
    {"AD9826GainTakesSixBits", 0x400, FrontEndType::AD9826, {{2, 0xFFC0}}, {},
     [](FrontEnds& f, auto&) { return AD(f).aGainR(70, false); }, true, {{2, 0xFFC6}}, {2}, {}},
    {"ES8140GainTakesFourBits", 0x400, FrontEndType::ES8140, {{42, 0x5A5F}}, {},
     [](FrontEnds& f, auto&) { return ES(f).aGainB(0x13, false); }, true, {{42, 0x5A53}}, {42}, {}},
    {"WM8199GainTakesTheLowByte", 0x400, FrontEndType::WM8199, {{40, 0x1200}}, {},
     [](FrontEnds& f, auto&) { return WM(f).aGainR(300, false) ? WM(f).aGainR(false) : -1; }, 44,
     {{40, 0x122C}}, {40}, {}},
    {"NegativeOffsetInTwosComplementOfNineBits", 0x400, FrontEndType::HT82V36, {{7, 0x8000}}, {},
     [](FrontEnds& f, auto&) { return HT(f).aOffsetB(-5, false); }, true, {{7, 0x81FB}}, {7}, {}},

    // ---- pending list: each entry once, in the order of its first marking
    {"SecondSetterDoesNotListTwice", 0x400, FrontEndType::AD9826, {}, {},
     [](FrontEnds& f, auto&) {
         return AD(f).aOffsetR(3, false) && AD(f).aGainR(70, false) && AD(f).aOffsetR(4, false) &&
                AD(f).aGainR(9, false);
     },
     true, {{2, 9}, {5, 4}}, {5, 2}, {}},

    // ---- immediate writes: the whole entry, bit 8 in the high byte; off the list
    {"NineBitOffsetSentAtOnce", 0x400, FrontEndType::AD9826, {{6, 0xFE00}}, {},
     [](FrontEnds& f, sim::SimDevice& dev) {
         const bool ok = AD(f).aGainR(1, false) && AD(f).aOffsetG(0x105, true) && dev.frontEndValue(6) == 0x105;
         return ok ? AD(f).aOffsetG(false) : -1;
     },
     0x105, {{2, 1}, {6, 0xFF05}}, {2}, {"W83 0000: 51 06 3A FF 3B 05"}},
    {"HT82V36KeepsBitEightOnTheDevice", 0x600, FrontEndType::HT82V36, {}, {},
     [](FrontEnds& f, sim::SimDevice& dev) { return HT(f).aOffsetR(0x1FB, true) ? dev.frontEndValue(5) : -1; },
     0x1FB, {{5, 0x01FB}}, {}, {"W83 0000: 51 05 3A 01 3B FB"}},
    {"ImmediateWriteOfAPendingEntry", 0x400, FrontEndType::WM8199, {}, {},
     [](FrontEnds& f, auto&) { return WM(f).aGain(7, false) && WM(f).aOffset(1, false) && WM(f).aGain(0x80, true); },
     true, {{43, 0x80}, {35, 1}}, {35}, {"W83 0000: 51 2B 3A 00 3B 80"}},
    {"FailedImmediateWriteKeepsTheValueOffTheList", 0x400, FrontEndType::ES8140, {{35, 0x0100}}, {},
     [](FrontEnds& f, auto&) { return ES(f).aOffset(1, false) && ES(f).aOffset(0x40, true); }, false,
     {{35, 0x0140}}, {}, {"W83 0000: 51 23 3A 01 3B 40 !stall"}, {kWriteFails}},

    // ---- getters: the image, or the device's register re-read into it first
    {"GetterWithoutReadStaysOffTheWire", 0x400, FrontEndType::WM8199, {{2, 0x0004}}, {{2, 0x00}},
     [](FrontEnds& f, auto&) { return WM(f).aINVOP(false); }, 1, {}, {}, {}},
    {"InvopRereadsRegisterTwo", 0x400, FrontEndType::WM8199, {{2, 0x0000}}, {{2, 0x04}},
     [](FrontEnds& f, auto&) { return WM(f).aINVOP(true); }, 1, {{2, 0x0004}}, {},
     {"W83 0000: 50 02", "W83 0000: 46", "R84 0000 #1: 00", "W83 0000: 47", "R84 0000 #1: 04"}},
    {"InputRangeRereadInTheNarrowForm", 0x600, FrontEndType::AD9826, {}, {{0, 0x80}},
     [](FrontEnds& f, auto&) { return AD(f).aInputRng(true); }, 1, {{0, 0x0080}}, {},
     {"W83 0000: 50 00", "R8E 4622 #2: 01 55", "R8E 4722 #2: 80 55"}},
    {"FailedRereadAnswersWhatTheReadLeft", 0x400, FrontEndType::WM8199, {{2, 0x0004}}, {{2, 0x00}},
     [](FrontEnds& f, auto&) { return WM(f).aINVOP(true); }, 1, {{2, 0x0004}}, {},
     {"W83 0000: 50 02", "W83 0000: 46", "R84 0000 #1 !stall"}, {{.kind = sim::SimFaultKind::Fail, .command = 0x84}}},
    {"FailedNarrowRereadLeavesZero", 0x600, FrontEndType::AD9826, {{0, 0x0080}}, {{0, 0x80}},
     [](FrontEnds& f, auto&) { return AD(f).aInputRng(true); }, 0, {{0, 0x0000}}, {},
     {"W83 0000: 50 00", "R8E 4622 #2 !stall"},
     {{.kind = sim::SimFaultKind::Fail, .command = 0x8E}}},

    // ---- a field over two entries, most significant first
    {"MadeUpFieldOverTwoEntries", 0x400, FrontEndType::AD9826, {}, {},
     [](FrontEnds& f, auto&) {
         const regfield::FrontEndView view(f);
         return regfield::Set(view, kPair, 0x12345678, false) ? regfield::Get(view, kPair, false) : -1;
     },
     0x12345678, {{46, 0x1234}, {47, 0x5678}}, {46, 47}, {}},

    // ---- one image under all four views
    {"ViewsShareTheImage", 0x400, FrontEndType::AD9826, {}, {},
     [](FrontEnds& f, auto&) {
         const bool set = AD(f).aGainR(9, false) && WM(f).aOffsetR(0x80, false);
         return set ? HT(f).aGainR(false) << 8 | ES(f).aOffsetR(false) : -1;
     },
     0x0980, {{2, 9}, {32, 0x80}}, {2, 32}, {}},
};

class AfeViewCases : public testing::TestWithParam<AfeCase> {};

TEST_P(AfeViewCases, EntriesPendingListAndWire)
{
    const AfeCase& c = GetParam();
    Bench bench(c.release, c.type);
    ASSERT_TRUE(bench.opened);
    uint16_t* image = bench.fe.GetAfeBuf();
    for (auto [a, v] : c.image)
        image[a] = v;
    bench.dev->withChip([&](sim::SimChip& chip) {
        for (auto [a, v] : c.device)
            chip.frontEnd().write(a, v);
    });
    for (const sim::SimFault& f : c.faults)
        bench.dev->faults().add(f);
    std::vector<uint16_t> expected(image, image + MAXAFEREGS);
    for (auto [a, v] : c.imageAfter)
        expected[a] = v;

    EXPECT_EQ(c.op(bench.fe, *bench.dev), c.result);
    EXPECT_EQ(std::vector<uint16_t>(image, image + MAXAFEREGS), expected);
    EXPECT_EQ(PendingRegisters(bench.fe, true), c.pending);
    EXPECT_TRUE(PendingRegisters(bench.fe).empty()) << "the controller's list was touched";
    EXPECT_EQ(bench.dev->transcript().lines(), c.wire);
}

INSTANTIATE_TEST_SUITE_P(Cases, AfeViewCases, testing::ValuesIn(kAfeCases),
                         [](const testing::TestParamInfo<AfeCase>& info) { return std::string(info.param.name); });

}  // namespace
