// The simulated scanner's mechanics driven as a driver drives them, through USB requests only:
// register lists, motor tables written to where each chip keeps them, MOVE. The motor's moves
// (distance, time from the tables, direction, the home stop, the power cut), the status bits that
// report them, the feeder's sheets and sensors, and the mechanical faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <vector>

#include "Clock.h"
#include "SimulatedUsb.h"
#include "controller/SimFields.h"
#include "shell/SimBus.h"

namespace {

using platform::Micros;
using platform::UsbSetup;
using platform::UsbStatus;
using sim::SimChipFamily;

// A simulated scanner opened on the platform's USB interface, with the register values the test
// has set so far (as a driver keeps its register image).
class Wire {
public:
    explicit Wire(uint16_t release, const std::function<void(sim::SimConfig&)>& tweak = {}) : m_release(release)
    {
        sim::SimConfig config = TestScannerConfig(release);
        if (tweak)
            tweak(config);
        dev = m_bus.add(config);
        UsbStatus status = UsbStatus::Other;
        handle = dev->listing()->open(status);
        std::vector<platform::UsbEndpoint> endpoints;
        EXPECT_EQ(handle->selectFirstConfiguration(), UsbStatus::Ok);
        EXPECT_EQ(handle->claimFirstInterface(endpoints), UsbStatus::Ok);
        m_family = dev->withScanner([](sim::SimScanner& s) { return s.generation().family; });
    }

    SimChipFamily family() const { return m_family; }
    bool hasField(const char* name) const { return sim::SimFindField(m_family, name) != nullptr; }

    // Sets a field in the image; write() sends the registers it touched as one register list.
    void set(const char* name, uint32_t value)
    {
        const sim::SimField* f = sim::SimFindField(m_family, name);
        ASSERT_NE(f, nullptr) << name;
        if (f->first != f->last) {
            for (int r = f->last; r >= f->first; --r, value >>= 8)
                Put(static_cast<uint8_t>(r), static_cast<uint8_t>(value));
            return;
        }
        const uint8_t mask = static_cast<uint8_t>(((1u << f->width) - 1) << f->lo);
        Put(f->first, static_cast<uint8_t>((m_image[f->first] & ~mask) | ((value << f->lo) & mask)));
    }
    void write()
    {
        std::vector<uint8_t> pairs;
        for (const auto& [r, v] : m_pending) {
            pairs.push_back(r);
            pairs.push_back(v);
        }
        m_pending.clear();
        ASSERT_EQ(Control(false, 0x83, 0, pairs), UsbStatus::Ok);
    }
    // A field set and written at once.
    void setNow(const char* name, uint32_t value)
    {
        set(name, value);
        write();
    }

    uint8_t read(uint8_t r)
    {
        std::vector<uint8_t> reply(2);
        if (m_release >= 0x600) {
            EXPECT_EQ(Control(true, 0x8E, static_cast<uint16_t>(r << 8 | 0x22), reply), UsbStatus::Ok);
        } else {
            std::vector<uint8_t> select = {r};
            EXPECT_EQ(Control(false, 0x83, 0, select), UsbStatus::Ok);
            reply.resize(1);
            EXPECT_EQ(Control(true, 0x84, 0, reply), UsbStatus::Ok);
        }
        return reply[0];
    }
    // A status field read from the device.
    uint32_t status(const char* name)
    {
        const sim::SimField* f = sim::SimFindField(m_family, name);
        EXPECT_NE(f, nullptr) << name;
        return f ? (read(f->first) >> f->lo) & ((1u << f->width) - 1) : 0;
    }

