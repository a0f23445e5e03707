// Sensor timing and geometry of the controller: the arithmetic by tables of cases, then the CAsic
// operations through the register image of each chip generation (no device: nothing here writes
// at once except where a test says so).
#include "PendingRegisters.h"
#include "asic/Asic.h"
#include "asic/AsicTiming.h"
#include "chips/ChipFields.h"
#include "chips/FieldRoutes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

namespace {

using namespace asic_timing;

// ---- Arithmetic -------------------------------------------------------------------------------

TEST(AsicTimingMath, PixelClockPerGenerationAndMode)
{
    // Each row feeds all three mode inputs, so a row also shows which of them a range ignores.
    // GL843 with FASTMOD 1, BASESEL 3 and SCANMOD 4 still gives 6, the same as GL841 with both at
    // 0. A result of 0 marks a scan mode that has no pixel clock, a negative one included.
    struct Case {
        Range range;
        int fastmod, basesel, scanmod;
        int clocks;
    };
    const Case cases[] = {
        // GL646: the fast mode counts 3 per base step from 9, the normal one divides 24.
        {Range::GL646, 1, 0, 0, 9},   {Range::GL646, 1, 1, 0, 12},  {Range::GL646, 1, 3, 0, 18},
        {Range::GL646, 0, 0, 0, 24},  {Range::GL646, 0, 1, 0, 12},  {Range::GL646, 0, 2, 0, 8},
        {Range::GL646, 0, 3, 0, 6},   {Range::GL646, 0, 0, 5, 24},  // SCANMOD plays no part
        // From GL841 on: by SCANMOD alone.
        {Range::GL841, 0, 0, 0, 12},  {Range::GL841, 0, 0, 1, 12},  {Range::GL841, 0, 0, 2, 0},
        {Range::GL841, 0, 0, 3, 0},   {Range::GL841, 0, 0, 4, 6},   {Range::GL841, 0, 0, 5, 15},
        {Range::GL841, 0, 0, 6, 18},  {Range::GL841, 0, 0, 7, 16},  {Range::GL841, 0, 0, 8, 0},
        {Range::GL843, 1, 3, 4, 6},   {Range::GL846, 0, 0, 6, 18},  {Range::GL846, 0, 0, -1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PixelClock(c.range, c.fastmod, c.basesel, c.scanmod), c.clocks)
            << "range " << int(c.range) << " fastmod " << c.fastmod << " basesel " << c.basesel
            << " scanmod " << c.scanmod;
}

TEST(AsicTimingMath, PixelTimeInNanosecondsAndWithoutAClock)
{
    // Clocks times 1000 over the system clock in MHz: 12 * 1000 / 30 = 400 ns, and 16 * 1000 / 60
    // = 266.67, cut to 266. A zero or negative system clock must give 0 before the division is
    // reached.
    EXPECT_EQ(PixelTime(12, 30), 400);
    EXPECT_EQ(PixelTime(18, 48), 375);
    EXPECT_EQ(PixelTime(16, 60), 266);  // truncated
    EXPECT_EQ(PixelTime(0, 30), 0);     // a scan mode without a pixel clock
    EXPECT_EQ(PixelTime(12, 0), 0);
    EXPECT_EQ(PixelTime(12, -24), 0);
}

TEST(AsicTimingMath, SensorGeometry)
{
    // The register value doubles the resolution from 600 at each step, so 3 gives 600 * 8 = 4800.
    EXPECT_EQ(AsicDpi(0), 600);
    EXPECT_EQ(AsicDpi(3), 4800);
    // A positive first argument wins whatever the second one says. Zero or less falls back to the
    // resolution the second argument selects: 1 gives 1200 and 2 gives 2400.
    EXPECT_EQ(SensorDpi(0, 1), 1200);  // HwDpi absent
    EXPECT_EQ(SensorDpi(-5, 2), 2400);
    EXPECT_EQ(SensorDpi(2400, 0), 2400);
    EXPECT_EQ(SensorDpi(2400, 3), 2400);

    // Window width times dpi over the chip resolution: (5200 - 100) * 600 / 1200 = 2550. An end
    // before the start gives 0 instead of a negative count.
    EXPECT_EQ(LinePixels(100, 5200, 600, 1), 2550);
    EXPECT_EQ(LinePixels(0, 10200, 1200, 1), 10200);
    EXPECT_EQ(LinePixels(0, 999, 600, 1), 499);  // truncated
    EXPECT_EQ(LinePixels(5200, 100, 600, 1), 0);  // reversed window
    // 16777215 * 65535 is about 1.1e12, so the product needs 64 bits before it is divided by 600.
    // The quotient fits an int again.
    EXPECT_EQ(LinePixels(0, 0xFFFFFF, 0xFFFF, 0), 1832491308);  // a product beyond 32 bits

    struct Bits {
        bool lineart, bits16, color;
        int bits;
    };
    // Line art takes precedence over the 16-bit flag: with both set and colour on, the pixel has 3
    // bits, one per channel, not 48.
    const Bits bits[] = {{true, false, false, 1},  {true, true, true, 3},    {false, false, false, 8},
                         {false, true, false, 16}, {false, false, true, 24}, {false, true, true, 48}};
    for (const Bits& b : bits)
        EXPECT_EQ(PixelBits(b.lineart, b.bits16, b.color), b.bits) << b.lineart << b.bits16 << b.color;

    // Bits round up to whole bytes: 9 pixels of 1 bit need 2 bytes, while 3 pixels of 48 bits make
    // 144 bits, exactly 18 bytes. A negative pixel count is treated like an empty line.
    EXPECT_EQ(LineBytes(5, 1), 1);
    EXPECT_EQ(LineBytes(9, 1), 2);
    EXPECT_EQ(LineBytes(3, 48), 18);
    EXPECT_EQ(LineBytes(0, 24), 0);
    EXPECT_EQ(LineBytes(-3, 24), 0);
}

TEST(AsicTimingMath, MinTGAndExposureDummy)
{
    // The minimum starts at 5504, doubles with each step of the first argument and is divided by
    // the speed in the third: 5504 * 2 / 2 = 5504. A second argument of 1 halves it to 2752. A
    // speed of zero or less gives 0, which AdjustTG must treat as a refusal, not as a valid
    // minimum.
    EXPECT_EQ(MinTG(0, 0, 1), 5504);
    EXPECT_EQ(MinTG(1, 0, 2), 5504);
    EXPECT_EQ(MinTG(1, 1, 2), 2752);
    EXPECT_EQ(MinTG(2, 0, 3), 22016 / 3);
    EXPECT_EQ(MinTG(1, 0, 0), 0);  // no sensor speed in the settings
    EXPECT_EQ(MinTG(1, 0, -4), 0);

    // The result never drops below 1 here, even for an input of 0, while 5504 gives 21.
    EXPECT_EQ(ExposureDummy(5504), 21);
    EXPECT_EQ(ExposureDummy(255), 1);
    EXPECT_EQ(ExposureDummy(0), 1);
}

TEST(AsicTimingMath, UsbRateFromSettingsOrDefaults)
{
    struct Case {
        bool hispeed, box;
        // Entry 0 is the rate without high speed, entry 1 the one at high speed and entry 2 the
        // one for the box at high speed. An entry of zero or less selects the built-in default for
        // that same connection: the box with {500, 7000, 0} gets 1200, not the 7000 of entry 1.
        std::vector<int> rates;  // empty: no settings values at all
        int rate;
    };
    const Case cases[] = {
        {false, false, {0, 0, 0}, 900},      {true, false, {0, 0, 0}, 6000},
        {true, true, {0, 0, 0}, 1200},       {true, false, {500, 7000, 0}, 7000},
        {false, false, {500, 7000, 0}, 500}, {true, true, {500, 7000, 0}, 1200},
        {false, true, {500, 7000, 800}, 500},  // the box counts only at high speed
        {true, true, {500, 7000, 800}, 800}, {true, false, {0, -7000, 0}, 6000},
        {true, false, {}, 6000},
    };
    // The null pointer is passed explicitly, because data() of an empty vector need not be null
    // and must not be read.
    for (const Case& c : cases)
        EXPECT_EQ(UsbRate(c.hispeed, c.box, c.rates.empty() ? nullptr : c.rates.data()), c.rate)
            << "hispeed " << c.hispeed << " box " << c.box << " rates " << c.rates.size();
}

// The exposure fit of each procedure: before, percentages, after.
struct FitCase {
    const char* what;
    // Contact scales each exposure and lengthens the period where needed; Period scales the period
    // alone by the smallest percentage; Channels scales the three active times and rebuilds both
    // period and exposures from them.
    enum { Contact, Period, Channels } procedure;
    // Braced as unit, period, then the three exposures. Each step up of the unit halves the
    // numbers stored for the same duration, so 80100 at unit 0 becomes 40050 at unit 1.
    LineTiming now;
    // One percentage per channel, with 100 meaning unchanged. Negative values count as 0. Period
    // caps them at 0xFFFF: 1000 * 65535 / 100 = 655350, which needs four halvings to reach 40959.
    int pct[3];
    // Read by Channels alone. The active time of a channel is the period minus its exposure value:
    // 10000 - 2000 = 8000, then 7000 and 6000. The longest plus this minimum is the new period,
    // 8000 + 500 = 8500, and each exposure becomes that period minus its active time: 500, 1500
    // and 2500.
    int minTG;
    // Largest unit the fit may reach. If a value still exceeds 16 bits there, it is clamped to
    // 0xFFFF and the fit reports failure: 60000 at 2000 percent is 1200000, still 150000 after the
    // three halvings allowed by a limit of 3.
    int maxUnit;
    LineTiming after;
    bool fits;
};

TimingFit Fit(const FitCase& c)
{
    switch (c.procedure) {
    case FitCase::Contact: return FitContactSensor(c.now, c.pct, c.maxUnit);
    case FitCase::Period: return FitLinePeriod(c.now, c.pct, c.maxUnit);
    case FitCase::Channels: return FitChannelExposures(c.now, c.pct, c.minTG, c.maxUnit);
    }
    // Reached for no enumerator; it keeps a return value on the path after the switch.
    return {};
}

TEST(AsicTimingMath, AdjustTGPerProcedure)
{
    // The rows sit on both sides of each limit. In the contact row with 200 percent for the last
    // channel, 30000 becomes 60000 and the period 60000 + 100 = 60100, still below 0x10000, so the
    // unit stays at 0. In the channels row with 0x1FFFE, 120000 + 11070 = 131070 halves to exactly
    // 0xFFFF, which still fits; the exposures are halved after the subtraction, (131070 - 120000)
    // / 2 = 5535.
    const FitCase cases[] = {
        {"contact: exposures well inside the period stay", FitCase::Contact,
         {0, 5000, {1000, 1200, 800}}, {100, 100, 100}, 0, 5,
         {0, 5000, {1000, 1200, 800}}, true},
        {"contact: shorter exposures keep the period", FitCase::Contact,
         {2, 5000, {1000, 1200, 800}}, {50, 10, 100}, 0, 5,
         {2, 5000, {500, 120, 800}}, true},
        {"contact: the period grows to the longest exposure + 100", FitCase::Contact,
         {0, 5000, {10000, 20000, 30000}}, {100, 100, 200}, 0, 5,
         {0, 60100, {10000, 20000, 60000}}, true},
        {"contact: above 16 bits the unit rises", FitCase::Contact,
         {0, 5000, {40000, 40000, 40000}}, {200, 200, 200}, 0, 5,
         {1, 40050, {40000, 40000, 40000}}, true},
        {"contact: a negative percentage gives no exposure", FitCase::Contact,
         {0, 5000, {1000, 1000, 1000}}, {-50, 100, 100}, 0, 5,
         {0, 5000, {0, 1000, 1000}}, true},
        {"contact: still above 16 bits at the largest unit", FitCase::Contact,
         {4, 5000, {60000, 100, 100}}, {1000, 100, 100}, 0, 5,
         {5, 0xFFFF, {0xFFFF, 50, 50}}, false},
        {"contact: percentages beyond 32-bit products", FitCase::Contact,
         {0, 5000, {0xFFFF, 0xFFFF, 0xFFFF}}, {INT_MAX, INT_MAX, INT_MAX}, 0, 5,
         {5, 0xFFFF, {0xFFFF, 0xFFFF, 0xFFFF}}, false},

        {"period: scaled by the smallest percentage", FitCase::Period,
         {1, 10000, {11, 22, 33}}, {80, 90, 100}, 0, 5,
         {1, 8000, {11, 22, 33}}, true},
        {"period: above 16 bits the unit rises twice", FitCase::Period,
         {0, 60000, {0, 0, 0}}, {300, 300, 300}, 0, 5,
         {2, 45000, {0, 0, 0}}, true},
        {"period: percentages capped at 0xFFFF", FitCase::Period,
         {0, 1000, {0, 0, 0}}, {100000, 100000, 100000}, 0, 5,
         {4, 40959, {0, 0, 0}}, true},
        {"period: the 2-bit unit of the GL646 range stops at 3", FitCase::Period,
         {0, 60000, {0, 0, 0}}, {2000, 2000, 2000}, 0, 3,
         {3, 0xFFFF, {0, 0, 0}}, false},
        {"period: a negative percentage", FitCase::Period,
         {0, 60000, {0, 0, 0}}, {100, -1, 100}, 0, 5,
         {0, 0, {0, 0, 0}}, true},

        {"channels: unchanged percentages refit to the sensor's minimum", FitCase::Channels,
         {0, 10000, {2000, 3000, 4000}}, {100, 100, 100}, 500, 5,
         {0, 8500, {500, 1500, 2500}}, true},
        {"channels: 0x1FFFE halves once", FitCase::Channels,
         {0, 60000, {0, 0, 0}}, {200, 100, 50}, 11070, 5,
         {1, 0xFFFF, {5535, 35535, 50535}}, true},
        {"channels: a start after the period exposes nothing", FitCase::Channels,
         {0, 1000, {3000, 500, 500}}, {100, 100, 100}, 100, 5,
         {0, 600, {600, 100, 100}}, true},
        {"channels: still above 16 bits at the largest unit", FitCase::Channels,
         {5, 60000, {0, 0, 0}}, {400, 100, 100}, 0, 5,
         {5, 0xFFFF, {0, 0xFFFF, 0xFFFF}}, false},
    };
    for (const FitCase& c : cases) {
        const TimingFit fit = Fit(c);
        // A failed fit still carries a complete, clamped timing, so the values below are compared
        // whether or not it fits.
        EXPECT_EQ(fit.fits, c.fits) << c.what;
        EXPECT_EQ(fit.timing.tgtime, c.after.tgtime) << c.what;
        EXPECT_EQ(fit.timing.lperiod, c.after.lperiod) << c.what;
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(fit.timing.exp[ch], c.after.exp[ch]) << c.what << ", channel " << ch;
    }
}

TEST(AsicTimingMath, SetMAXWDWordLimit)
{
    constexpr Range GL646 = Range::GL646, GL841 = Range::GL841, GL843 = Range::GL843, GL846 = Range::GL846;
    struct Case {
        const char* what;
        Range range;
        // The first seven inputs after the range are kept as plain integers in the order of the
        // header row below; lines matters to the full-page rows.
        int bits, lineBytes, xDpi, dramsel, bankSize, scanmod, fullpage, lines;
        bool colorToGray, slaveDuplex;
        int words;
    };
    // Doubling above 2400 dpi touches just the part that depends on the line: 21600 - 19050 =
    // 2550, a quarter of 10200 bytes, so the limit itself does not double. In the GL846 rows a
    // bank of 64 adds a fixed 255: 380 falls to 125 under SCANMOD 2. The full-page rows keep that
    // 255 outside their divisions: 247500 + 255, halved for the slave to 123750 + 255, and a sixth
    // for gray from colour, 41250 + 255.
    const Case cases[] = {
        //                                      bits  bytes   dpi sel bank mod full lines
        {"GL843 DRAMSEL 3, 8-bit gray",  GL843,    8, 10200, 1200, 3,   0,  0,  0,    0, false, false, 35550},
        {"GL843 DRAMSEL 3, colour",      GL843,   24, 10200, 1200, 3,   0,  0,  0,    0, false, false, 11750},
        {"gray from colour as colour",   GL843,    8, 10200, 1200, 3,   0,  0,  0,    0, true,  false, 11750},
        {"GL843 DRAMSEL 2",              GL843,    8, 10200, 1200, 2,   0,  0,  0,    0, false, false, 19050},
        {"GL843 DRAMSEL 4",              GL843,   48,   600, 1200, 4,   0,  0,  0,    0, false, false, 21850},
        {"GL843 DRAMSEL 5",              GL843,   16,   400, 1200, 5,   0,  0,  0,    0, false, false, 131100},
        {"GL843 DRAMSEL 1",              GL843,    8,   400, 1200, 1,   0,  0,  0,    0, false, false, 4100},
        {"GL843 DRAMSEL 7",              GL843,   24,  1200, 1200, 7,   0,  0,  0,    0, false, false, 1450},
        {"above 2400 dpi doubles",       GL843,    8, 10200, 4800, 2,   0,  0,  0,    0, false, false, 21600},
        {"full-page line count",         GL843,    8,  1000, 1200, 3,   0,  0,  1,  320, false, false, 74250},
        {"GL846 bank of 64 KiB",         GL846,    8,  1000, 1200, 0,  64,  0,  0,    0, false, false, 380},
        {"GL846 SCANMOD 2: no bank",     GL846,    8,  1000, 1200, 0,  64,  2,  0,    0, false, false, 125},
        {"GL846 full page",              GL846,    8,  1200, 1200, 0,  64,  0,  1, 3200, false, false, 247755},
        {"full page, gray from colour",  GL846,    8,  1200, 1200, 0,  64,  0,  1, 3200, true,  false, 41505},
        {"full page, slave both sides",  GL846,    8,  1200, 1200, 0,  64,  0,  1, 3200, false, true,  124005},
        {"GL846 without a bank size",    GL846,    8,     0, 1200, 0,   0,  0,  0,    0, false, false, 0},
        {"saturates at 24 bits",         GL846,    8, 60000, 1200, 0,  64,  0,  1, 0xFFFFF, false, false, kMaxWords},
        {"GL841",                        GL841,    8,  1000, 1200, 3,   0,  0,  0,    0, false, false, 3000},
        {"GL841 colour not divided",     GL841,   48,  1000, 1200, 3,   0,  0,  0,    0, false, false, 3000},
        {"GL646",                        GL646,    1,   100, 1200, 0,   0,  0,  0,    0, false, false, 2100},
    };
    for (const Case& c : cases) {
        WordLimitInput in;
        in.range = c.range;
        in.bits = c.bits;
        in.lineBytes = c.lineBytes;
        in.xDpi = c.xDpi;
        in.dramsel = c.dramsel;
        in.bankSize = c.bankSize;
        in.scanmod = c.scanmod;
        in.fullpage = c.fullpage;
        in.lines = c.lines;
        in.colorToGray = c.colorToGray;
        in.slaveDuplex = c.slaveDuplex;
        EXPECT_EQ(MaxWords(in), c.words) << c.what;
    }
}

// ---- Through the register image ------------------------------------------------------------

class TimingAsic : public CAsic {
public:
    // Overwrites the row from its first value on. Values past the end of the list keep what they
    // held, and the list must not be longer than the row.
    void Setting(PropRow row, std::initializer_list<int> values)
    {
        std::copy(values.begin(), values.end(), WritablePropertyValues(m_prop[static_cast<int>(row)]));
    }
    // Sets the connection speed directly, so UsbRate can be tested without a USB connection.
    void HighSpeed(bool on) { m_bHispeed = on; }
    void SystemClock(int mhz) { m_nSysClock = mhz; }
};

class AsicTiming : public ::testing::Test {
protected:
    // An image in which every register holds 0, on the chip of this release.
    void Release(uint16_t bcd)
    {
        // The release has to be set first, because Field picks the register table from it and the
        // same field name can lie elsewhere on another chip.
        asic.Bcd(bcd);
        std::memset(asic.GetRegBuf(), 0, MAXREGS);
        // Empties the list of registers waiting to be written, so Pending later reports what the
        // operation under test has listed and nothing from before.
        asic.ClearAllLink(false);
    }

    const RegField& Field(std::string_view name)
    {
        const RegField* field = regfield::Find(chip_fields::Table(kOwnChip[ReleaseRange(asic.Bcd())]), name);
        // A fatal assertion cannot be used in a function that returns a value, so an unknown name
        // records a failure and the caller goes on with an empty field.
        EXPECT_NE(field, nullptr) << name;
        static const RegField none{};
        return field ? *field : none;
    }

    // Puts a field's value in the image, as the device or the settings would have it.
    void Put(std::string_view name, uint32_t value)
    {
        // Writes the image directly and does not list the register as pending. That lets a test
        // tell its own setup from the writes of the operation it checks.
        const RegField& f = Field(name);
        uint8_t* image = asic.GetRegBuf();
        if (f.Spans()) {
            // The first register holds the highest byte, so the loop fills from the last one
            // backwards: 5000 is 0x1388, which puts 0x88 in the last register and 0x13 in the one
            // before. Bits beyond the field are dropped.
            for (int r = f.last; r >= f.first; --r, value >>= 8)
                image[r] = static_cast<uint8_t>(value);
            return;
        }
        // Clears and sets the bits of this field alone, since other fields may share the register;
        // a value too large is cut by the mask and cannot spill into them.
        image[f.first] = static_cast<uint8_t>((image[f.first] & ~f.Mask()) | ((value << f.lo) & f.Mask()));
    }

    // The inverse of Put: spanning fields are joined with the highest byte first, others are
    // shifted down and masked.
    uint32_t Get(std::string_view name)
    {
        const RegField& f = Field(name);
        const uint8_t* image = asic.GetRegBuf();
        if (f.Spans()) {
            uint32_t v = 0;
            for (int r = f.first; r <= f.last; ++r)
                v = (v << 8) | image[r];
            return v;
        }
        return (image[f.first] >> f.lo) & f.ValueMask();
    }

    // Looks for the first register of the field only. For a field that shares its register, a
    // pending neighbour gives true as well, so a true result proves the register is listed, not
    // which field caused it.
    bool Pending(std::string_view name)
    {
        const std::vector<uint8_t> pending = PendingRegisters(asic);
        return std::find(pending.begin(), pending.end(), Field(name).first) != pending.end();
    }

    TimingAsic asic;
};

TEST(AsicState, EveryMemberStartsAtZero)
{
    // Built over memory full of garbage, as a heap block may be.
    alignas(CAsic) static unsigned char storage[sizeof(CAsic)];
    // Any member the constructor forgets would keep this nonzero pattern and fail a check below.
    std::memset(storage, 0xA5, sizeof storage);
    // Written without parentheses on purpose: with them, value-initialization could clear the
    // storage first and hide a member that was never set.
    CAsic* asic = new (storage) CAsic;
    EXPECT_EQ(asic->m_iPosition, 0);
    EXPECT_EQ(asic->Position(), 0);
    for (const auto& table : asic->m_wMotorTable)
        EXPECT_TRUE(std::all_of(std::begin(table), std::end(table), [](uint16_t v) { return v == 0; }));
    EXPECT_EQ(asic->m_iMotorSteps[0], 0);
    EXPECT_EQ(asic->m_iMotorSteps[1], 0);
    EXPECT_EQ(asic->m_wBankSize, 0);
    for (uint32_t addr : asic->m_dwBankAddr)
        EXPECT_EQ(addr, 0u);
    asic->Position(-120);
    EXPECT_EQ(asic->m_iPosition, -120);
    // Placement new has no matching delete here; the destructor must be called by hand, and the
    // static storage stays.
    asic->~CAsic();
}

TEST_F(AsicTiming, GeometryFromTheImageOnEveryChip)
{
    for (uint16_t bcd : {0x100, 0x300, 0x400, 0x500, 0x600}) {
        SCOPED_TRACE(::testing::Message() << "release 0x" << std::hex << bcd);
        Release(bcd);
        // Needed in every pass, because the previous one ends with 2400 in this setting. At 0 the
        // sensor resolution follows DPIHW.
        asic.Setting(PropRow::HwDpi, {0});
        Put("DPIHW", 1);
        Put("STRPIXEL", 0);
        Put("ENDPIXEL", 1000);
        Put("DPISET", 600);
        EXPECT_FALSE(asic.IsCis());
        EXPECT_TRUE(asic.IsColor());
        EXPECT_FALSE(asic.Is16Bits());
        EXPECT_EQ(asic.AsicDpi(), 1200);
        EXPECT_EQ(asic.SensorDpi(), 1200);
        // 1000 * 600 / 1200 = 500 pixels, which the line sizes below build on: 24 bits each make
        // 1500 bytes, 48 bits 3000, 16-bit gray 1000, and line art 500 bits, rounded up to 63
        // bytes.
        EXPECT_EQ(asic.LinePixels(), 500);
        EXPECT_EQ(asic.LineBytes(), 1500);  // colour, 8 bits

        Put("CISSET", 1);
        Put("BITSET", 1);
        EXPECT_TRUE(asic.IsCis());
        EXPECT_EQ(asic.LineBytes(), 3000);
        Put("FILTER", 2);
        EXPECT_FALSE(asic.IsColor());
        EXPECT_TRUE(asic.IsGray());
        EXPECT_EQ(asic.LineBytes(), 1000);
        Put("LINEART", 1);
        EXPECT_TRUE(asic.IsBW());
        EXPECT_FALSE(asic.IsGray());
        EXPECT_EQ(asic.LineBytes(), 63);

        // The setting overrides the sensor resolution and leaves the resolution of the chip, still
        // taken from DPIHW, as it was.
        asic.Setting(PropRow::HwDpi, {2400});
        EXPECT_EQ(asic.SensorDpi(), 2400);
        EXPECT_EQ(asic.AsicDpi(), 1200);
        EXPECT_EQ(asic.MaxStep(), bcd < 0x300 ? 256 : 512);
        EXPECT_EQ(asic.MaxLineCount(), bcd < 0x300 ? 0x3FFFF : 0xFFFFF);
        EXPECT_TRUE(PendingRegisters(asic).empty()) << "a value operation listed a register";
    }
}

TEST_F(AsicTiming, LineOrPixelRatePerGeneration)
{
    struct Case {
        uint16_t bcd;
        int cis;
        const char* mode;  // FASTMOD or SCANMOD
        int value;
        bool lineRate;
    };
    // Up to release 0x300 a contact sensor alone is enough for line rate, and so is the mode: any
    // of FASTMOD 1 on 0x100 or SCANMOD 4 on 0x300. From 0x400 on, even both together leave the
    // chip at pixel rate.
    const Case cases[] = {
        {0x100, 0, "FASTMOD", 0, false}, {0x100, 0, "FASTMOD", 1, true}, {0x100, 1, "FASTMOD", 0, true},
        {0x300, 0, "SCANMOD", 0, false}, {0x300, 0, "SCANMOD", 4, true}, {0x300, 1, "SCANMOD", 0, true},
        {0x400, 1, "SCANMOD", 4, false}, {0x500, 1, "SCANMOD", 4, false}, {0x600, 1, "SCANMOD", 4, false},
    };
    for (const Case& c : cases) {
        Release(c.bcd);
        Put("CISSET", c.cis);
        Put(c.mode, c.value);
        EXPECT_EQ(asic.IsLineRate(), c.lineRate) << std::hex << c.bcd << " " << c.mode << " " << c.value;
        EXPECT_EQ(asic.IsPixelRate(), !c.lineRate) << std::hex << c.bcd << " " << c.mode << " " << c.value;
    }
}

TEST_F(AsicTiming, PixelClockAndTimeFromTheImage)
{
    Release(0x100);
    Put("FASTMOD", 1);
    Put("BASESEL", 1);
    // The fast mode starts at 9 and adds 3 for BASESEL 1.
    EXPECT_EQ(asic.PixelClock(), 12);
    EXPECT_EQ(asic.PixelTime(), 400);  // the 30 MHz the clock starts at

    Release(0x300);
    Put("SCANMOD", 5);
    EXPECT_EQ(asic.PixelClock(), 15);
    Release(0x600);
    Put("SCANMOD", 6);
    asic.SystemClock(60);
    // 18 * 1000 / 60 = 300 ns.
    EXPECT_EQ(asic.PixelTime(), 300);
    asic.SystemClock(0);
    EXPECT_EQ(asic.PixelTime(), 0);
    Release(0x400);
    Put("SCANMOD", 2);
    asic.SystemClock(48);
    // SCANMOD 2 has no pixel clock, so the time is 0 although the system clock is set.
    EXPECT_EQ(asic.PixelTime(), 0);
}

TEST_F(AsicTiming, UsbRateFollowsTheConnection)
{
    Release(0x600);
    // No rates have been set yet, so this and the next rate are the defaults.
    EXPECT_EQ(asic.UsbRate(), 900);
    asic.HighSpeed(true);
    EXPECT_EQ(asic.UsbRate(), 6000);
    asic.Setting(PropRow::TransferRate, {500, 7000, 0});
    EXPECT_EQ(asic.UsbRate(), 7000);
    asic.HighSpeed(false);
    EXPECT_EQ(asic.UsbRate(), 500);
}

TEST_F(AsicTiming, AdjustTGContactSensorRewritesTheSameExposures)
{
    Release(0x400);
    Put("CISSET", 1);
    Put("TGTIME", 2);
    Put("LPERIOD", 5000);
    Put("EXPR", 1000);
    Put("EXPG", 1200);
    Put("EXPB", 800);
    const int pct[3] = {100, 100, 100};
    // With false as the second argument the registers are changed in the image and listed for a
    // later write. They are listed even though 100 percent leaves every value the same, as the
    // checks at the end show.
    EXPECT_TRUE(asic.AdjustTG(pct, false));
    EXPECT_EQ(Get("TGTIME"), 2u);
    EXPECT_EQ(Get("LPERIOD"), 5000u);
    EXPECT_EQ(Get("EXPR"), 1000u);
    EXPECT_EQ(Get("EXPG"), 1200u);
    EXPECT_EQ(Get("EXPB"), 800u);
    for (const char* field : {"TGTIME", "LPERIOD", "EXPR", "EXPG", "EXPB"})
        EXPECT_TRUE(Pending(field)) << field;
}

TEST_F(AsicTiming, AdjustTGLinePeriodLeavesTheExposures)
{
    Release(0x300);
    // TGMODE 0 without a contact sensor selects the line-period procedure: 60000 * 3 = 180000,
    // halved twice to 45000 at unit 2. The 7 in EXPR is a marker that must survive.
    Put("TGMODE", 0);
    Put("LPERIOD", 60000);
    Put("EXPR", 7);
    const int pct[3] = {300, 300, 300};
    EXPECT_TRUE(asic.AdjustTG(pct, false));
    EXPECT_EQ(Get("TGTIME"), 2u);
    EXPECT_EQ(Get("LPERIOD"), 45000u);
    EXPECT_EQ(Get("EXPR"), 7u);
    EXPECT_FALSE(Pending("EXPR"));
}

TEST_F(AsicTiming, AdjustTGSeparateChannelsSetTheExposureDummy)
{
    Release(0x600);
    // Speed 2 cancels the doubling from DPIHW 1, which is how the minimum comes out at 5504.
    asic.Setting(PropRow::SensorSpeed, {2});
    Put("TGMODE", 2);
    Put("DPIHW", 1);  // MinTG 5504
    Put("LPERIOD", 10000);
    Put("EXPR", 2000);
    Put("EXPG", 3000);
    Put("EXPB", 4000);
    const int pct[3] = {100, 100, 100};
    EXPECT_TRUE(asic.AdjustTG(pct, false));
    // The active times are 8000, 7000 and 6000, so the period is 13504 and the exposures are what
    // remains of it: 5504, 6504 and 7504.
    EXPECT_EQ(Get("LPERIOD"), 8000u + 5504u);
    EXPECT_EQ(Get("EXPR"), 5504u);
    EXPECT_EQ(Get("EXPG"), 6504u);
    EXPECT_EQ(Get("EXPB"), 7504u);
    EXPECT_EQ(Get("EXPDMY"), 21u);
    EXPECT_TRUE(Pending("EXPDMY"));
}

TEST_F(AsicTiming, AdjustTGSeparateChannelsWithoutSensorSpeedChangesNothing)
{
    Release(0x400);
    // Speed 0 leaves no minimum to fit against, so AdjustTG must return false before it changes
    // the image or lists a register.
    asic.Setting(PropRow::SensorSpeed, {0});
    Put("TGMODE", 1);
    Put("LPERIOD", 10000);
    const int pct[3] = {100, 100, 100};
    EXPECT_FALSE(asic.AdjustTG(pct, false));
    EXPECT_EQ(Get("LPERIOD"), 10000u);
    EXPECT_TRUE(PendingRegisters(asic).empty());
    EXPECT_FALSE(asic.AdjustTG(nullptr, false));
}

TEST_F(AsicTiming, AdjustTGClampsAtTheLargestUnitOfTheChip)
{
    // The GL646 range keeps its timing unit in two bits: 3 is the largest it can hold.
    Release(0x100);
    Put("TGMODE", 0);
    Put("LPERIOD", 60000);
    const int pct[3] = {2000, 2000, 2000};
    // False does not mean untouched here: the clamped timing is written to the image all the same,
    // unlike the refusal without a sensor speed.
    EXPECT_FALSE(asic.AdjustTG(pct, false));
    EXPECT_EQ(Get("TGTIME"), 3u);
    EXPECT_EQ(Get("LPERIOD"), 0xFFFFu);

    // The same request fits the three bits of the later chips at unit 5.
    Release(0x400);
    Put("TGMODE", 0);
    Put("LPERIOD", 60000);
    EXPECT_TRUE(asic.AdjustTG(pct, false));
    EXPECT_EQ(Get("TGTIME"), 5u);
    // 1200000 / 32 = 37500, the first halving that fits 16 bits, since 1200000 / 16 is still
    // 75000.
    EXPECT_EQ(Get("LPERIOD"), 37500u);
}

TEST_F(AsicTiming, AdjustTGStopsAtTheFirstFailedWrite)
{
    // No device behind the image: the first write at once fails and nothing after it is set.
    Release(0x400);
    Put("CISSET", 1);
    Put("TGTIME", 1);
    Put("LPERIOD", 5000);
    Put("EXPR", 1000);
    const int pct[3] = {50, 50, 50};
    EXPECT_FALSE(asic.AdjustTG(pct, true));
    // At 50 percent a completed run would have left 500 here.
    EXPECT_EQ(Get("EXPR"), 1000u);
}

TEST_F(AsicTiming, SetMAXWDFromTheScanImage)
{
    Release(0x400);
    Put("DRAMSEL", 3);
    Put("DPIHW", 1);
    Put("DPISET", 1200);
    Put("STRPIXEL", 0);
    Put("ENDPIXEL", 10200);
    Put("FILTER", 1);  // gray
    // Depth and resolution come from the scan image, while the line size comes from the registers,
    // so both have to describe the same scan.
    asic.m_imgScan.nBits = 8;
    asic.m_imgScan.nXDpi = 1200;
    // Fatal, because the limit expected below holds for exactly this line size.
    ASSERT_EQ(asic.LineBytes(), 10200);
    EXPECT_TRUE(asic.SetMAXWD(false));
    EXPECT_EQ(Get("MAXWD"), 35550u);
    EXPECT_TRUE(Pending("MAXWD"));

    Release(0x600);
    Put("FULLPAGE", 1);
    Put("DPIHW", 1);
    Put("DPISET", 1200);
    Put("ENDPIXEL", 1200);
    Put("FILTER", 1);
    asic.m_wBankSize = 64;
    asic.m_imgScan.nLines = 3200;
    // The slave setting alone does not halve the limit: side 6 counts as both sides and gives
    // 124005, while side 2 with the same setting gives the full 247755.
    asic.Setting(PropRow::Slave, {1});
    asic.m_nSide = 6;
    EXPECT_TRUE(asic.SetMAXWD(false));
    EXPECT_EQ(Get("MAXWD"), 124005u);
    asic.m_nSide = 2;
    EXPECT_TRUE(asic.SetMAXWD(false));
    EXPECT_EQ(Get("MAXWD"), 247755u);
}

TEST_F(AsicTiming, SetBUFSEL)
{
    for (uint16_t bcd : {0x100, 0x300, 0x400, 0x500, 0x600}) {
        Release(bcd);
        // The image starts at 0, so the 5 found afterwards must come from this call.
        EXPECT_TRUE(asic.SetBUFSEL(false));
        EXPECT_EQ(Get("BUFSEL"), 5u) << std::hex << bcd;
        EXPECT_TRUE(Pending("BUFSEL")) << std::hex << bcd;
    }
    EXPECT_FALSE(asic.SetBUFSEL(true));  // no device to write to
}

}  // namespace
