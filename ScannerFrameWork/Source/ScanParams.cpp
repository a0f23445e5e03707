// Scan parameters: the chip's image from the requested one, the GL846's image-memory banks and
// the gray channel.
#include "ScanGeometry.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace scan_params {

// The selector counts from 1, so selector 1 reads entry 0. The answer 0 for a selector outside the
// table makes PlanBanks return before it fills in a plan.
int DramSize(int dramsel)
{
    if (dramsel < 1 || dramsel > static_cast<int>(std::size(kDramSizes)))
        return 0;
    return kDramSizes[dramsel - 1];
}

int XDivisor(int base, int xDpi)
{
    // Steps back from the last table entry until base / divisor still reaches xDpi; entry 0 is the
    // fallback and is taken without a test.
    int i = static_cast<int>(std::size(kXDivisors)) - 1;
    while (i > 0 && xDpi > base / kXDivisors[i])
        --i;
    // ReduceX divides base by the result, so a divisor that leaves a remainder would give a
    // truncated resolution.
    while (i > 0 && base % kXDivisors[i] != 0)
        --i;
    return kXDivisors[i];
}

XReduction ReduceX(int base, int xDpi, int x, int pixels)
{
    XReduction r;
    if (base <= 0 || xDpi <= 0)
        return r;
    const int dpi = base / XDivisor(base, xDpi);
    r.ok = true;
    r.xDpi = dpi;
    // The start rounds down and the width rounds up, so the reduced line does not lose a partial
    // pixel of width. At dpi 300 for a requested 200, x 101 gives 151 and 101 pixels give 152. The
    // products need 64 bits.
    r.x = static_cast<int>(int64_t{x} * dpi / xDpi);
    r.pixels = static_cast<int>((int64_t{pixels} * dpi + xDpi - 1) / xDpi);
    return r;
}

int BwThreshold(int bwhi, int bwlow, int threshold)
{
    // Two straight pieces meet at threshold 128, which maps to the midpoint m. With bwhi 200 and
    // bwlow 100, m is 150: threshold 64 gives 75, 192 gives 202 and 255 gives 254.
    const int m = (bwhi + bwlow) / 2;
    const int u = std::clamp(threshold, 0, 255);
    if (u < 128)
        return m * u / 128;
    return m + (255 - m) * (u - 128) / 128;
}

LineArtLevels CentreLevels(int threshold, int bwhi, int bwlow)
{
    const int h = (bwhi - bwlow) / 2;
    return {std::clamp(threshold + h, 0, 255), std::clamp(threshold - h, 0, 255)};
}

Padding PadLine(int pixels)
{
    // The pixel that makes an odd width even is not counted in pad: 301 pixels become 302, then
    // pad 210 fills the line to 512.
    Padding p{pixels + (pixels & 1), 0};
    if (p.pixels < 512) {
        p.pad = 512 - p.pixels;
        p.pixels = 512;
    }
    return p;
}

int CcdLimit(int filter, bool slave, int side)
{
    if (filter == 0)
        return !slave && side == 6 ? 5 : 2;
    return side == 6 ? 1 : 0;
}

int GrayFilter(int mode, int channel, bool cis, int trueGray, int xDpi, int bits, int current)
{
    if (mode == 2)
        return current;
    if (channel >= 1 && channel <= 3)
        return channel;
    if (channel != 0)
        return current;
    // Only channel 0 gets this far; mode 2 and channels outside 0 to 3 have already kept the
    // current filter.
    if (cis || trueGray < 1 || xDpi > 600)
        return 2;
    if (bits <= 16)
        return xDpi > 300 ? 1 : 2;
    return current;
}

int DuplexGap(const DuplexGapInput& in)
{
    if (!in.gl846) {
        int gap = static_cast<int>(in.yDpi * 0.3 / 2.0);
        // Dividing by 100 before multiplying by 3 makes the gap a multiple of 3: adfGap 11 at yDpi
        // 300 gives 1650, then 16, then 48.
        if (in.adfGap != 0)
            gap = static_cast<int>((int64_t{in.adfGap} * in.yDpi / 2) / 100 * 3);
        if (in.source == 8 && in.sheetfedGap != 0)
            gap = static_cast<int>((int64_t{in.sheetfedGap} * in.yDpi / 2) / 100 * 3);
        return gap;
    }
    const int64_t s = int64_t{1} << std::clamp(in.stepsel, 0, 30);
    int gap = static_cast<int>(in.motorDpi * 0.3 * static_cast<double>(s));
    if (in.adfGap != 0)
        gap = static_cast<int>((int64_t{in.adfGap} * in.motorDpi * s) / 100 * 3 / 2);
    // Manual mode replaces both earlier results, even when cisGap is 0.
    if (in.manual)
        gap = static_cast<int>((int64_t{in.cisGap} * in.motorDpi * s) / 100 * 3 / 2);
    return gap;
}

