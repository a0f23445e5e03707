// Which chip map serves each field forwarder of CAsic on each release number. The expected map
// comes from the dispatch rules (the device's own chip when its map has the field, the listed
// borrowings, the fixed answers), not from the route table; the effect is checked in the register
// image and the pending list.
#include "PendingRegisters.h"
#include "SimulatedUsb.h"
#include "asic/Asic.h"
#include "chips/ChipFields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

using Setter = bool (CAsic::*)(int, bool);
using Getter = int (CAsic::*)(bool);

struct ForwarderCall {
    std::string_view field;
    FieldForm form;
    Setter set;
    Getter get;
};

// Every field forwarder, by name (the routes of the table play no part here).
#define TEST_FORWARD_SET(name) ForwarderCall{#name, FieldForm::SET, static_cast<Setter>(&CAsic::_##name), nullptr},
#define TEST_FORWARD_GET(name) ForwarderCall{#name, FieldForm::GET, nullptr, static_cast<Getter>(&CAsic::_##name)},
const ForwarderCall kCalls[] = {
#define QUENLOR_FORWARD(name, form, route) TEST_FORWARD_##form(name)
#include "chips/maps/Forwarders.def"
};
#undef TEST_FORWARD_SET
#undef TEST_FORWARD_GET

constexpr uint16_t kReleases[] = {0x1FF, 0x200, 0x2FF, 0x300, 0x3FF, 0x400,
                                  0x4FF, 0x500, 0x5FF, 0x600, 0x602};

std::string Describe(const ForwarderCall& call, uint16_t bcd)
{
    char release[32];
    snprintf(release, sizeof release, " at release 0x%X", bcd);
    return std::string(call.field) + (call.form == FieldForm::SET ? " setter" : " getter") + release;
}

bool In(std::string_view name, std::initializer_list<std::string_view> names)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool Has(Chip chip, std::string_view field, FieldForm form)
{
    return regfield::Has(chip_fields::Table(chip), field, form);
}

Chip OwnChip(uint16_t bcd)
{
    if (bcd >= 0x600)
        return Chip::GL846;
    if (bcd >= 0x500)
        return Chip::GL843Ex;
    if (bcd >= 0x400)
        return Chip::GL843;
    if (bcd >= 0x300)
        return Chip::GL841;
    return Chip::GL646;
}

// The map that should serve a forwarder on a release, or none.
std::optional<Chip> ExpectedMap(std::string_view field, FieldForm form, uint16_t bcd)
{
    const Chip own = OwnChip(bcd);
    if (field == "COMPENB" && form == FieldForm::GET && bcd >= 0x200 && bcd < 0x400)
        return std::nullopt;
    if (Has(own, field, form))
        return own;
    // Fields GL646 lacks take the GL841 layout from 0x200, where a later chip has them too.
    if (own == Chip::GL646 && bcd >= 0x200 && Has(Chip::GL841, field, form) &&
        Has(Chip::GL843, field, form))
        return Chip::GL841;
    // Fields only GL841 has: its map on every later chip.
    if (bcd >= 0x300 && In(field, {"GPO17", "GPO18", "GPOLED13", "GPOLED14", "GPOLED17",
                                   "GPOLED18", "M16DRAM"}))
        return Chip::GL841;
    if (own == Chip::GL843Ex && In(field, {"GPOLED15", "GPOLED16"}))
        return Chip::GL843;
    if (own == Chip::GL846 && In(field, {"DECFLAG", "GMMZR", "GMMZG", "GMMZB", "GMMFFR", "GMMFFG",
                                         "GMMFFB", "GPOLED15", "GPOLED16"}))
        return Chip::GL843;
    return std::nullopt;
}

// A register image in which neighbouring registers and fields differ.
void FillPattern(uint8_t* image)
{
    for (int r = 0; r < MAXREGS; ++r)
        image[r] = static_cast<uint8_t>(r * 37 + 11);
}

Bytes Listed(const CRegister& regs) { return PendingRegisters(regs); }

uint32_t FieldValue(const uint8_t* image, const RegField& f)
{
    uint32_t v = 0;
    if (f.Spans()) {
        for (int r = f.first; r <= f.last; ++r)
            v = (v << 8) | image[r];
        return v;
    }
    return (image[f.first] >> f.lo) & f.ValueMask();
}

void PutField(uint8_t* image, const RegField& f, uint32_t v)
{
    if (f.Spans()) {
        for (int r = f.last; r >= f.first; --r, v >>= 8)
            image[r] = static_cast<uint8_t>(v);
        return;
    }
    image[f.first] = static_cast<uint8_t>((image[f.first] & ~f.Mask()) |
                                          ((v & f.ValueMask()) << f.lo));
}

class FieldDispatch : public ::testing::Test {
protected:
    void Reset(uint16_t bcd)
    {
        asic.Bcd(bcd);
        FillPattern(asic.GetRegBuf());
        asic.ClearAllLink(false);
    }

    CAsic asic;
};