    // Motor table k (from 1) written where the chip keeps it, as 16-bit entries, low byte first.
    void writeMotorTable(int k, const std::vector<uint16_t>& entries)
    {
        std::vector<uint8_t> data;
        for (uint16_t e : entries) {
            data.push_back(static_cast<uint8_t>(e));
            data.push_back(static_cast<uint8_t>(e >> 8));
        }
        const sim::SimMotorTableMap map = sim::SimMotorTables(m_family);
        const uint32_t length = static_cast<uint32_t>(data.size());
        std::vector<uint8_t> header;
        switch (m_family) {
        case SimChipFamily::GL646:
        case SimChipFamily::GL841: {  // DRAM through port 0x3C, where the DPIHW set puts it
            const uint32_t row = std::min<uint32_t>(sim::SimFindField(m_family, "DPIHW")->read(m_image), 2);
            const uint16_t unit = static_cast<uint16_t>(map.portBase[row] + (k - 1) * map.portStride);
            writePairs({0x2A, static_cast<uint8_t>(unit >> 8), 0x2B, static_cast<uint8_t>(unit)});
            writePairs({0x3C});
            header = {1, 0x00, 0, 0};
            break;
        }
        case SimChipFamily::GL843: {  // SRAM through port 0x28
            const uint16_t address = static_cast<uint16_t>(map.sramBase + (k - 1) * map.sramStride);
            writePairs({0x5B, static_cast<uint8_t>(address >> 8), 0x5C, static_cast<uint8_t>(address)});
            writePairs({0x28});
            header = {1, 0x00, 0, 0};
            break;
        }
        case SimChipFamily::GL846: {  // on the bus
            const uint32_t address = map.busBase + static_cast<uint32_t>(k - 1) * map.busStride;
            header = {static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                      static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 24)};
            break;
        }
        }
        for (int i = 0; i < 4; ++i)
            header.push_back(static_cast<uint8_t>(length >> (8 * i)));
        ASSERT_EQ(Control(false, 0x82, m_family == SimChipFamily::GL846 ? 1 : 0, header), UsbStatus::Ok);
        uint32_t sent = 0;
        ASSERT_EQ(handle->bulkWrite(0x02, data.data(), length, sent, 1000), UsbStatus::Ok);
        ASSERT_EQ(sent, length);
    }

    // A register list as it is, and a USB-side register.
    void writePairs(std::vector<uint8_t> data) { ASSERT_EQ(Control(false, 0x83, 0, data), UsbStatus::Ok); }
    void writeUsbRegister(uint8_t r, uint8_t value)
    {
        ASSERT_EQ(Control(false, 0x8C, r, std::vector<uint8_t>{value}), UsbStatus::Ok);
    }

    template <class F>
    auto mechanics(F&& f)
    {
        return dev->withScanner([&f](sim::SimScanner& s) { return f(s.mechanics()); });
    }
    int64_t position()
    {
        return mechanics([](sim::SimMechanics& m) { return m.position(); });
    }

    std::shared_ptr<sim::SimDevice> dev;
    std::unique_ptr<platform::UsbHandle> handle;

private:
    void Put(uint8_t r, uint8_t v)
    {
        m_image[r] = v;
        m_pending[r] = v;
    }
    UsbStatus Control(bool in, uint16_t command, uint16_t index, std::vector<uint8_t>& data)
    {
        uint32_t moved = 0;
        const UsbSetup setup{static_cast<uint8_t>(in ? 0xC0 : 0x40), 0xA0, command, index,
                             static_cast<uint16_t>(data.size())};
        return in ? handle->controlIn(setup, data.data(), moved, 100) : handle->controlOut(setup, data.data(), moved, 100);
    }
    UsbStatus Control(bool in, uint16_t command, uint16_t index, std::vector<uint8_t>&& data)
    {
        return Control(in, command, index, data);
    }

    uint16_t m_release;
    SimChipFamily m_family = SimChipFamily::GL646;
    sim::SimBus m_bus;
    std::array<uint8_t, 256> m_image{};
    std::map<uint8_t, uint8_t> m_pending;
};

// Per generation: the release, how many steps of acceleration one FMOVNO gives with STEPTIM 1
// (where the chip has it), the motor tables a fast move reads, and the length of one table unit
// at the power-on clocks (30 MHz; 24 system clocks per pixel on GL646, 12 after it).
struct Generation {
    uint16_t release;
    uint64_t perFmovno;
    int fastTable;
    int decelTable;
    uint64_t unitNs;
};

const Generation kGenerations[] = {
    {0x200, 1, 2, 2, 800},
    {0x300, 2, 4, 4, 400},
    {0x400, 2, 4, 4, 400},
    {0x600, 2, 4, 5, 400},
};

void PrintTo(const Generation& g, std::ostream* os) { *os << "release 0x" << std::hex << g.release; }

