/*
 * Emulates the scanner's controller chip as the host sees it: registers, memories, bulk data ports
 * and firmware requests. A register write is stored first and then acts on GPIO, motor choice,
 * lamps, front end, memory pointers and scan, while status registers are worked out at read time
 * from the mechanics, lamps, front end and scan engine. Bulk transfers go to registers, a memory
 * or the flash controller, and image reads drain the scan engine while it is active. Flash work
 * never sleeps: its time is added to a cost that the caller collects with takeCost, while
 * advanceTo moves the flash, the GPIO and the scan to the given time.
 */
#include "controller/SimChip.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "SimBytes.h"
#include "controller/SimChipScan.h"

namespace sim {

using platform::Micros;

namespace {

// Controller registers that reach the analog front end.
constexpr uint8_t kAfeReadAddress = 0x50;
constexpr uint8_t kAfeReadHigh = 0x46;
constexpr uint8_t kAfeReadLow = 0x47;
constexpr uint8_t kAfeWriteAddress = 0x51;
constexpr uint8_t kAfeWriteHigh = 0x3A;
constexpr uint8_t kAfeWriteLow = 0x3B;

// Memory address registers and data ports.
constexpr uint8_t kMemoryAddressTop = 0x29;  // bits 16-23 of a 24-bit address
constexpr uint8_t kMemoryAddressHigh = 0x2A;
constexpr uint8_t kMemoryAddressLow = 0x2B;  // its write loads the address
constexpr uint8_t kSramAddressHigh = 0x5B;
constexpr uint8_t kSramAddressLow = 0x5C;   // its write loads the address
constexpr uint8_t kPortReadData = 0x45;
constexpr uint8_t kPortWriteData = 0x3C;
constexpr uint8_t kPortSramData = 0x28;

// Targets of a bulk transfer that is not in bus form. Register writes carry register and value
// pairs; memory transfers go through one of the data ports above.
constexpr uint8_t kTargetRegisters = 0x11;
constexpr uint8_t kTargetMemory = 0x00;

// USB-side clock registers.
constexpr uint8_t kUsbSystemClock = 0x10;
constexpr uint8_t kUsbAhbClock = 0x13;

// Firmware request sub-codes.
constexpr uint16_t kFwApbData = 0x05;
constexpr uint16_t kFwApbAddress = 0x06;
constexpr uint16_t kFwAddress = 0x0B;
constexpr uint16_t kFwSecondChipData = 0x0C;
constexpr uint16_t kFwFlashData = 0x0F;
constexpr uint16_t kFwFlashErase = 0x11;

// A bus read of this kind counts as an image read whatever address it names; see ImageRead.
constexpr uint16_t kBusKindWholeScan = 8;

// Status registers that count: VALIDWORD from 0x42 and the line counter, most significant byte at
// the lowest register.
constexpr uint8_t kValidWordFirst = 0x42;
constexpr uint8_t kScanCountFirst = 0x4B;
constexpr uint8_t kScanCountLast = 0x4D;

// Register 0x06 bit 4: the power bit that the host sets; a power loss clears it.
constexpr uint8_t kPowerRegister = 0x06;
constexpr uint8_t kPowerBit = 0x10;

// Picks one byte, 0 being the least significant: ByteOf(0x012345, 1) is 0x23.
uint8_t ByteOf(uint64_t value, int fromLowest) { return static_cast<uint8_t>(value >> (8 * fromLowest)); }

}  // namespace

// Several members are built from m_gen.family, and m_spi from m_flash. C++ initialises members in
// the order the class declares them, so m_gen and m_flash must stay declared ahead of their users.
SimChip::SimChip(const SimConfig& config, SimMechanics& mechanics, SimLamps& lamps, SimFrontEnd& frontEnd,
                 SimOptics& optics, SimScanEngine& engine)
    : m_gen(SimGeneration::ForRelease(config.release)),
      m_motorFields(FindMotorFields(m_gen.family)),
      m_motorTables(SimMotorTables(m_gen.family)),
      m_lampPower(SimFindField(m_gen.family, "LAMPPWR")),
      m_lampSelect(SimFindField(m_gen.family, "XPASEL")),
      m_hasSecondChip(config.secondChip),
      m_mechanics(mechanics),
      m_lamps(lamps),
      m_frontEnd(frontEnd),
      m_optics(optics),
      m_engine(engine),
      m_gpio(m_gen.gpioBanks, config.gpio),
      m_scanField(SimFindField(m_gen.family, "SCAN")),
      m_dram(config.dramBytes, 0),
      m_sram(kSramBytes, 0),
      m_bus(1ull << 32, 0),
      m_second(1ull << 32, 0),
      m_flash(config.flashBytes, SimSerialFlash::Timing{config.flashProgramUs, config.flashEraseUs}),
      m_spi(m_flash)
{
}

void SimChip::powerOn()
{
    // The scan stops first, while the registers still hold the values it ran with.
    StopScan();
    m_sheetLines.reset();
    // Zeroing the registers also clears the power bit, which is how the host can tell that power
    // was lost.
    m_regs.fill(0);
    m_gpio.powerOn();
    m_motorSelection.reset();
    // Status registers go back to reporting live state instead of poked values.
    m_statusPokes.fill(std::nullopt);
    m_usbRegs.fill(0);
    m_selected = 0;
    m_interrupts.clear();
    m_pendingPairRegister = 0;
    m_dram.clear();
    m_sram.clear();
    m_bus.clear();
    m_second.clear();
    m_flash.powerOn();
    m_spi.powerOn();
    m_memoryPointer = 0;
    m_sramPointer = 0;
    m_firmwareAddress = 0;
    m_apbAddress = 0;
    m_cost = 0;
}

void SimChip::advanceTo(Micros now)
{
    // The flash and the GPIO reach the new time before the scan is moved on.
    m_flash.advanceTo(now);
    m_gpio.advanceTo(now);
    AdvanceScan(now);
}

// ---------------------------------------------------------------------------------------------
// Registers

uint8_t SimChip::readRegister(uint8_t r) const
{
    // Ordinary registers read back what was last stored, except GPIO data registers, whose value
    // the GPIO model works out from the registers and its own state.
    if (!m_gen.isStatusRegister(r))
        return m_gpio.isData(r) ? m_gpio.read(r, m_regs) : m_regs[r];
    // A poked value hides the live one, even when that value is 0, since the optional tells
    // whether a poke was made.
    return m_statusPokes[r] ? *m_statusPokes[r] : StatusValue(r);
}

void SimChip::pokeRegister(uint8_t r, uint8_t value)
{
    // Stores the value without the effects of writeRegister: no lamp, motor, pointer or scan
    // reacts. For a status register the value becomes an override on reads.
    if (!m_gen.isStatusRegister(r))
        m_regs[r] = value;
    else if (r != kAfeReadHigh && r != kAfeReadLow)  // the readback always shows the front end
        m_statusPokes[r] = value;
}

void SimChip::writeRegister(uint8_t r, uint8_t value)
{
    // Status registers are read-only for the host, so a write to one changes nothing and triggers
    // nothing.
    if (m_gen.isStatusRegister(r))
        return;
    // Stored before any of the effects below, because they read their fields and address bytes
    // back from m_regs.
    m_regs[r] = value;
    // Enable bits count as well as data bits, as either may change which motor output is active.
    if (m_gpio.isData(r) || m_gpio.isEnable(r)) {
        m_gpio.update(m_regs);
        MotorSelectionWritten();
    }
    // A write to either field's registers passes on both fields together, so the lamp choice and
    // its power reach the lamps as one state, even if the value written is unchanged.
    if ((m_lampPower && m_lampPower->covers(r)) || (m_lampSelect && m_lampSelect->covers(r)))
        m_lamps.control(Field(m_lampSelect) != 0 ? SimLamp::Transparency : SimLamp::Reflective,
                        Field(m_lampPower) != 0);
    switch (r) {
    case kAfeWriteLow:  // completes a front-end write
        // The low byte triggers the transfer, so the address and the high byte must be written
        // before it. High 0x12 followed by low 0x34 sends 0x1234.
        m_frontEnd.write(m_regs[kAfeWriteAddress], static_cast<uint16_t>((m_regs[kAfeWriteHigh] << 8) | value));
        break;
    case kMemoryAddressLow:
        LoadMemoryPointer();
        break;
    case kSramAddressLow:
        if (m_gen.sram)
            m_sramPointer = static_cast<uint32_t>(m_regs[kSramAddressHigh] << 8 | value);
        break;
    default:
        break;
    }
    // These two see each accepted write, after the register and the simple effects above are up to
    // date.
    MotorRegisterWritten(r);
    ScanRegisterWritten(r);
}

void SimChip::MotorSelectionWritten()
{
    const bool flatbed = m_gpio.active(SimGpioOutput::FlatbedMotor).value_or(false);
    const bool feeder = m_gpio.active(SimGpioOutput::FeederMotor).value_or(false);
    // Both outputs active, or neither, names no single drive. The selection is forgotten but the
    // mechanics are not told, so the next clear choice calls setDrive again even if it is the same
    // drive.
    if (flatbed == feeder) {
        m_motorSelection.reset();
        return;
    }
    const SimDrive drive = feeder ? SimDrive::Feeder : SimDrive::Carriage;
    // Other GPIO writes that leave the choice as it was do not repeat the call to the mechanics.
    if (m_motorSelection != drive) {
        m_motorSelection = drive;
        m_mechanics.setDrive(drive);
    }
}

// What a status register reports now. The front-end value chosen by register 0x50 appears in
// 0x46 and 0x47: as a 16-bit value (0x46 high), or with a split readback bit 7 and up in 0x46 and
// the low byte in 0x47.
uint8_t SimChip::StatusValue(uint8_t r) const
{
    if (r == kAfeReadHigh || r == kAfeReadLow) {
        const uint16_t value = m_frontEnd.read(m_regs[kAfeReadAddress]);
        if (r == kAfeReadLow)
            return static_cast<uint8_t>(value);
        // With a split readback bit 7 shows up in both registers: 0x0181 gives 0x03 in 0x46 and
        // 0x81 in 0x47. Without it 0x46 holds 0x01.
        return static_cast<uint8_t>(value >> (m_gen.splitReadback ? 7 : 8));
    }
    // The engine counts bytes, so an odd last byte is not reported. With the last register at
    // 0x44, 0x2468 bytes are 0x1234 words and read as 0x00, 0x12, 0x34.
    if (r >= kValidWordFirst && r <= m_gen.validWordLast)  // the FIFO's data in 16-bit words
        return ByteOf(m_engine.available() / 2, m_gen.validWordLast - r);
    // A sheet line count, when set, takes the place of the engine's own. 300 lines (0x00012C) read
    // as 0x00, 0x01, 0x2C from 0x4B to 0x4D.
    if (r >= kScanCountFirst && r <= kScanCountLast)
        return ByteOf(m_sheetLines.value_or(m_engine.linesCaptured()), kScanCountLast - r);
    // The remaining status registers are put together from the generation's bit table; bits that
    // the table does not list read 0.
    uint8_t value = 0;
    for (const SimStatusBit& b : m_gen.statusBits)
        if (b.reg == r && Signal(b.signal))
            value |= static_cast<uint8_t>(1u << b.bit);
    return value;
}

bool SimChip::Signal(SimSignal signal) const
{
    // Some signals are the inverse of the state they ask for: the buffer bit is set when nothing
    // is waiting, the cover bit when it is closed and the paper path bit when no paper is at the
    // sensor.
    switch (signal) {
    case SimSignal::PowerBit: return (m_regs[kPowerRegister] & kPowerBit) != 0;
    case SimSignal::BufferEmpty: return m_engine.available() == 0;
    case SimSignal::HomeSensor:
        // Switched over, the input carries the document sensor, which pulls it low with paper.
        if (m_gpio.active(SimGpioOutput::DocumentOnHome).value_or(false))
            return !m_mechanics.documentPresent();
        return m_mechanics.atHome();
    case SimSignal::LampOn: return m_lamps.lit();
    case SimSignal::MotorMoving: return m_mechanics.motorMoving();
    case SimSignal::MotorEnabled: return m_mechanics.motorEnabled();
    case SimSignal::DataEnabled: return m_engine.capturing();
    case SimSignal::DocumentJam: return m_mechanics.documentJam();
    case SimSignal::CoverClosed: return !m_mechanics.coverOpen();
    case SimSignal::PaperPathClear: return !m_mechanics.paperAtSensor();
    }
    return false;
}

void SimChip::LoadMemoryPointer()
{
    // The pointer is left alone here, so writes to these registers only change their stored
    // values.
    if (m_gen.memory == SimMemoryAccess::Bus)
        return;  // bus transfers carry their address
    // The registers count in units of kMemoryUnit bytes while the pointer counts bytes. Only the
    // write to the low register gets here, so the higher address bytes must be set first.
    uint64_t address = static_cast<uint64_t>(m_regs[kMemoryAddressHigh]) << 8 | m_regs[kMemoryAddressLow];
    if (m_gen.memory == SimMemoryAccess::Ports24)
        address |= static_cast<uint64_t>(m_regs[kMemoryAddressTop]) << 16;
    // An address beyond the memory wraps round to its start.
    m_memoryPointer = address * kMemoryUnit % m_dram.size();
}

// ---------------------------------------------------------------------------------------------
// Clocks and interrupts

int SimChip::systemClockMhz() const { return SimClockMhz(m_gen.systemClock, m_usbRegs[kUsbSystemClock]); }

int SimChip::ahbClockMhz() const
{
    // 0 means that this generation has no such clock.
    return m_gen.ahbClock ? SimClockMhz(SimClockCodes::Bus, m_usbRegs[kUsbAhbClock]) : 0;
}

void SimChip::raiseInterrupt(uint8_t code)
{
    // Code 0 is refused because takeInterrupt returns 0 for an empty queue. When the queue is full
    // the new code is lost and the older ones stay.
    if (code != 0 && m_interrupts.size() < kInterruptQueue)
        m_interrupts.push_back(code);
}

uint8_t SimChip::takeInterrupt()
{
    if (m_interrupts.empty())
        return 0;
    const uint8_t code = m_interrupts.front();
    m_interrupts.pop_front();
    return code;
}

Micros SimChip::takeCost()
{
    // Taking the cost also resets it, so each amount is charged once; a second call in a row must
    // not be used to look at it again.
    const Micros cost = m_cost + m_spi.takeCost();
    m_cost = 0;
    return cost;
}

// ---------------------------------------------------------------------------------------------
// Memories and bulk data

bool SimChip::SpiControllerAt(uint32_t address) const
{
    return m_gen.flash == SimFlashPath::SpiController && SimSpiController::Contains(address);
}

void SimChip::busWrite(uint32_t address, const uint8_t* data, size_t length)
{
    // The start address alone picks the destination and the transfer is not split between them.
    // The DRAM test compares before it subtracts, since the unsigned difference would wrap for
    // lower addresses.
    if (SpiControllerAt(address)) {
        m_spi.write(address, 0, data, length);
    } else if (address >= kBusDram && address - kBusDram < m_dram.size()) {
        m_dram.write(address - kBusDram, data, length);
    } else {
        m_bus.write(address, data, length);
    }
}

void SimChip::busRead(uint32_t address, uint8_t* out, size_t length)
{
    // The same address map as busWrite, so that data is read back from where it was written.
    if (SpiControllerAt(address)) {
        m_spi.read(address, 0, out, length);
    } else if (address >= kBusDram && address - kBusDram < m_dram.size()) {
        m_dram.read(address - kBusDram, out, length);
    } else {
        m_bus.read(address, out, length);
    }
}

bool SimChip::ImageRead(const SimBulkTarget& target) const
{
    // Without an active scan the same targets are plain memory reads.
    if (!m_engine.active())
        return false;
    if (!target.busForm)
        return target.target == kTargetMemory && target.port == kPortReadData;
    // With kind 0 only a read at exactly the DRAM's base address is image data; any other address
    // reads the bus.
    return target.kind == kBusKindWholeScan || (target.kind == 0 && target.address == kBusDram);
}

void SimChip::acceptBulkData(const SimBulkTarget& target, uint64_t offset, const uint8_t* data, size_t length)
{
    if (target.busForm) {
        if (SpiControllerAt(target.address))
            m_spi.write(target.address, offset, data, length);  // the data port keeps its place
        else
            busWrite(static_cast<uint32_t>(target.address + offset), data, length);
        return;
    }
    if (target.target == kTargetRegisters) {
        // Pairs are told apart by their place in the whole transfer, not in this piece. If a piece
        // ends after a register number, the number waits in m_pendingPairRegister and the next
        // piece, starting at an odd offset, brings its value.
        for (size_t i = 0; i < length; ++i) {
            if ((offset + i) % 2 == 0)
                m_pendingPairRegister = data[i];
            else
                writeRegister(m_pendingPairRegister, data[i]);
        }
        return;
    }
    if (target.target != kTargetMemory)
        return;
    if (target.port == kPortWriteData) {
        m_dram.write(m_memoryPointer, data, length);
        // The pointer itself moves on, which is why offset is not used here: the next piece, or
        // the next transfer, continues where this one ended.
        m_memoryPointer = (m_memoryPointer + length) % m_dram.size();
    } else if (target.port == kPortSramData && m_gen.sram) {
        m_sram.write(m_sramPointer, data, length);
        m_sramPointer = static_cast<uint32_t>((m_sramPointer + length) % kSramBytes);
    }
    // any other port takes the data and drops it
}

size_t SimChip::bulkDataReady(const SimBulkTarget& target, size_t wanted) const
{
    // Only image data can run short; every other read can be served in full at once.
    if (!ImageRead(target))
        return wanted;
    return std::min(wanted, m_engine.available());
}

Micros SimChip::bulkDataReadyAt(const SimBulkTarget& target, size_t wanted) const
{
    return ImageRead(target) ? m_engine.readyAt(wanted) : 0;
}

void SimChip::produceBulkData(const SimBulkTarget& target, uint64_t offset, uint8_t* out, size_t length)
{
    if (ImageRead(target)) {
        // The host gets the length it asked for: if the engine holds less, the rest is filled with
        // zeros.
        const size_t n = std::min(length, m_engine.available());
        m_engine.read(out, n);
        std::memset(out + n, 0, length - n);
        // Comes after the read, when the engine has already handed over its bytes.
        ReleaseMotion();
        return;
    }
    if (target.busForm) {
        if (SpiControllerAt(target.address))
            m_spi.read(target.address, offset, out, length);
        else
            busRead(static_cast<uint32_t>(target.address + offset), out, length);
        return;
    }
    if (target.target == kTargetRegisters) {
        // Two bytes per register from the selected one on: its value, then 0.
        for (size_t i = 0; i < length; ++i) {
            // From port 0x40, offset 4 gives the value of register 0x42 and offset 5 gives 0. Each
            // value is read when its byte is produced, so status registers show the state of that
            // moment.
            const uint64_t at = offset + i;
            out[i] = at % 2 == 0 ? readRegister(static_cast<uint8_t>(target.port + at / 2)) : 0;
        }
        return;
    }
    if (target.target == kTargetMemory && target.port == kPortReadData) {
        m_dram.read(m_memoryPointer, out, length);
        m_memoryPointer = (m_memoryPointer + length) % m_dram.size();
        return;
    }
    std::memset(out, 0, length);
}

// ---------------------------------------------------------------------------------------------
// Firmware requests

bool SimChip::FirmwareFlashReady()
{
    const Micros wait = m_flash.busyFor();
    // A wait beyond the limit fails the request but still costs the limit. The flash is not moved
    // ahead in that case, so it stays busy.
    if (wait > kFirmwareFlashLimitUs) {
        addCost(kFirmwareFlashLimitUs);
        return false;
    }
    addCost(wait);
    m_flash.advanceTo(m_flash.now() + wait);  // the part runs ahead of the request; the shell spends the time
    return true;
}

bool SimChip::FirmwareFlashProgram(const uint8_t* data, size_t length)
{
    // Page by page: write enable, program, wait; then a read-back check.
    size_t done = 0;
    while (done < length) {
        const uint32_t address = m_firmwareAddress + static_cast<uint32_t>(done);
        // A piece ends at the page boundary, because a page program on serial flash wraps inside
        // its page. With 256-byte pages, a write at 0x1F0 starts with 16 bytes.
        const size_t piece =
            std::min<size_t>(length - done, SimSerialFlash::kPageSize - address % SimSerialFlash::kPageSize);
        if (!FirmwareFlashReady())
            return false;
        // Serial flash drops its write enable after each program, so it is sent again for every
        // piece.
        const uint8_t enable = SimSerialFlash::kWriteEnable;
        m_flash.transfer(&enable, 1, nullptr, 0);
        std::vector<uint8_t> command = {SimSerialFlash::kPageProgram, static_cast<uint8_t>(address >> 16),
                                        static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
        command.insert(command.end(), data + done, data + done + piece);
        m_flash.transfer(command.data(), command.size(), nullptr, 0);
        addCost(command.size() * SimSpiController::kByteUs);
        done += piece;
    }
    // The last program must finish before the check below can see its result.
    if (!FirmwareFlashReady())
        return false;
    std::vector<uint8_t> check(length);
    m_flash.peek(m_firmwareAddress, check.data(), length);
    // Programming flash only turns 1 bits into 0, so data written over an area that was not erased
    // can fail this comparison.
    return std::memcmp(check.data(), data, length) == 0;
}

bool SimChip::FirmwareFlashErase(uint32_t address)
{
    if (!FirmwareFlashReady())
        return false;
    const uint8_t enable = SimSerialFlash::kWriteEnable;
    m_flash.transfer(&enable, 1, nullptr, 0);
    const uint8_t command[4] = {SimSerialFlash::kBlockErase, static_cast<uint8_t>(address >> 16),
                                static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    m_flash.transfer(command, sizeof command, nullptr, 0);
    // The erase is waited out within the request, so its time is part of the request's cost.
    if (!FirmwareFlashReady())
        return false;
    // The firmware checks the block's first page.
    uint8_t check[SimSerialFlash::kPageSize];
    // The address may lie anywhere in the block, so it is rounded down to the block's start. With
    // 64 KiB blocks 0x012345 becomes 0x010000.
    m_flash.peek(address / SimSerialFlash::kBlockSize * SimSerialFlash::kBlockSize, check, sizeof check);
    return std::all_of(std::begin(check), std::end(check), [](uint8_t b) { return b == 0xFF; });
}

bool SimChip::firmwareWrite(uint16_t index, const uint8_t* data, size_t length)
{
    // Firmware flash requests need both a fitted flash and a generation that reaches it through
    // the firmware.
    const bool flashByFirmware = m_flash.present() && m_gen.flash == SimFlashPath::Firmware;
    switch (index) {
    case kFwApbAddress:
        if (!m_gen.apbWindow || length != 4)
            return false;
        m_apbAddress = Le32(data);
        return true;
    case kFwAddress:
        if (length != 4)
            return false;
        // One address serves the second chip and the flash alike, and data requests move it on, so
        // consecutive pieces need it set only once.
        m_firmwareAddress = Le32(data);
        return true;
    case kFwSecondChipData:
        if (!m_hasSecondChip || length == 0 || length > kFirmwarePiece)
            return false;
        m_second.write(m_firmwareAddress, data, length);
        m_firmwareAddress += static_cast<uint32_t>(length);
        return true;
    case kFwFlashData: {
        if (!flashByFirmware || length == 0 || length > kFirmwarePiece)
            return false;
        const bool ok = FirmwareFlashProgram(data, length);
        // The address moves on even when programming failed, so a retry has to set it again.
        m_firmwareAddress += static_cast<uint32_t>(length);
        return ok;
    }
    case kFwFlashErase:
        if (!flashByFirmware || length != 3)
            return false;
        // The block address comes in the request itself, highest byte first: 01 23 45 is 0x012345.
        // m_firmwareAddress is neither used nor changed.
        return FirmwareFlashErase(static_cast<uint32_t>(data[0] << 16 | data[1] << 8 | data[2]));
    default:
        return false;
    }
}

bool SimChip::firmwareRead(uint16_t index, uint8_t* out, size_t length)
{
    switch (index) {
    case kFwApbData:
        if (!m_gen.apbWindow || length != 4)
            return false;
        // The address stays where it is, so repeated requests read the same four bytes again.
        busRead(m_apbAddress, out, 4);
        return true;
    case kFwSecondChipData:
        if (!m_hasSecondChip || length == 0 || length > kFirmwarePiece)
            return false;
        m_second.read(m_firmwareAddress, out, length);
        m_firmwareAddress += static_cast<uint32_t>(length);
        return true;
    case kFwFlashData: {
        if (!m_flash.present() || m_gen.flash != SimFlashPath::Firmware || length == 0 || length > kFirmwarePiece)
            return false;
        // A program or erase still under way has to end before the part can be read.
        if (!FirmwareFlashReady())
            return false;
        const uint8_t command[4] = {SimSerialFlash::kRead, static_cast<uint8_t>(m_firmwareAddress >> 16),
                                    static_cast<uint8_t>(m_firmwareAddress >> 8),
                                    static_cast<uint8_t>(m_firmwareAddress)};
        m_flash.transfer(command, sizeof command, out, length);
        // The command's four bytes are charged along with the data, as both cross the serial line.
        addCost((sizeof command + length) * SimSpiController::kByteUs);
        m_firmwareAddress += static_cast<uint32_t>(length);
        return true;
    }
    default:
        return false;
    }
}

}  // namespace sim
