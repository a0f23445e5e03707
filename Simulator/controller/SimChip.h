// The simulated scanner's controller chip: its register file with the registers' side effects
// and status registers, the analog front end reached through controller registers, the USB-side
// registers (clocks), the interrupt events, the memories and the serial flash.
//
// The chip knows nothing of USB requests; the USB shell (SimDevice) decodes them and calls in
// here. What differs between generations it asks its generation record (SimGeneration). Memories:
// - with memory through data ports, the DRAM address (registers 0x2A-0x2B, or 0x29-0x2B with a
//   24-bit address; the write of 0x2B loads it) counts units of kMemoryUnit bytes; transfers
//   through port 0x3C (write) and 0x45 (read) continue from where the last one ended. Where the
//   generation has it, the SRAM (64 KiB, byte address in 0x5B-0x5C, loaded by the write of 0x5C)
//   takes writes through port 0x28.
// - with memory on the bus, transfers carry a byte address on the chip's bus: DRAM from
//   0x10000000, the SPI controller at 0x3000000 (where the flash is reached through it), and bus
//   registers and tables everywhere else (the gamma and motor phase tables at 0x1000000 to
//   0x1000A7F, read back 32 bits at a time through the APB window: address request 0x8B/6, data
//   request 0x8A/5).
// - the firmware requests (0x8B/0x0B address, 0x8B/0x0C and 0x8A/0x0C data) write and read a
//   second chip's memory, and
//   where the flash is reached through the firmware (0x8B/0x0F program, 0x8A/0x0F read, 0x8B/0x11
//   block erase) work the serial flash, waiting for it as its own firmware would.
// While the scan engine runs a capture, image reads drain its FIFO instead of the DRAM: port 0x45
// with data ports, bus reads of kind 8, and reads of kind 0 at 0x10000000 on the bus.
//
// The scan (SimChipScan.cpp): SCAN going to 1 latches the scan registers and the memories the
// image path reads (SimImagePath) and starts a capture of LINCNT lines, each line one line period
// of LPERIOD x 2^TGTIME pixel clocks x (LINESEL + 1) at the system clock; SCAN going to 0 ends it
// and empties the FIFO. With the motor off (MTRPWR 0) the lines start at once and see the scene
// where the carriage stands. With it on they wait for MOVE: the scan's move (scan tables, FASTFED
// 0) accelerates through STEPNO x s steps of table 1 and feeds FEEDL steps at the speed reached;
// the first line starts there, and the motor goes on at that speed while the lines come, so that
// each line sees the scene the carriage passes in its period (steps a line: line period over the
// step period the driver fitted to it). A feeder scan (ADFSEL set when MOVE starts the scan's
// move, the motor driving the feeder) follows the sheet instead of FEEDL: the rollers feed until
// the paper-path sensor sees paper (a sheet past it leaving first, the next picked from the tray),
// then PREFED steps more, and the first line starts there; SCANLEN caps the lines, and once the
// sensor sees the sheet's trailing edge the lines end PSTFED lines later. With no sheet to come
// the move feeds FEEDL steps and stops, and no line comes. Once the LINCNT-th line is in, or SCAN goes to 0, the
// motor decelerates through table 2 (table 1 backwards on GL646) and stops. A MOVE that starts no
// scan move starts the lines where the carriage is. A colour line of a line-rate chip goes out as three planes, each a line of
// its own to LINCNT, SCANCNT and the line period. The sensor's samples come from the optics with
// the lamps as they are, through the front end's offset and gain, or from the test pattern. While
// capture is held back for room in the FIFO the motor is held too, and both go on together, so a
// line's content does not depend on how fast the host reads.
// DRAM, SRAM, bus and the second chip's memory lose their contents at power-on; the flash keeps
// them.
//
// Status registers (SimGeneration::isStatusRegister) are computed when read from the layers below
// (mechanics, lamps, front end, scan engine); a write never changes what they report.
//
// The motor (SimChipMotor.cpp): writing MOVE non-zero with the motor powered (MTRPWR) starts a
// move, unless one runs; clearing MTRPWR stops the motor at once. A move has FMOVNO x s steps of
// acceleration, FEEDL steps at speed and FMOVNO x s steps of deceleration, s being 2^STEPTIM
// (GL843, GL846), 2 (GL841) or 1 (GL646); MTRREV sets it backward; a scan's move counts STEPNO x s
// in place of FMOVNO x s and runs on with the scan (above). Each step moves the carriage by
// 1 / 2^STEPSEL of a full step (1 / 2^FSTPSEL with FASTFED), the step type of the motor's driver. With FASTFED it takes its
// periods from the fast-move tables (acceleration table 4, or 2 on GL646; deceleration from table
// 5 on GL846, else from the same table backwards), without it from the scan tables (table 1;
// deceleration from table 2 from GL841 on). Step i of the acceleration takes entry i, the steps at
// speed the last entry the acceleration reached. The tables are 16-bit entries, least significant
// byte first, where the chip keeps them: in DRAM at the memory map's motor table address (by
// DPIHW) on GL646 and GL841, in SRAM on GL843, on the bus on GL846. An entry counts units of
// 2^TGTIME motor clocks (an entry of 0 counts 65536); a motor clock is MCNTSET + 1 system clocks,
// or the pixel clock when MCNTSET is 0 (always on GL646), at the system clock of USB register 0x10
// (kPowerOnClockMhz where there is none or it holds no valid code).
//
// The lamps: the lamp power (LAMPPWR) feeds the lamp that XPASEL selects. The general-purpose
// pins' data registers read the inputs wired to pins that drive nothing (SimGpio). Where the model
// hangs the motor drivers' enables on pins, the one that a write of the pins leaves enabled alone
// (the flatbed's or the feeder's) takes the motor; with both or neither enabled the motor keeps
// what it drives, and so it does until the pins choose anew. Where a pin switches the home-sensor
// input over to the document sensor, the home sensor's status bit reads that sensor then (clear
// with paper in the tray).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "Clock.h"
#include "SimConfig.h"
#include "analog/SimFrontEnd.h"
#include "analog/SimOptics.h"
#include "controller/SimFields.h"
#include "controller/SimGeneration.h"
#include "controller/SimGpio.h"
#include "controller/SimImagePath.h"
#include "controller/SimMemory.h"
#include "controller/SimScanEngine.h"
#include "controller/SimSerialFlash.h"
#include "controller/SimSpiController.h"
#include "controller/SimStrict.h"
#include "mechanics/SimLamps.h"
#include "mechanics/SimMechanics.h"