std::string Name(const testing::TestParamInfo<Generation>& info)
{
    const char* names[] = {"GL646", "GL841", "GL843", "GL846"};
    return names[info.index];
}

// A falling table: the motor accelerates from 1000 units a step to 400.
std::vector<uint16_t> Slope(uint16_t first)
{
    std::vector<uint16_t> t(64);
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = static_cast<uint16_t>(std::max<int>(first - 50 * static_cast<int>(i), 400));
    return t;
}

class SimulatedMotor : public testing::TestWithParam<Generation> {
protected:
    // A fast move: FMOVNO, FEEDL, direction, STEPTIM 1 where there is one; the motor powered.
    void Prepare(uint32_t fmovno, uint32_t feedl, bool backward, bool fast = true)
    {
        wire.set("MTRPWR", 1);
        wire.set("FASTFED", fast ? 1 : 0);
        wire.set("MTRREV", backward ? 1 : 0);
        wire.set("FMOVNO", fmovno);
        wire.set("FEEDL", feedl);
        if (wire.hasField("STEPTIM"))
            wire.set("STEPTIM", 1);
        wire.write();
    }
    void Move() { wire.setNow("MOVE", 1); }
    // Device time of a move of 2a + feedl steps: a steps up through `up`, feedl at up[a - 1], a
    // steps down through `down` backwards.
    Micros Duration(const std::vector<uint16_t>& up, const std::vector<uint16_t>& down, uint64_t a, uint64_t feedl)
    {
        const uint64_t units = std::accumulate(up.begin(), up.begin() + a, uint64_t{0}) + feedl * up[a - 1] +
                               std::accumulate(down.begin(), down.begin() + a, uint64_t{0});
        return (units * gen.unitNs + 999) / 1000;
    }
    Micros EndsAt()
    {
        return wire.mechanics([](sim::SimMechanics& m) { return m.moveEndsAt(); });
    }
    bool Moving()
    {
        const bool flag = wire.status("MOTMFLG") != 0;
        if (wire.hasField("MOTORENB")) {
            EXPECT_EQ(wire.status("MOTORENB") != 0, flag) << "MOTORENB and MOTMFLG agree";
        }
        return flag;
    }

    platform::ScopedVirtualClock clock;
    const Generation& gen = GetParam();
    Wire wire{gen.release};
};

// A move of 2 x FMOVNO x s + FEEDL steps ends that far away once the time of its steps has passed:
// acceleration through the table's entries, FEEDL steps at the last of them, deceleration back
// through the table; MOTORENB and MOTMFLG report it until then.
TEST_P(SimulatedMotor, MoveEndsItsStepsAwayAfterTheTablesTime)
{
    const std::vector<uint16_t> accel = Slope(1000), decel = Slope(900);
    wire.writeMotorTable(gen.fastTable, accel);
    if (gen.decelTable != gen.fastTable)
        wire.writeMotorTable(gen.decelTable, decel);
    const std::vector<uint16_t>& down = gen.decelTable != gen.fastTable ? decel : accel;
    const uint64_t a = 5 * gen.perFmovno;
    const uint64_t steps = 2 * a + 300;
    const Micros duration = Duration(accel, down, a, 300);

    wire.mechanics([](sim::SimMechanics& m) { m.placeCarriage(1000); });
    Prepare(5, 300, false);
    EXPECT_FALSE(Moving());
    const Micros start = platform::clock().now();
    Move();
    EXPECT_EQ(EndsAt(), start + duration);
    EXPECT_TRUE(Moving());

    platform::SleepMs(static_cast<uint32_t>(duration / 2000));
    EXPECT_TRUE(Moving());
    const int64_t halfway = wire.position();
    EXPECT_GT(halfway, 1000);
    EXPECT_LT(halfway, 1000 + static_cast<int64_t>(steps));
    Move();  // MOVE while the motor runs starts nothing new

    platform::SleepMs(static_cast<uint32_t>(duration / 1000 - duration / 2000 + 1));
    EXPECT_FALSE(Moving());
    EXPECT_EQ(wire.position(), 1000 + static_cast<int64_t>(steps));
    EXPECT_EQ(wire.status("HOMESNR"), 0u);

    // Backward by the same distance, then without motor power MOVE starts nothing.
    wire.setNow("MTRREV", 1);
    Move();
    platform::SleepMs(static_cast<uint32_t>(duration / 1000 + 1));
    EXPECT_EQ(wire.position(), 1000);
    wire.setNow("MTRPWR", 0);
    Move();
    EXPECT_FALSE(Moving());
}

