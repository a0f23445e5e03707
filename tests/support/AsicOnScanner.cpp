/*
 * Opens a CAsic on a simulated scanner and reports the register traffic by decoding the device's
 * transcript afresh on each call. The free functions decode for whichever device they are given,
 * and the members apply them to their own. Poke and Peek reach the chip directly rather than
 * through the CAsic.
 */
#include "AsicOnScanner.h"

#include <algorithm>

void TestAsic::Setting(PropRow row, const std::vector<int>& values)
{
    const tagPROP& prop = m_prop[static_cast<int>(row)];
    int* slot = WritablePropertyValues(prop);
    // Clearing first leaves no old entries behind when values is shorter: {5} with a count of 3
    // gives 5, 0, 0. values must hold at most count entries.
    std::fill(slot, slot + prop.count, 0);
    std::copy(values.begin(), values.end(), slot);
}

AsicOnScanner::AsicOnScanner(uint16_t release, const std::function<void(sim::SimConfig&)>& tweak,
                             platform::Micros start)
    : clock(start)
{
    dev = AddAndOpen(usb, release, tweak, asic, opened);
}

namespace {

constexpr uint16_t kCmdRegisters = 0x83;   // select one register, or {register, value} pairs
constexpr uint16_t kCmdSelectedRead = 0x84;
constexpr uint16_t kCmdStatus = 0x8E;      // index register << 8 | 0x22: a register by index

bool In(const sim::SimRequest& q) { return (q.setup.requestType & 0x80) != 0; }

}  // namespace

std::vector<std::pair<uint8_t, uint8_t>> RegisterWrites(sim::SimDevice& dev)
{
    std::vector<std::pair<uint8_t, uint8_t>> writes;
    for (const sim::SimRequest& q : dev.transcript().requests()) {
        // One data byte only selects a register for a later read, so a write needs at least two;
        // transfers that failed are left out.
        if (q.kind != sim::SimRequestKind::Control || In(q) || q.setup.value != kCmdRegisters ||
            q.status != platform::UsbStatus::Ok || q.data.size() < 2)
            continue;
        for (size_t i = 0; i + 1 < q.data.size(); i += 2)
            writes.emplace_back(q.data[i], q.data[i + 1]);
    }
    return writes;
}

std::vector<std::pair<uint8_t, uint8_t>> AsicOnScanner::Writes() const { return RegisterWrites(*dev); }

std::vector<uint8_t> AsicOnScanner::Writes(uint8_t r) const
{
    std::vector<uint8_t> values;
    for (auto [reg, v] : Writes())
        if (reg == r)
            values.push_back(v);
    return values;
}

int RegisterReads(sim::SimDevice& dev, uint8_t r)
{
    int reads = 0;
    uint8_t selected = 0xFF;
    for (const sim::SimRequest& q : dev.transcript().requests()) {
        if (q.kind != sim::SimRequestKind::Control)
            continue;
        // A selection holds until the next one-byte request, so two reads after one select count
        // twice. A read by index needs no selection: index 0x4122 has the low byte 0x22 and names
        // register 0x41.
        if (!In(q) && q.setup.value == kCmdRegisters && q.data.size() == 1)
            selected = q.data[0];
        else if (In(q) && q.setup.value == kCmdSelectedRead && selected == r)
            ++reads;
        else if (In(q) && q.setup.value == kCmdStatus && (q.setup.index & 0xFF) == 0x22 && q.setup.index >> 8 == r)
            ++reads;
    }
    return reads;
}

int AsicOnScanner::Reads(uint8_t r) const { return RegisterReads(*dev, r); }

void AsicOnScanner::Poke(uint8_t r, uint8_t v)
{
    dev->withChip([&](sim::SimChip& chip) { chip.pokeRegister(r, v); });
}

uint8_t AsicOnScanner::Peek(uint8_t r)
{
    return dev->withChip([&](sim::SimChip& chip) { return chip.readRegister(r); });
}