namespace sim {

struct SimLineGeometry;

// Where the data of a bulk transaction goes to or comes from, as its header announced it.
struct SimBulkTarget {
    bool busForm = false;   // header with a bus address
    uint8_t target = 0;     // short form: 0x00 memory, 0x11 controller registers
    uint8_t mode = 0;       // short form: mode byte
    uint8_t port = 0;       // short form: the register selected before the header (data port or first register)
    uint32_t address = 0;   // bus form: bus address
    uint16_t kind = 0;      // bus form: 0 read, 1 write, 8 whole-scan read
};

class SimChip {
public:
    static constexpr uint32_t kMemoryUnit = 32;          // bytes per memory address unit (data ports)
    static constexpr uint32_t kBusDram = 0x10000000;     // DRAM on the bus
    static constexpr uint32_t kSramBytes = 0x10000;
    static constexpr size_t kInterruptQueue = 32;        // events kept; later ones are lost
    static constexpr size_t kFirmwarePiece = 64;         // largest data stage of a firmware request
    // The firmware waits this long for a busy flash before it refuses a request.
    static constexpr platform::Micros kFirmwareFlashLimitUs = 2'000'000;
    // The system clock while USB register 0x10 selects none (and always on GL646).
    static constexpr int kPowerOnClockMhz = 30;