// The distance when FMOVNO is 0: FEEDL steps at the table's first entry.
TEST_P(SimulatedMotor, FeedLengthAloneRunsAtTheFirstEntry)
{
    wire.writeMotorTable(gen.fastTable, Slope(1000));
    Prepare(0, 50, false);
    const Micros start = platform::clock().now();
    Move();
    EXPECT_EQ(EndsAt(), start + (50 * 1000 * gen.unitNs + 999) / 1000);
    platform::SleepMs(100);
    EXPECT_EQ(wire.position(), 50);
}

// Without FASTFED the scan tables time the move: table 1, decelerating through table 2 from GL841
// on. On GL646 and GL841 the tables lie where the memory map puts them for the DPIHW set.
TEST_P(SimulatedMotor, ScanTablesTimeAMoveWithoutFastFeed)
{
    wire.setNow("DPIHW", 1);
    const std::vector<uint16_t> up = Slope(1000), down = Slope(700);
    wire.writeMotorTable(1, up);
    wire.writeMotorTable(2, down);
    Prepare(3, 20, false, false);
    const Micros start = platform::clock().now();
    Move();
    const uint64_t a = 3 * gen.perFmovno;
    EXPECT_EQ(EndsAt(), start + Duration(up, gen.release < 0x300 ? up : down, a, 20));
    platform::SleepMs(100);
    EXPECT_EQ(wire.position(), static_cast<int64_t>(2 * a + 20));
}