int LineBlocks(int dpi, double width, bool cis)
{
    const float f = cis ? 1.0f : 3.0f;
    const float a = static_cast<float>(dpi) * static_cast<float>(width);
    float t = a + a;
    t = t * f;
    t = t * 256.0f;
    t = t / 252.0f;
    t = t / 1024.0f;
    // The negated comparisons also catch NaN, and the upper limit keeps the conversion to int in
    // range. For dpi 600 and width 8.5, t is about 10.1 with cis, giving 3 blocks, and about 30.4
    // without, giving 8.
    if (!(dpi > 0) || !(width > 0) || !(t < 1.0e9f))
        return 0;
    return (static_cast<int>(t) >> 2) + 1;
}

namespace {

void Add(BankPlan& plan, uint8_t reg, uint16_t value, int bytes = 1)
{
    // PlanBanks appends at most 23 entries (3, up to 7, 12 and 1), and writes must have room for
    // them.
    plan.writes[plan.writeCount++] = {reg, value, bytes};
}

}  // namespace

BankPlan PlanBanks(const BankInput& in)
{
    BankPlan plan;
    int p = in.cis ? 3 : 1;
    if (in.bothSides)
        p *= 2;
    const int n = LineBlocks(in.dpi, in.width, in.cis);
    const int size = DramSize(in.dramsel);
    if (n <= 0 || size <= 0)
        return plan;
    const int total = n * p * 4;
    const int free = size - 40 - total;
    const bool wide = in.bits >= 24;
    const int bank = wide ? free / 6 : free >> 1;
    // Each buffer spans bank - 1 words past its start: a bank needs at least one word.
    if (free < 0 || bank < 1)
        return plan;

    plan.lineBlocks = n;
    plan.total = total;
    const bool six = in.bothSides && !in.colorToGray;
    plan.banks = six ? 6 : 3;
    plan.bank[0] = 10;
    for (int k = 1; k < plan.banks; ++k)
        plan.bank[k] = static_cast<uint8_t>(plan.bank[k - 1] + n);
    for (int k = 0; k < plan.banks; ++k)
        plan.addr[k] = 0x10000000u + plan.bank[k] * 0x2000u;

    const uint8_t b0 = plan.bank[0];
    for (int k = 0; k < 3; ++k)
        Add(plan, static_cast<uint8_t>(0xD0 + k), b0);
    if (six) {
        const uint8_t b3 = plan.bank[3];
        for (int k = 3; k < 6; ++k)
            Add(plan, static_cast<uint8_t>(0xD0 + k), b3);
        // Order matters, because these entries follow earlier ones for the same registers. The
        // colour result alternates from 0xD0 to 0xD5: b0, b3, b0, b3, b0, b3.
        Add(plan, 0xD4, b0);
        Add(plan, 0xD1, b3);
        if (!in.color) {
            if (in.filter == 2) {
                Add(plan, 0xD0, b3);
                Add(plan, 0xD1, b0);
            } else {
                Add(plan, 0xD1, b3);
            }
        }
    }

    int w[12];
    if (wide) {
        // Words are start and end pairs. With total 36 and free 600, wide data gets six buffers of
        // 100 (76 to 175, 176 to 275 and so on), while other data gets two of 300 (76 to 375, 376
        // to 675), repeated for all three groups.
        w[0] = total + 40;
        for (int i = 1; i < 12; ++i)
            w[i] = w[i - 1] + (i % 2 ? bank - 1 : 1);
    } else {
        for (int g = 0; g < 3; ++g) {
            w[4 * g] = total + 40;
            w[4 * g + 1] = w[4 * g] + bank - 1;
            w[4 * g + 2] = w[4 * g + 1] + 1;
            w[4 * g + 3] = w[4 * g + 2] + bank - 1;
        }
    }
    plan.bankSize = static_cast<uint16_t>(bank);
    for (int i = 0; i < 12; ++i) {
        plan.words[i] = static_cast<uint16_t>(w[i]);
        Add(plan, static_cast<uint8_t>(0xE0 + 2 * i), plan.words[i], 2);
    }
    Add(plan, 0xF8, kFilterSelect[std::clamp(in.filter, 0, 3)]);
    plan.ok = true;
    return plan;
}

}  // namespace scan_params