    // The layers below that the chip reports on and drives; the composition (SimScanner) owns them.
    SimChip(const SimConfig& config, SimMechanics& mechanics, SimLamps& lamps, SimFrontEnd& frontEnd,
            SimOptics& optics, SimScanEngine& engine);
    ~SimChip();
    SimChip(const SimChip&) = delete;
    SimChip& operator=(const SimChip&) = delete;

    const SimGeneration& generation() const { return m_gen; }

    // Power-on state: every register 0, volatile memories cleared, no events.
    void powerOn();
    // Brings the chip's own parts (the flash) up to the device's present time.
    void advanceTo(platform::Micros now);

    // ---- Controller registers ---------------------------------------------------------------
    // A status register answers what it reports now; any other what was last written.
    uint8_t readRegister(uint8_t r) const;
    // A write to a status register changes nothing.
    void writeRegister(uint8_t r, uint8_t value);
    // Sets a register without its side effects; for a status register, the value it reports
    // from then on until power-on, except the front-end readback, which always shows the front
    // end (test set-up).
    void pokeRegister(uint8_t r, uint8_t value);

    // The register chosen by a one-byte select request, for the following value request or bulk
    // transfer.
    uint8_t selectedRegister() const { return m_selected; }
    void selectRegister(uint8_t r) { m_selected = r; }

    // ---- USB-side registers and clocks ---------------------------------------------------------
    uint8_t usbRegister(uint8_t r) const { return m_usbRegs[r]; }
    void writeUsbRegister(uint8_t r, uint8_t value) { m_usbRegs[r] = value; }
    // The clocks (MHz) that USB registers 0x10 (system) and 0x13 (AHB) select; 0 where the
    // generation has no such clock or while they hold no valid setting.
    int systemClockMhz() const;
    int ahbClockMhz() const;

    // ---- Interrupt events ---------------------------------------------------------------------
    // Queues an event (0 is not an event); the status request takes the oldest, 0 when none.
    void raiseInterrupt(uint8_t code);
    uint8_t takeInterrupt();
    size_t pendingInterrupts() const { return m_interrupts.size(); }

    SimFrontEnd& frontEnd() { return m_frontEnd; }
    const SimFrontEnd& frontEnd() const { return m_frontEnd; }
    SimGpio& gpio() { return m_gpio; }
    const SimGpio& gpio() const { return m_gpio; }
    SimScanEngine& engine() { return m_engine; }
    // The image path's replay mode (off until a benchmark switches it on).
    SimLineReplay& lineReplay() { return m_replay; }

    // ---- Memories -----------------------------------------------------------------------------
    SimMemory& dram() { return m_dram; }
    SimMemory& sram() { return m_sram; }
    SimMemory& bus() { return m_bus; }
    SimMemory& secondChipMemory() { return m_second; }
    SimSerialFlash& flash() { return m_flash; }
    SimSpiController& spi() { return m_spi; }
    // Byte address in DRAM where the next port transfer continues (memory through data ports).
    uint64_t memoryPointer() const { return m_memoryPointer; }
    // Reads or writes the chip's bus as bus-form transfers do (DRAM, SPI controller, the rest).
    void busRead(uint32_t address, uint8_t* out, size_t length);
    void busWrite(uint32_t address, const uint8_t* data, size_t length);

    // ---- Bulk data ------------------------------------------------------------------------------
    // Data of a bulk transaction; offset counts the transaction's bytes moved before these.
    void acceptBulkData(const SimBulkTarget& target, uint64_t offset, const uint8_t* data, size_t length);
    // How many of the wanted bytes can be sent now (fewer only while the scan engine captures).
    size_t bulkDataReady(const SimBulkTarget& target, size_t wanted) const;
    // The device time at which `wanted` bytes can be sent (kForever: never); only image reads
    // ever wait, the rest answers 0.
    platform::Micros bulkDataReadyAt(const SimBulkTarget& target, size_t wanted) const;
    void produceBulkData(const SimBulkTarget& target, uint64_t offset, uint8_t* out, size_t length);

