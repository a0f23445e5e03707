// How each generation of the controller speaks over USB, described once. The device's release
// number chooses one record (UsbGenerationOf, the only place that compares release numbers);
// CIOUSB takes it when the device is opened and when the release number is replaced, and every
// request form that differs between generations is asked of the record.
//
//   release          register access             transactions               memory, extras
//   below 0x200      select + value, lists bulk  short header mode 0x00,    16-bit address registers
//                                                ended by the end request
//   0x200 - 0x2FF    pairs, lists in 64 bytes    short header mode 0x82,    speed status
//                                                cancelled, status polled
//   0x300 - 0x3FF    as 0x200                    as 0x200                   system clock, SRAM port
//                                                                           (0x302, 0x306: interrupt)
//   0x400 - 0x5FF    as 0x200                    read mode from EppMode     24-bit address registers,
//                                                                           interrupt status
//   0x600 and up     read by index, 8-bit AFE    bus header, no length      bus addresses, AHB clock,
//                                                limit                      other clock codes
//   0x602            as 0x600                    as 0x600                   flash on the SPI controller
#pragma once

#include <cstdint>
#include <limits>

namespace usbgen {

// A single controller register read: select it (0x83) and read the selected value (0x84), or one
// status request (0x8E) indexed by the register, answered with the value and a 0x55 marker.
enum class RegisterRead : uint8_t { SelectThenRead, ByIndex };

// A single controller register write: select it (0x83) and write the selected value (0x85), or
// one {register, value} pair (0x83).
enum class RegisterWrite : uint8_t { SelectThenValue, Pair };

// A {register, value} list: one bulk transfer after a short header to the registers, or control
// requests (0x83) of at most 32 pairs.
enum class RegisterList : uint8_t { Bulk, ControlPieces };

// A front-end read-back: 16 bits from 0x46 (high) and 0x47, or 8 bits (bit 7 from bit 0 of 0x46,
// bits 6-0 from 0x47).
enum class FrontEndRead : uint8_t { Wide, Narrow };

// The mode byte of a short header (SetBulkMode): always 0, always 0x82, or for reads the EppMode
// setting's (with USB register 0x0F written first) and 0 for writes.
enum class ShortHeaderMode : uint8_t { Zero, Default, FromSettings };

// The header of a memory transaction: the data port selected and a short header, or the bus form
// {address, length}.
enum class TransactionHeader : uint8_t { Short, Bus };

// How a transaction ends: the end request (0x8C without data) when bytes remain, or a cancel
// (0x8D) when they remain and the transfer-status polls.
enum class TransactionEnd : uint8_t { EndRequest, CancelAndPoll };

// Where a memory address goes: the address registers 0x2A-0x2B, 0x29-0x2B, or the bus header.
enum class MemoryAddress : uint8_t { Registers16, Registers24, Bus };

// The SRAM behind port 0x28: none (a write succeeds without a request), the port, or none because
// the tables are on the bus (a write is refused).
enum class Sram : uint8_t { None, Port, OnBus };

// The codes of the USB-side clock registers: none (not programmable), the set of the 0x300
// chips, or the set of the 0x600 chips.
enum class ClockCodes : uint8_t { None, Set300, Set600 };

// The serial flash: through the firmware's requests, or the chip's SPI controller driven from
// the host.
enum class FlashPath : uint8_t { Firmware, HostSpi };

struct UsbGeneration {
    const char* name;
    RegisterRead registerRead;
    RegisterWrite registerWrite;
    RegisterList registerList;
    FrontEndRead frontEndRead;
    ShortHeaderMode shortHeaderMode;
    TransactionHeader transactionHeader;
    TransactionEnd transactionEnd;
    MemoryAddress memoryAddress;
    uint32_t largestTransaction;  // bytes one transaction may announce
    uint32_t writePiece;          // bytes per transaction of a longer memory write
    Sram sram;
    ClockCodes clockCodes;
    bool ahbClock;         // the AHB clock register exists
    bool speedStatus;      // IsHispeed reads the speed status
    bool interruptStatus;  // the interrupt status exists
    FlashPath flash;
};

inline constexpr uint32_t kNoLimit = std::numeric_limits<uint32_t>::max();

// Each generation as the one before it with what changed.
inline constexpr UsbGeneration kBelow200 = {
    .name = "below 0x200",
    .registerRead = RegisterRead::SelectThenRead,
    .registerWrite = RegisterWrite::SelectThenValue,
    .registerList = RegisterList::Bulk,
    .frontEndRead = FrontEndRead::Wide,
    .shortHeaderMode = ShortHeaderMode::Zero,
    .transactionHeader = TransactionHeader::Short,
    .transactionEnd = TransactionEnd::EndRequest,
    .memoryAddress = MemoryAddress::Registers16,
    .largestTransaction = 0xFFFF,  // the short form's chips take less than 64 KiB at a time
    .writePiece = 0xFE00,
    .sram = Sram::None,
    .clockCodes = ClockCodes::None,
    .ahbClock = false,
    .speedStatus = false,
    .interruptStatus = false,
    .flash = FlashPath::Firmware,
};

inline constexpr UsbGeneration k200 = [] {
    UsbGeneration g = kBelow200;
    g.name = "0x200";
    g.registerWrite = RegisterWrite::Pair;
    g.registerList = RegisterList::ControlPieces;
    g.shortHeaderMode = ShortHeaderMode::Default;
    g.transactionEnd = TransactionEnd::CancelAndPoll;
    g.speedStatus = true;
    return g;
}();

inline constexpr UsbGeneration k300 = [] {
    UsbGeneration g = k200;
    g.name = "0x300";
    g.sram = Sram::Port;
    g.clockCodes = ClockCodes::Set300;
    return g;
}();

inline constexpr UsbGeneration k300Interrupt = [] {
    UsbGeneration g = k300;
    g.name = "0x300 with interrupt status";
    g.interruptStatus = true;
    return g;
}();

inline constexpr UsbGeneration k400 = [] {
    UsbGeneration g = k300Interrupt;
    g.name = "0x400";
    g.shortHeaderMode = ShortHeaderMode::FromSettings;
    g.memoryAddress = MemoryAddress::Registers24;
    return g;
}();

inline constexpr UsbGeneration k600 = [] {
    UsbGeneration g = k400;
    g.name = "0x600";
    g.registerRead = RegisterRead::ByIndex;
    g.frontEndRead = FrontEndRead::Narrow;
    g.transactionHeader = TransactionHeader::Bus;
    g.memoryAddress = MemoryAddress::Bus;
    g.largestTransaction = kNoLimit;
    g.writePiece = kNoLimit;
    g.sram = Sram::OnBus;
    g.clockCodes = ClockCodes::Set600;
    g.ahbClock = true;
    return g;
}();

inline constexpr UsbGeneration k602 = [] {
    UsbGeneration g = k600;
    g.name = "0x602";
    g.flash = FlashPath::HostSpi;
    return g;
}();

}  // namespace usbgen

using usbgen::UsbGeneration;

// The record of a release number: the ranges of the table above, plus the two 0x300 releases
// with the interrupt status and the one release that drives its own flash.
constexpr const UsbGeneration& UsbGenerationOf(uint16_t release)
{
    if (release < 0x200)
        return usbgen::kBelow200;
    if (release < 0x300)
        return usbgen::k200;
    if (release < 0x400)
        return release == 0x302 || release == 0x306 ? usbgen::k300Interrupt : usbgen::k300;
    if (release < 0x600)
        return usbgen::k400;
    return release == 0x602 ? usbgen::k602 : usbgen::k600;
}