// With SCAN set, the scan tables' move feeds to the first line and runs on with the lines: STEPNO
// x s steps up through table 1, FEEDL steps at speed, a line period's worth of steps for each of
// the LINCNT lines, then FSHDEC steps down (GL646: STEPNO x s); each step half a full step at
// STEPSEL 1.
TEST_P(SimulatedMotor, ScanMoveRunsOnWithTheLines)
{
    const std::vector<uint16_t> flat(64, 2500);
    wire.writeMotorTable(1, flat);
    wire.writeMotorTable(2, flat);
    wire.mechanics([](sim::SimMechanics& m) { m.placeCarriage(1000); });
    Prepare(0, 20, false, false);
    // Four steps a line: the line period four table entries, the motor clocked with the pixels.
    for (const auto& [name, value] : {std::pair{"STEPNO", 3}, {"STEPSEL", 1}, {"LPERIOD", 10'000}, {"LINCNT", 50},
                                      {"FILTER", 1}, {"MCNTSET", 0}, {"FSHDEC", 2}})
        if (wire.hasField(name))
            wire.set(name, static_cast<uint32_t>(value));
    wire.write();
    wire.setNow("SCAN", 1);
    Move();
    platform::SleepMs(2000);
    EXPECT_FALSE(Moving());
    const uint64_t a = 3 * gen.perFmovno;
    const uint64_t decel = gen.release < 0x300 ? a : 2;  // GL646 has no FSHDEC: down as it went up
    EXPECT_DOUBLE_EQ(wire.mechanics([](sim::SimMechanics& m) { return m.exactPosition(); }),
                     1000 + (a + 20 + 50 * 4 + decel) / 2.0);
}

// Moving back, the carriage stops where the home sensor sees it: the motor stops with steps left
// and HOMESNR comes on; a move back from home does not start.
TEST_P(SimulatedMotor, MoveBackStopsAtHome)
{
    wire.writeMotorTable(gen.fastTable, Slope(1000));
    wire.writeMotorTable(gen.decelTable, Slope(1000));
    wire.mechanics([](sim::SimMechanics& m) { m.placeCarriage(2000); });
    EXPECT_EQ(wire.status("HOMESNR"), 0u);
    Prepare(10, 100'000, true);
    Move();
    platform::SleepMs(1500);  // 2000 steps of at most 1000 units
    EXPECT_FALSE(Moving());
    EXPECT_EQ(wire.position(), 0);
    EXPECT_EQ(wire.status("HOMESNR"), 1u);
    EXPECT_EQ(wire.mechanics([](sim::SimMechanics& m) { return m.stepsMoved(); }), 2000u);

    Move();
    EXPECT_FALSE(Moving());
    EXPECT_EQ(wire.position(), 0);
}

// Clearing MTRPWR stops the motor at once, wherever it is; a register list written over the
// status registers changes nothing they report.
TEST_P(SimulatedMotor, MotorPowerOffStopsAtOnceAndStatusIgnoresWrites)
{
    wire.writeMotorTable(gen.fastTable, Slope(1000));
    wire.writeMotorTable(gen.decelTable, Slope(1000));
    Prepare(10, 100'000, false);
    Move();
    platform::SleepMs(50);
    const uint8_t status40 = wire.read(0x40), status41 = wire.read(0x41);
    wire.writePairs({0x41, static_cast<uint8_t>(~status41)});
    EXPECT_EQ(wire.read(0x41), status41);
    if (gen.release >= 0x300) {  // an ordinary register below
        wire.writePairs({0x40, static_cast<uint8_t>(~status40)});
        EXPECT_EQ(wire.read(0x40), status40);
    }
    EXPECT_TRUE(Moving());

    wire.setNow("MTRPWR", 0);
    EXPECT_FALSE(Moving());
    const int64_t stopped = wire.position();
    EXPECT_GT(stopped, 0);
    platform::SleepMs(500);
    EXPECT_EQ(wire.position(), stopped);
}

INSTANTIATE_TEST_SUITE_P(Generations, SimulatedMotor, testing::ValuesIn(kGenerations), Name);

// ---------------------------------------------------------------------------------------------
// The feeder and the faults, on the chips with the feeder's status bits.

// Fast tables of one period, 100 units (40 us a step), on the chip.
void FlatTables(Wire& wire)
{
    const std::vector<uint16_t> flat(64, 100);
    wire.writeMotorTable(4, flat);
    if (wire.family() == SimChipFamily::GL846)
        wire.writeMotorTable(5, flat);
}

// A fast move of `steps` (FEEDL alone), forward or back, waited out when it ends.
void MoveBy(Wire& wire, uint32_t steps, bool backward)
{
    wire.set("MTRPWR", 1);
    wire.set("FASTFED", 1);
    wire.set("MTRREV", backward ? 1 : 0);
    wire.set("FMOVNO", 0);
    wire.set("FEEDL", steps);
    wire.write();
    wire.setNow("MOVE", 1);
    const Micros end = wire.mechanics([](sim::SimMechanics& m) { return m.moveEndsAt(); });
    if (end != platform::kForever && end > platform::clock().now())
        platform::SleepMs(static_cast<uint32_t>((end - platform::clock().now()) / 1000 + 1));
}

class SimulatedFeeder : public testing::TestWithParam<uint16_t> {
protected:
    void SetUp() override
    {
        FlatTables(wire);
        wire.mechanics([](sim::SimMechanics& m) { m.setDrive(sim::SimDrive::Feeder); });
    }
    bool PathClear() { return wire.status("ADFSNR") != 0; }
    std::optional<int64_t> Lead()
    {
        return wire.mechanics([](sim::SimMechanics& m) { return m.sheetLead(); });
    }

    platform::ScopedVirtualClock clock;
    Wire wire{GetParam(), [](sim::SimConfig& c) {
                  c.motor.feederSensorSteps = 600;
                  c.motor.feederExitSteps = 2400;
              }};
};

// A sheet picked from the tray passes the paper-path sensor (ADFSNR clears while it covers it)
// and leaves past the exit; the next forward step picks the next sheet; driven back, the sheet goes
// back towards the pick roller. The carriage stays where it is.
TEST_P(SimulatedFeeder, SheetsPassTheSensorInOrderAndLeavePastTheExit)
{
    wire.mechanics([](sim::SimMechanics& m) {
        m.loadSheet(3000);
        m.loadSheet(1000);
    });
    EXPECT_TRUE(PathClear());
    EXPECT_TRUE(wire.mechanics([](sim::SimMechanics& m) { return m.documentPresent(); }));

    const struct {
        uint32_t steps;
        bool backward;
        bool clear;                  // ADFSNR afterwards
        std::optional<int64_t> lead;  // of the sheet in the path
        size_t inTray, ejected;
    } moves[] = {
        {599, false, true, 599, 1, 0},     // the leading edge just short of the sensor
        {1, false, false, 600, 1, 0},      // at the sensor
        {2999, false, false, 3599, 1, 0},  // the trailing edge just short of it
        {1, false, true, 3600, 1, 0},      // past it
        {1799, false, true, 5399, 1, 0},   // the trailing edge one step short of the exit
        {1, false, true, std::nullopt, 1, 1},
        {700, false, false, 700, 0, 1},    // the second sheet picked
        {200, true, true, 500, 0, 1},      // back off the sensor
        {2000, true, true, 0, 0, 1},       // back to the pick roller, no further
        {3400, false, true, std::nullopt, 0, 2},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(testing::Message() << (m.backward ? "back " : "forward ") << m.steps);
        MoveBy(wire, m.steps, m.backward);
        EXPECT_EQ(PathClear(), m.clear);
        EXPECT_EQ(Lead(), m.lead);
        EXPECT_EQ(wire.mechanics([](sim::SimMechanics& s) { return s.sheetsInTray(); }), m.inTray);
        EXPECT_EQ(wire.mechanics([](sim::SimMechanics& s) { return s.sheetsEjected(); }), m.ejected);
    }
    EXPECT_FALSE(wire.mechanics([](sim::SimMechanics& m) { return m.documentPresent(); }));
    EXPECT_EQ(wire.position(), 0);
}

// The cover (COVERSNR clears while it is open) and the jam (DOCJAM) show in their status bits, and
// while either holds the rollers slip.
TEST_P(SimulatedFeeder, CoverOpenOrJamHoldsThePaper)
{
    wire.mechanics([](sim::SimMechanics& m) { m.loadSheet(1000); });
    MoveBy(wire, 100, false);
    ASSERT_EQ(Lead(), 100);
    EXPECT_EQ(wire.status("DOCJAM"), 0u);
    EXPECT_EQ(wire.status("COVERSNR"), 1u) << "cover closed";

    wire.mechanics([](sim::SimMechanics& m) { m.setCoverOpen(true); });
    EXPECT_EQ(wire.status("COVERSNR"), 0u) << "cover open";
    MoveBy(wire, 100, false);
    EXPECT_EQ(Lead(), 100);

    wire.mechanics([](sim::SimMechanics& m) {
        m.setCoverOpen(false);
        m.setJammed(true);
    });
    EXPECT_EQ(wire.status("DOCJAM"), 1u);
    MoveBy(wire, 100, false);
    EXPECT_EQ(Lead(), 100);

    wire.mechanics([](sim::SimMechanics& m) { m.setJammed(false); });
    MoveBy(wire, 100, false);
    EXPECT_EQ(Lead(), 200);
}

// A feeder scan (ADFSEL set as MOVE starts the scan's move): the rollers feed until the
// paper-path sensor sees the sheet, then PREFED steps, and the lines start there; once the sensor
// sees the trailing edge the lines end PSTFED lines later, and SCANLEN caps them; SCANCNT keeps
// the lines up to the trailing edge, so that the host knows the page's end. Without a sheet the
// move feeds FEEDL steps and stops with no line. Four half steps (two full steps) a line.
TEST_P(SimulatedFeeder, FeederScanFollowsTheSheet)
{
    const std::vector<uint16_t> flat(64, 2500);
    wire.writeMotorTable(1, flat);
    wire.writeMotorTable(2, flat);
    constexpr uint32_t kPrefeed = 100, kPostfeed = 30, kSheet = 1000;
    const auto scan = [&](uint32_t scanLength) {
        wire.setNow("SCAN", 0);
        for (const auto& [name, value] : {std::pair{"MTRPWR", 1}, {"FASTFED", 0}, {"MTRREV", 0}, {"FEEDL", 400},
                                          {"STEPNO", 1}, {"FSHDEC", 1}, {"STEPSEL", 1}, {"STEPTIM", 0}, {"LPERIOD", 10'000},
                                          {"LINCNT", 5000}, {"FILTER", 1}, {"MCNTSET", 0}, {"ADFSEL", 1},
                                          {"PREFED", static_cast<int>(kPrefeed)}, {"PSTFED", static_cast<int>(kPostfeed)},
                                          {"SCANLEN", static_cast<int>(scanLength)}})
            wire.set(name, static_cast<uint32_t>(value));
        wire.write();
        wire.setNow("SCAN", 1);
        wire.setNow("MOVE", 1);
        platform::SleepMs(30'000);
        return wire.mechanics([](sim::SimMechanics& m) { return m.motorMoving(); });
    };
    const auto lines = [&] { return wire.dev->withScanner([](sim::SimScanner& d) { return d.engine().linesCaptured(); }); };

    wire.mechanics([](sim::SimMechanics& m) { m.loadSheet(kSheet); });
    EXPECT_FALSE(scan(0));
    // The first line with the leading edge 50 full steps past the sensor; the trailing edge passes
    // the sensor after (1000 - 50) / 2 lines.
    EXPECT_NEAR(lines(), (kSheet - kPrefeed / 2) / 2 + kPostfeed, 1);
    const uint32_t scanCount = uint32_t{wire.read(0x4B)} << 16 | uint32_t{wire.read(0x4C)} << 8 | wire.read(0x4D);
    EXPECT_EQ(scanCount, lines() - kPostfeed) << "SCANCNT: the post-feed's lines not counted";
    EXPECT_NEAR(*Lead(), static_cast<int64_t>(600 + kPrefeed / 2 + 2 * lines()), 1) << "stopped with its lines";

    wire.mechanics([](sim::SimMechanics& m) { m.loadSheet(kSheet); });
    EXPECT_FALSE(scan(100));
    EXPECT_EQ(lines(), 100u) << "the scan length";
    EXPECT_NEAR(*Lead(), static_cast<int64_t>(600 + kPrefeed / 2 + 2 * 100), 1) << "the next sheet, stopped with its lines";

    wire.setNow("SCAN", 0);
    MoveBy(wire, 3000, false);
    ASSERT_EQ(Lead(), std::nullopt) << "ejected";
    EXPECT_FALSE(scan(0));
    EXPECT_EQ(lines(), 0u) << "no sheet";
    EXPECT_EQ(wire.mechanics([](sim::SimMechanics& m) { return m.stepsMoved(); }), 2 + 400u) << "the feed length";
}

std::string FeederChip(const testing::TestParamInfo<uint16_t>& info)
{
    return info.param == 0x400 ? "GL843" : "GL846";
}

INSTANTIATE_TEST_SUITE_P(Generations, SimulatedFeeder, testing::Values(0x400, 0x600), FeederChip);

class SimulatedMechanicsFault : public testing::TestWithParam<uint16_t> {
protected:
    void SetUp() override { FlatTables(wire); }
    bool Moving() { return wire.status("MOTORENB") != 0 && wire.status("MOTMFLG") != 0; }

    platform::ScopedVirtualClock clock;
    Wire wire{GetParam()};
};

// A motor that never stops: the move runs on past its steps, the power cut does not stop it, and
// MOTORENB and MOTMFLG stay set; moving back, the carriage still stops at home.
TEST_P(SimulatedMechanicsFault, MotorNeverStops)
{
    wire.mechanics([](sim::SimMechanics& m) { m.faults().motorNeverStops = true; });
    MoveBy(wire, 100, false);
    EXPECT_EQ(wire.mechanics([](sim::SimMechanics& m) { return m.moveEndsAt(); }), platform::kForever);
    platform::SleepMs(1000);
    EXPECT_TRUE(Moving());
    EXPECT_GT(wire.position(), 100);
    wire.setNow("MTRPWR", 0);
    platform::SleepMs(10);
    EXPECT_TRUE(Moving());

    wire.mechanics([](sim::SimMechanics& m) {
        m.powerOn();  // a power loss stops it; the fault stays
        m.placeCarriage(50);
    });
    EXPECT_FALSE(Moving());
    MoveBy(wire, 10, true);
    platform::SleepMs(10);
    EXPECT_TRUE(Moving());
    EXPECT_EQ(wire.position(), 0);
    EXPECT_EQ(wire.status("HOMESNR"), 1u);
}

// Something blocks the carriage short of home: moving back it stops there, the motor runs its
// steps out, and the home sensor never reports.
TEST_P(SimulatedMechanicsFault, HomeNeverReached)
{
    wire.mechanics([](sim::SimMechanics& m) {
        m.placeCarriage(1000);
        m.faults().homeBlockedAt = 30;
    });
    MoveBy(wire, 5000, true);
    EXPECT_FALSE(Moving());
    EXPECT_EQ(wire.position(), 30);
    EXPECT_EQ(wire.mechanics([](sim::SimMechanics& m) { return m.stepsMoved(); }), 5000u);
    EXPECT_EQ(wire.status("HOMESNR"), 0u);
}

// A stuck sensor reads the same whatever happens: a home sensor stuck on ends every move back at
// once, one stuck off lets the carriage run against the end; a stuck paper-path, cover or jam
// input shows in its bit with the feeder empty.
TEST_P(SimulatedMechanicsFault, SensorStuck)
{
    using sim::SimSwitch;
    auto stick = [&](SimSwitch s, std::optional<bool> value) {
        wire.mechanics([&](sim::SimMechanics& m) { m.faults().stuckSwitch(s) = value; });
    };
    wire.mechanics([](sim::SimMechanics& m) { m.placeCarriage(500); });
    stick(SimSwitch::Home, true);
    EXPECT_EQ(wire.status("HOMESNR"), 1u);
    MoveBy(wire, 100, true);
    EXPECT_EQ(wire.position(), 500);
    EXPECT_EQ(wire.mechanics([](sim::SimMechanics& m) { return m.stepsMoved(); }), 0u);

    stick(SimSwitch::Home, false);
    MoveBy(wire, 700, true);
    EXPECT_EQ(wire.position(), 0);
    EXPECT_EQ(wire.mechanics([](sim::SimMechanics& m) { return m.stepsMoved(); }), 700u);
    EXPECT_EQ(wire.status("HOMESNR"), 0u);
    stick(SimSwitch::Home, std::nullopt);
    EXPECT_EQ(wire.status("HOMESNR"), 1u);

    EXPECT_EQ(wire.read(0x40) & 0x68, 0x60) << "path clear, cover closed, no jam";
    stick(SimSwitch::PaperPath, true);
    stick(SimSwitch::Cover, true);
    stick(SimSwitch::Jam, true);
    EXPECT_EQ(wire.read(0x40) & 0x68, 0x08) << "paper at the sensor, cover open, jam";
    stick(SimSwitch::Document, true);
    EXPECT_TRUE(wire.mechanics([](sim::SimMechanics& m) { return m.documentPresent(); }));
}

INSTANTIATE_TEST_SUITE_P(Generations, SimulatedMechanicsFault, testing::Values(0x400, 0x600), FeederChip);

// The motor clock: MCNTSET + 1 system clocks, or the scan mode's pixel clock, at the system clock
// that USB register 0x10 selects; TGTIME doubles the unit per step.
TEST(SimulatedMotorClock, UnitFollowsClocksAndTimingUnit)
{
    const struct {
        const char* name;
        uint8_t clockCode;  // USB register 0x10; 0 none
        uint32_t scanMode;
        uint32_t motorCount;
        uint32_t timingUnit;
        uint64_t ns;  // for an entry of 1000
    } cases[] = {
        {"PowerOnClockMode0", 0, 0, 0, 0, 400'000},        // 12 clocks at 30 MHz
        {"Mode4At48MHz", 0xB4, 4, 0, 0, 125'000},          // 6 clocks at 48 MHz
        {"Mode7TimingUnit2", 0xA4, 7, 0, 2, 2'133'333},    // 16 clocks x 4 at 30 MHz
        {"MotorCount3At60MHz", 0xC4, 5, 3, 1, 133'333},    // 4 clocks x 2 at 60 MHz
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ScopedVirtualClock clock;
        Wire wire(0x400);
        wire.set("SCANMOD", c.scanMode);
        wire.set("MCNTSET", c.motorCount);
        wire.set("TGTIME", c.timingUnit);
        wire.write();
        if (c.clockCode != 0)
            wire.writeUsbRegister(0x10, c.clockCode);
        EXPECT_EQ(wire.dev->withChip([](sim::SimChip& chip) { return chip.stepPeriodNs(1000); }), c.ns);
    }
}

}  // namespace
