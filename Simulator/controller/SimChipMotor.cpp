// The chip's motor control: the moves that MOVE starts, their periods from the motor tables.
#include "controller/SimChip.h"

#include <algorithm>

namespace sim {

namespace {

// Motor tables, counted from 1.
constexpr int kScanTable = 1;
constexpr int kScanDecelTable = 2;
constexpr int kFastTable = 4;
constexpr int kFastDecelTable = 5;
constexpr int kGL646FastTable = 2;

constexpr uint32_t kEntryOfZero = 0x10000;  // a period counter loaded with 0 runs through 65536

// Pixel clock in system clocks per scan mode (SCANMOD) from GL841 on; modes 2 and 3 clock the
// sensor as mode 0 does.
constexpr int kPixelClocks[8] = {12, 12, 12, 12, 6, 15, 18, 16};

}  // namespace

SimChip::MotorFields SimChip::FindMotorFields(SimChipFamily family)
{
    auto f = [family](const char* name) { return SimFindField(family, name); };
    MotorFields m;
    m.move = f("MOVE");
    m.motorPower = f("MTRPWR");
    m.reverse = f("MTRREV");
    m.fastFeed = f("FASTFED");
    m.feedLength = f("FEEDL");
    m.fastMoveSteps = f("FMOVNO");
    m.stepTime = f("STEPTIM");
    m.timingUnit = f("TGTIME");
    m.motorCount = f("MCNTSET");
    m.scanMode = f("SCANMOD");
    m.fastMode = f("FASTMOD");
    m.baseSelect = f("BASESEL");
    m.dpiHw = f("DPIHW");
    m.scanSteps = f("STEPNO");
    m.scanDecel = f("FSHDEC");
    m.stepType = f("STEPSEL");
    m.fastStepType = f("FSTPSEL");
    m.feederSelect = f("ADFSEL");
    m.prefeed = f("PREFED");
    m.postfeed = f("PSTFED");
    m.scanLength = f("SCANLEN");
    return m;
}

void SimChip::MotorRegisterWritten(uint8_t r)
{
    const MotorFields& f = m_motorFields;
    if (f.motorPower && f.motorPower->covers(r) && Field(f.motorPower) == 0) {
        m_mechanics.cutPower();
        return;
    }
    if (!f.move || !f.move->covers(r) || Field(f.move) == 0)
        return;
    SimMotorMove move = motorMove();
    const bool powered = Field(f.motorPower) != 0;
    const bool feeder = powered && move.runsOn && !m_mechanics.motorMoving() && Field(f.feederSelect) != 0 &&
                        m_mechanics.drive() == SimDrive::Feeder;
    const bool sheet = feeder && PlanFeederScan(move);
    if (powered && m_mechanics.startMove(move) && move.runsOn) {
        // The scan's lines start where the feed ends, and the motor goes on with them.
        m_scanRun = true;
        m_feederScan = sheet;
        if (m_captureWaits)
            BeginCapture(m_mechanics.stepDueAt(move.accelNs.size() + move.constantSteps));
    }
    if (m_captureWaits && !feeder)
        BeginCapture(m_mechanics.now());  // no scan move: the lines come with the carriage where it is
}

bool SimChip::PlanFeederScan(SimMotorMove& move)
{
    const MotorFields& f = m_motorFields;
    const uint64_t accel = move.accelNs.size();
    const std::optional<uint64_t> toPaper = m_mechanics.stepsToPaper(move.stepShift);
    if (!toPaper) {
        move.runsOn = false;  // no sheet comes: the motor feeds the feed length and stops
        return false;
    }
    move.constantSteps = std::max(*toPaper + Field(f.prefeed), accel) - accel;
    if (const uint32_t longest = Field(f.scanLength); longest != 0 && m_scan)
        m_engine.limitLines(longest);
    return true;
}

int SimChip::PixelClocks() const
{
    const MotorFields& f = m_motorFields;
    if (m_gen.family == SimChipFamily::GL646) {
        const int base = static_cast<int>(Field(f.baseSelect));
        return Field(f.fastMode) != 0 ? 3 * base + 9 : 24 / (base + 1);
    }
    return kPixelClocks[Field(f.scanMode) & 7];
}

int SimChip::MotorClocks() const
{
    if (m_gen.family != SimChipFamily::GL646)
        if (const uint32_t count = Field(m_motorFields.motorCount); count != 0)
            return static_cast<int>(count) + 1;
    return PixelClocks();
}

uint64_t SimChip::stepPeriodNs(uint16_t entry) const
{
    const uint64_t units = (entry == 0 ? kEntryOfZero : entry) << Field(m_motorFields.timingUnit);
    const int clock = systemClockMhz();
    const uint64_t mhz = static_cast<uint64_t>(clock > 0 ? clock : kPowerOnClockMhz);
    return units * static_cast<uint64_t>(MotorClocks()) * 1000 / mhz;
}

uint16_t SimChip::MotorEntry(int k, uint64_t i) const
{
    uint8_t bytes[2] = {};
    const uint64_t table = static_cast<uint64_t>(k - 1);
    switch (m_gen.family) {
    case SimChipFamily::GL646:
    case SimChipFamily::GL841: {
        const uint32_t row = std::min<uint32_t>(Field(m_motorFields.dpiHw), 2);
        const uint64_t unit = m_motorTables.portBase[row] + table * m_motorTables.portStride;
        m_dram.read(unit * kMemoryUnit + 2 * i, bytes, 2);
        break;
    }
    case SimChipFamily::GL843:
        m_sram.read(m_motorTables.sramBase + table * m_motorTables.sramStride + 2 * i, bytes, 2);
        break;
    case SimChipFamily::GL846: {
        const uint64_t address = m_motorTables.busBase + table * m_motorTables.busStride + 2 * i;
        if (address >= kBusDram)
            m_dram.read(address - kBusDram, bytes, 2);
        else
            m_bus.read(address, bytes, 2);
        break;
    }
    }
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

SimMotorMove SimChip::motorMove() const
{
    const MotorFields& f = m_motorFields;
    uint64_t perEntry = 1;  // steps of acceleration per FMOVNO
    switch (m_gen.family) {
    case SimChipFamily::GL646: perEntry = 1; break;
    case SimChipFamily::GL841: perEntry = 2; break;
    case SimChipFamily::GL843:
    case SimChipFamily::GL846: perEntry = uint64_t{1} << Field(f.stepTime); break;
    }
    const bool fast = Field(f.fastFeed) != 0;
    // With a scan running the scan tables' move feeds to the first line and goes on with the lines.
    const bool scan = !fast && m_scanning;
    const bool gl646 = m_gen.family == SimChipFamily::GL646;
    const int accelTable = !fast ? kScanTable : gl646 ? kGL646FastTable : kFastTable;
    int decelTable = accelTable;
    if (fast && m_gen.family == SimChipFamily::GL846)
        decelTable = kFastDecelTable;
    else if (!fast && !gl646)
        decelTable = kScanDecelTable;

    SimMotorMove move;
    move.backward = Field(f.reverse) != 0;
    move.stepShift = Field(fast ? f.fastStepType : f.stepType);
    move.runsOn = scan;
    const uint64_t accel = Field(scan ? f.scanSteps : f.fastMoveSteps) * perEntry;
    // A move slows down as it sped up, except a scan's (from GL841 on): after its lines it stops
    // in the FSHDEC steps of the deceleration table, whatever its acceleration was, so that a
    // scan travels STEPNO + FEEDL + FSHDEC steps besides its lines' own.
    const uint64_t decel = scan && f.scanDecel ? Field(f.scanDecel) : accel;
    move.accelNs.reserve(accel);
    move.decelNs.reserve(decel);
    for (uint64_t i = 0; i < accel; ++i)
        move.accelNs.push_back(stepPeriodNs(MotorEntry(accelTable, i)));
    for (uint64_t i = decel; i > 0; --i)
        move.decelNs.push_back(stepPeriodNs(MotorEntry(decelTable, i - 1)));
    move.constantSteps = Field(f.feedLength);
    move.constantNs = stepPeriodNs(MotorEntry(accelTable, accel > 0 ? accel - 1 : 0));
    return move;
}

}  // namespace sim