// Every forwarder on every boundary release: the map it reaches (seen by the registers and bits
// it edits or reads), or the fixed answer with the image and the pending list untouched.
TEST_F(FieldDispatch, EveryForwarderOnEveryBoundaryRelease)
{
    int served[std::size(kReleases)] = {};
    for (size_t ri = 0; ri < std::size(kReleases); ++ri) {
        const uint16_t bcd = kReleases[ri];
        for (const ForwarderCall& call : kCalls) {
            SCOPED_TRACE(Describe(call, bcd));
            const std::optional<Chip> map = ExpectedMap(call.field, call.form, bcd);
            const RegField* f = map ? regfield::Find(chip_fields::Table(*map), call.field) : nullptr;
            Reset(bcd);
            Bytes expected(asic.GetRegBuf(), asic.GetRegBuf() + MAXREGS);
            if (call.form == FieldForm::SET) {
                // A value that changes every bit of the field it reaches.
                const uint32_t value = f ? ~FieldValue(expected.data(), *f) : 0x5A5A5A5Au;
                const bool answer = (asic.*call.set)(static_cast<int>(value), false);
                Bytes listed;
                if (f) {
                    PutField(expected.data(), *f, value);
                    for (int r = f->first; r <= f->last; ++r)
                        listed.push_back(static_cast<uint8_t>(r));
                }
                const bool refuses = call.field == "MTRTBL" && bcd >= 0x600;
                EXPECT_EQ(answer, !refuses);
                EXPECT_EQ(Bytes(asic.GetRegBuf(), asic.GetRegBuf() + MAXREGS), expected);
                EXPECT_EQ(Listed(asic), listed);
            } else {
                // Read once over the pattern and once over its inverse, so that a field reads
                // nonzero at least once.
                for (bool inverse : {false, true}) {
                    Reset(bcd);
                    if (inverse)
                        for (int r = 0; r < MAXREGS; ++r)
                            asic.GetRegBuf()[r] = static_cast<uint8_t>(~asic.GetRegBuf()[r]);
                    const Bytes before(asic.GetRegBuf(), asic.GetRegBuf() + MAXREGS);
                    const int answer = (asic.*call.get)(false);
                    EXPECT_EQ(static_cast<uint32_t>(answer), f ? FieldValue(before.data(), *f) : 0u);
                    EXPECT_EQ(Bytes(asic.GetRegBuf(), asic.GetRegBuf() + MAXREGS), before);
                    EXPECT_TRUE(Listed(asic).empty());
                }
            }
            served[ri] += map ? 1 : 0;
        }
    }
    // How many of the 246 field forwarders reach a map (the memory-map ones always do).
    const int expectServed[] = {114, 165, 165, 170, 170, 216, 216, 224, 224, 238, 238};
    for (size_t ri = 0; ri < std::size(kReleases); ++ri)
        EXPECT_EQ(served[ri], expectServed[ri]) << "release index " << ri;
}

// The same sweep on a simulated scanner of each boundary release, with the write and read flags
// set: a forwarder without a map sends and reads nothing; one with a map sends or re-reads
// exactly its field's registers.
TEST(FieldDispatchOnTheWire, WritesAndReadsOnlyThroughTheServingMap)
{
    for (uint16_t bcd : kReleases) {
        ScopedSimulatedUsb usb;
        std::shared_ptr<sim::SimDevice> dev = usb.add(bcd);
        CAsic asic;
        uint16_t vid = 0, pid = 0;
        int serial = 0;
        ASSERT_TRUE(asic.FindFirst(vid, pid, serial));
        ASSERT_EQ(asic.Bcd(), bcd);
        uint8_t* image = asic.GetRegBuf();
        for (const ForwarderCall& call : kCalls) {
            SCOPED_TRACE(Describe(call, bcd));
            const std::optional<Chip> map = ExpectedMap(call.field, call.form, bcd);
            const RegField* f = map ? regfield::Find(chip_fields::Table(*map), call.field) : nullptr;
            FillPattern(image);
            asic.ClearAllLink(false);
            dev->withChip([](sim::SimChip& chip) {
                for (int r = 0; r < MAXREGS; ++r)
                    chip.pokeRegister(static_cast<uint8_t>(r), static_cast<uint8_t>(~(r * 37 + 11)));
            });
            dev->transcript().clear();
            Bytes expected(image, image + MAXREGS);
            if (call.form == FieldForm::SET) {
                const uint32_t value = f ? ~FieldValue(expected.data(), *f) : 0x5A5A5A5Au;
                const bool answer = (asic.*call.set)(static_cast<int>(value), true);
                EXPECT_EQ(answer, !(call.field == "MTRTBL" && bcd >= 0x600));
                if (f) {
                    PutField(expected.data(), *f, value);
                    for (int r = f->first; r <= f->last; ++r)
                        EXPECT_EQ(dev->registerValue(static_cast<uint8_t>(r)), expected[r]) << "register " << r;
                }
            } else {
                const int answer = (asic.*call.get)(true);
                if (f)
                    for (int r = f->first; r <= f->last; ++r)
                        expected[r] = dev->registerValue(static_cast<uint8_t>(r));
                EXPECT_EQ(static_cast<uint32_t>(answer), f ? FieldValue(expected.data(), *f) : 0u);
            }
            EXPECT_EQ(Bytes(image, image + MAXREGS), expected);
            EXPECT_TRUE(Listed(asic).empty());
            EXPECT_EQ(dev->transcript().lines().empty(), f == nullptr);
        }
    }
}

}  // namespace