    // ---- Firmware requests (commands 0x8B and 0x8A; false: the device stalls) ------------------
    bool firmwareWrite(uint16_t index, const uint8_t* data, size_t length);
    bool firmwareRead(uint16_t index, uint8_t* out, size_t length);

    // ---- Device time --------------------------------------------------------------------------
    // Time the chip's own work took beyond the USB transfer (flash waits, SPI transfers); the USB
    // shell spends it with the request that caused it.
    void addCost(platform::Micros cost) { m_cost += cost; }
    platform::Micros takeCost();

    // ---- Scan (SimChipScan.cpp) ---------------------------------------------------------------
    // True from SCAN going to 1 until it goes to 0 (or power-on).
    bool scanning() const { return m_scanning; }
    // Nanoseconds of one line period at the registers and clocks now.
    uint64_t linePeriodNs() const;
    // Microseconds each colour row's charge gathers in a line, red, green, blue, at the registers
    // and clocks now: a contact sensor's light source is on for EXPR, EXPG, EXPB of each colour's
    // line; a CCD gathers over the whole line period (TGMODE 0) or, with its electronic shutter,
    // over the part of the period after EXPR, EXPG, EXPB.
    std::array<double, 3> exposureUs() const;
    // The host cancels a bulk transaction: the FIFO is emptied, capture goes on.
    void cancelImage();
    // A bulk header announced a transaction of length bytes: an image read is checked against
    // the lines of the scan.
    void bulkAnnounced(const SimBulkTarget& target, uint64_t length);
    // What a real chip would not have accepted (SimStrict.h).
    SimStrictRecord& strict() { return m_strict; }

    // ---- Motor (SimChipMotor.cpp) -------------------------------------------------------------
    // The move that MOVE would start now, from the registers and the motor tables.
    SimMotorMove motorMove() const;
    // Nanoseconds of a motor table entry at the present clocks and timing unit.
    uint64_t stepPeriodNs(uint16_t entry) const;

private:
    // The fields the motor control reads; null where the generation has none.
    struct MotorFields {
        const SimField* move = nullptr;
        const SimField* motorPower = nullptr;
        const SimField* reverse = nullptr;
        const SimField* fastFeed = nullptr;
        const SimField* feedLength = nullptr;
        const SimField* fastMoveSteps = nullptr;
        const SimField* stepTime = nullptr;
        const SimField* timingUnit = nullptr;
        const SimField* motorCount = nullptr;
        const SimField* scanMode = nullptr;
        const SimField* fastMode = nullptr;
        const SimField* baseSelect = nullptr;
        const SimField* dpiHw = nullptr;
        const SimField* scanSteps = nullptr;     // STEPNO: acceleration of a scan's move
        const SimField* scanDecel = nullptr;     // FSHDEC: deceleration steps of a scan's move
        const SimField* stepType = nullptr;      // STEPSEL: step type of the scan tables
        const SimField* fastStepType = nullptr;  // FSTPSEL: step type of the fast-move tables
        const SimField* feederSelect = nullptr;  // ADFSEL: the scan's move is a feeder scan
        const SimField* prefeed = nullptr;       // PREFED
        const SimField* postfeed = nullptr;      // PSTFED
        const SimField* scanLength = nullptr;    // SCANLEN
    };
    static MotorFields FindMotorFields(SimChipFamily family);
    uint32_t Field(const SimField* f) const { return f ? f->read(m_regs) : 0; }
    // A register write reaching the motor: MOVE starts, MTRPWR cleared stops.
    void MotorRegisterWritten(uint8_t r);
    // Entry i of motor table k (from 1), as the chip reads it.
    uint16_t MotorEntry(int k, uint64_t i) const;
    int MotorClocks() const;
    // System clocks per pixel of the scan mode the registers select.
    int PixelClocks() const;

    // A write of the pins: the motor drives what the enabled motor driver moves.
    void MotorSelectionWritten();

    // A register write reaching the scan: SCAN going to 1 starts it, to 0 ends it.
    void ScanRegisterWritten(uint8_t r);
    void StartScan();
    // Notes in the strict record what a real chip would not accept of the scan registers.
    void CheckScanRegisters(const SimLineGeometry& geometry);
    void StopScan();
    // Brings the motor and capture up to `now` line by line, so that each line sees the
    // carriage where it is when the line is complete; holds the motor where capture is held back.
    void AdvanceScan(platform::Micros now);
    // Lets the motor go on once capture goes on.
    void ReleaseMotion();
    // A capture waiting for the scan's move starts with its first line at `at`.
    void BeginCapture(platform::Micros at);
    // The scan's move decelerates: its lines are in, or the scan ended.
    void FinishScanRun();
    // A feeder scan's move: fed to the sheet's leading edge and on by the pre-feed before the
    // first line; false when no sheet would come (the move feeds the feed length and stops, and
    // no line comes).
    bool PlanFeederScan(SimMotorMove& move);
    // A feeder scan ends its lines the post-feed after the paper-path sensor saw the trailing edge.
    void CheckSheetEnd();
    class ScanLines;

    uint8_t StatusValue(uint8_t r) const;
    bool Signal(SimSignal signal) const;
    void LoadMemoryPointer();
    bool ImageRead(const SimBulkTarget& target) const;
    // True for a bus address of the SPI controller, where the generation has one.
    bool SpiControllerAt(uint32_t address) const;
    // Waits out a busy flash as the firmware does; false when it stays busy past the limit.
    bool FirmwareFlashReady();
    bool FirmwareFlashProgram(const uint8_t* data, size_t length);
    bool FirmwareFlashErase(uint32_t address);

    const SimGeneration& m_gen;
    const MotorFields m_motorFields;
    const SimMotorTableMap m_motorTables;
    // The lamp control: LAMPPWR feeds the lamp that XPASEL selects.
    const SimField* m_lampPower;
    const SimField* m_lampSelect;
    bool m_hasSecondChip;
    SimMechanics& m_mechanics;
    SimLamps& m_lamps;
    SimFrontEnd& m_frontEnd;
    SimOptics& m_optics;
    SimScanEngine& m_engine;
    SimGpio m_gpio;
    std::optional<SimDrive> m_motorSelection;  // what the pins chose last, none until they choose
    const SimField* m_scanField;
    bool m_scanning = false;
    std::unique_ptr<ScanLines> m_scan;  // the lines of the scan running
    bool m_captureWaits = false;       // capture waits for MOVE (the motor is powered)
    platform::Micros m_captureBeginsAt = platform::kForever;  // when the first line starts
    bool m_scanRun = false;            // the motor runs on with the scan's lines
    bool m_feederScan = false;         // the scan's lines follow the sheet (until its end is seen)
    // SCANCNT stops at the lines the sheet gave once its end is seen; the post-feed's lines that
    // follow are not counted.
    std::optional<uint64_t> m_sheetLines;
    SimLineReplay m_replay;
    SimStrictRecord m_strict;
    std::array<uint8_t, 256> m_regs{};
    std::array<std::optional<uint8_t>, 256> m_statusPokes;  // status values set by a test
    std::array<uint8_t, 256> m_usbRegs{};
    uint8_t m_selected = 0;
    std::deque<uint8_t> m_interrupts;
    uint8_t m_pendingPairRegister = 0;  // first byte of a {register, value} pair split between transfers

    SimMemory m_dram;
    SimMemory m_sram;
    SimMemory m_bus;
    SimMemory m_second;
    SimSerialFlash m_flash;
    SimSpiController m_spi;
    uint64_t m_memoryPointer = 0;   // byte address in DRAM
    uint32_t m_sramPointer = 0;     // byte address in SRAM
    uint32_t m_firmwareAddress = 0;  // set by 0x8B/0x0B, advanced by the data requests
    uint32_t m_apbAddress = 0;       // set by 0x8B/6
    platform::Micros m_cost = 0;
};

}  // namespace sim
