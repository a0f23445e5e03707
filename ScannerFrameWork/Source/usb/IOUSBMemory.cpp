// CIOUSB: bulk transactions and the memories reached through them - the chip's DRAM and SRAM,
// the bus of chips from release 0x600 with its APB window, and a second chip's memory.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <mutex>

#include "Clock.h"
#include "Shims.h"
#include "usb/IOUSB.h"
#include "usb/IOUSBWire.h"

using namespace usbwire;

namespace {

constexpr uint16_t kStatusTransfer = 0x18;
constexpr uint8_t kTransferBusy = 0x0C;

// Controller registers: memory address and data ports.
constexpr uint8_t kMemoryAddress24 = 0x29;  // 0x29-0x2B, releases 0x400 to 0x5FF
constexpr uint8_t kMemoryAddress16 = 0x2A;  // 0x2A-0x2B, below 0x400
constexpr uint8_t kSramAddress = 0x5B;      // 0x5B-0x5C
constexpr uint8_t kPortReadData = 0x45;
constexpr uint8_t kPortWriteData = 0x3C;
constexpr uint8_t kPortSramData = 0x28;

constexpr uint8_t kTargetMemory = 0x00;
constexpr uint8_t kBusKindRead = 0;
constexpr uint8_t kBusKindWrite = 1;

// Bus tables read through the APB window.
constexpr uint32_t kApbFirst = 0x1000000;
constexpr uint32_t kApbLast = 0x1000A7F;

constexpr uint32_t kReadBlock = 512;   // read transactions count their padding in 512-byte blocks
constexpr uint32_t kWriteBlock = 64;

// Words in host order to little-endian and back (the same swap both ways).
void SwapToLittleEndian(uint32_t* words, uint32_t count)
{
    if constexpr (std::endian::native == std::endian::big) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t w = words[i];
            words[i] = (w >> 24) | ((w >> 8) & 0xFF00) | ((w << 8) & 0xFF0000) | (w << 24);
        }
    }
}

}  // namespace

bool CIOUSB::CancelBulk()
{
    const uint8_t zero = 0;
    return ControlWrite(kCmdCancelBulk, 1, &zero, 0);
}

bool CIOUSB::WaitTransferDone()
{
    // Busy after the last poll is not a failure: the device finishes on its own.
    uint8_t status = kTransferBusy;
    bool ok = true;
    for (int polls = 0; ok && (status & kTransferBusy) != 0 && polls < kTransferStatusPolls; ++polls)
        ok = ControlRead(kCmdStatus, 1, &status, kStatusTransfer);
    return ok;
}

bool CIOUSB::SetMemoryAddress(uint32_t addr)
{
    switch (Generation().memoryAddress) {
    case usbgen::MemoryAddress::Registers16:
        return WriteReg16(kMemoryAddress16, static_cast<uint16_t>(addr));
    case usbgen::MemoryAddress::Registers24:
        return WriteReg24(kMemoryAddress24, addr);
    case usbgen::MemoryAddress::Bus:
        break;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Read transactions

void CIOUSB::BeginReadTransaction(uint32_t len)
{
    std::lock_guard lock(m_usbLock);
    m_dwBulkLeft = len;
    m_dwBulkPad = len % kReadBlock != 0 ? kReadBlock - len % kReadBlock : 0;
    m_wLeftover = 0;
}

bool CIOUSB::StartReadTransaction(uint32_t len, uint32_t addr)
{
    std::lock_guard lock(m_usbLock);
    BeginReadTransaction(len);
    if (Generation().transactionHeader == usbgen::TransactionHeader::Bus)
        return SetupBulkLength(addr, len, kBusKindRead);
    return SetRegAddr(kPortReadData) && SetBulkMode(0, kTargetMemory, len);
}

bool CIOUSB::ReadRawData(uint8_t* buf, uint32_t& len)
{
    std::lock_guard lock(m_usbLock);
    len = std::min(len, m_dwBulkLeft);
    if (len == 0)
        return true;
    if (!BulkRead(buf, len)) {
        std::printf("ReadRawData is error !! \n");
        return false;
    }
    m_dwBulkLeft -= len;
    return true;
}

bool CIOUSB::EndReadTransaction(int* aborted)
{
    std::lock_guard lock(m_usbLock);
    if (aborted != nullptr)
        *aborted = 0;
    // Whatever was carried over belongs to this transaction, also below 0x200: a later read must
    // not take it for its own data.
    m_wLeftover = 0;
    bool ok = true;
    if (Generation().transactionEnd == usbgen::TransactionEnd::EndRequest) {
        if (m_dwBulkLeft != 0)
            ok = ControlWrite(kCmdEndBulk, 0, nullptr, 0);
        m_dwBulkLeft = 0;
        return ok;
    }
    // The device has sent its last partial block in full once fewer bytes than that are left.
    if (m_dwBulkPad != 0 && m_dwBulkLeft < kReadBlock - m_dwBulkPad)
        m_dwBulkLeft = 0;
    if (m_dwBulkLeft != 0) {
        ok = CancelBulk();
        if (aborted != nullptr)
            *aborted = 1;
    }
    m_dwBulkLeft = 0;
    return ok && WaitTransferDone();
}

bool CIOUSB::ReadTransaction(uint8_t* buf, uint32_t& len, uint32_t addr)
{
    std::lock_guard lock(m_usbLock);
    uint32_t n = len;
    if (!StartReadTransaction(n, addr))
        return false;
    platform::SleepMs(kReadTransactionPauseMs);
    const bool read = ReadRawData(buf, n);
    platform::SleepMs(kReadTransactionPauseMs);
    // Ended also after a failed read, so that the device drops what it still holds.
    const bool ended = EndReadTransaction(nullptr);
    return read && ended;
}

bool CIOUSB::ReadData(uint32_t addr, uint8_t* buf, uint32_t& len)
{
    std::lock_guard lock(m_usbLock);
    return SetMemoryAddress(addr) && ReadTransaction(buf, len, addr);
}

// ---------------------------------------------------------------------------------------------
// Write transactions

bool CIOUSB::StartWriteTransaction(uint32_t len, uint32_t addr)
{
    std::lock_guard lock(m_usbLock);
    const UsbGeneration& gen = Generation();
    if (len > gen.largestTransaction) {
        m_dwBulkLeft = 0;  // nothing announced: no data may follow
        m_dwBulkPad = 0;
        return false;
    }
    const bool ok = gen.transactionHeader == usbgen::TransactionHeader::Bus
                        ? SetupBulkLength(addr, len, kBusKindWrite)
                        : SetRegAddr(kPortWriteData) && SetBulkMode(1, kTargetMemory, len);
    m_dwBulkLeft = len;
    m_dwBulkPad = len % kWriteBlock != 0 ? kWriteBlock - len % kWriteBlock : 0;
    return ok;
}

bool CIOUSB::WriteRawData(const uint8_t* buf, uint32_t& len)
{
    std::lock_guard lock(m_usbLock);
    len = std::min(len, m_dwBulkLeft);
    if (len == 0)
        return true;
    platform::SleepMs(kRawWritePauseMs);
    if (!BulkWrite(buf, len))
        return false;
    m_dwBulkLeft -= len;
    return true;
}

bool CIOUSB::EndWriteTransaction()
{
    std::lock_guard lock(m_usbLock);
    bool ok = true;
    if (Generation().transactionEnd == usbgen::TransactionEnd::EndRequest) {
        if (m_dwBulkLeft != 0)
            ok = ControlWrite(kCmdEndBulk, 0, nullptr, 0);
    } else {
        if (m_dwBulkLeft != 0)
            ok = CancelBulk();
        ok = ok && WaitTransferDone();
    }
    m_dwBulkLeft = 0;
    return ok;
}

bool CIOUSB::WriteTransaction(const uint8_t* buf, uint32_t& len, uint32_t addr)
{
    if (buf == nullptr && len != 0)
        return false;
    std::lock_guard lock(m_usbLock);
    uint32_t left = len;
    const uint8_t* next = buf;
    bool ok = true;
    while (left != 0 && ok) {
        const uint32_t piece = std::min(left, Generation().writePiece);
        ok = StartWriteTransaction(piece, addr);
        if (ok) {
            uint32_t n = piece;
            ok = WriteRawData(next, n);
        }
        EndWriteTransaction();  // cancels the piece when it did not go in full
        left -= piece;
        next += piece;
    }
    len -= left;
    return ok;
}

bool CIOUSB::WriteData(uint32_t addr, const uint8_t* buf, uint32_t& len)
{
    std::lock_guard lock(m_usbLock);
    // The address travels in the bus header; the address registers have it otherwise.
    const bool onBus = Generation().memoryAddress == usbgen::MemoryAddress::Bus;
    return SetMemoryAddress(addr) && WriteTransaction(buf, len, onBus ? addr : 0);
}

bool CIOUSB::WriteDataInt32Host(uint32_t addr, uint32_t* buf, uint32_t& len)
{
    if (buf == nullptr && len != 0)
        return false;
    const uint32_t words = len / 4;
    SwapToLittleEndian(buf, words);
    const bool ok = WriteData(addr, reinterpret_cast<const uint8_t*>(buf), len);
    SwapToLittleEndian(buf, words);
    return ok;
}

bool CIOUSB::WriteSramData(uint16_t addr, const uint8_t* buf, const uint32_t* len)
{
    if (len == nullptr || (buf == nullptr && *len != 0))
        return false;
    std::lock_guard lock(m_usbLock);
    switch (Generation().sram) {
    case usbgen::Sram::None:
        return true;
    case usbgen::Sram::OnBus:
        return false;
    case usbgen::Sram::Port:
        break;
    }
    DumpSramData(addr, buf, *len);
    uint32_t n = *len;
    m_dwBulkLeft = n;
    const bool ok = WriteReg16(kSramAddress, addr) && SetRegAddr(kPortSramData) && SetBulkMode(1, kTargetMemory, n) &&
                    WriteRawData(buf, n);
    EndWriteTransaction();
    return ok;
}

// ---------------------------------------------------------------------------------------------
// The chip's bus (from release 0x600)

bool CIOUSB::ReadBulkData(uint32_t addr, uint8_t* buf, uint32_t& len)
{
    if (len == 0)
        return true;
    if (buf == nullptr)
        return false;
    std::lock_guard lock(m_usbLock);
    if (addr >= kApbFirst && addr <= kApbLast) {
        // 16 bits per bus register, the low byte first; an odd length keeps the last low byte.
        for (uint32_t i = 0; i < len; i += 2) {
            uint32_t value = 0;
            if (!APBReadRegister(addr + i, &value))
                return false;
            buf[i] = static_cast<uint8_t>(value);
            if (i + 1 < len)
                buf[i + 1] = static_cast<uint8_t>(value >> 8);
        }
        return true;
    }
    // Bytes carried over from an earlier read are not part of this one.
    m_wLeftover = 0;
    uint32_t n = len;
    return SetupBulkLength(addr, len, kBusKindRead) && BulkRead(buf, n);
}

bool CIOUSB::WriteBulkData(uint32_t addr, const uint8_t* buf, uint32_t& len)
{
    if (len == 0)
        return true;
    if (buf == nullptr)
        return false;
    std::lock_guard lock(m_usbLock);
    uint32_t n = len;
    return SetupBulkLength(addr, len, kBusKindWrite) && BulkWrite(buf, n);
}

bool CIOUSB::APBWriteAddr(uint32_t addr)
{
    uint8_t bytes[4];
    PutLe32(bytes, addr);
    return ControlWrite(kCmdFirmwareWrite, sizeof bytes, bytes, kFwApbAddress);
}

bool CIOUSB::APBReadData(uint32_t* d)
{
    if (d == nullptr)
        return false;
    uint8_t bytes[4] = {};
    if (!ControlRead(kCmdFirmwareRead, sizeof bytes, bytes, kFwApbData))
        return false;
    *d = Le32(bytes);
    return true;
}

bool CIOUSB::APBReadRegister(uint32_t addr, uint32_t* d)
{
    if (d == nullptr)
        return false;
    // Another thread's address between the two would be the one read.
    std::lock_guard lock(m_usbLock);
    return APBWriteAddr(addr) && APBReadData(d);
}

// ---------------------------------------------------------------------------------------------
// Firmware requests

bool CIOUSB::FirmwareRequests(uint32_t addr, uint16_t dataIndex, const uint8_t* data, uint8_t* into, uint32_t len)
{
    std::lock_guard lock(m_usbLock);
    uint8_t bytes[4];
    PutLe32(bytes, addr);
    // Data sent after a lost address would land somewhere else.
    if (!ControlWrite(kCmdFirmwareWrite, sizeof bytes, bytes, kFwAddress))
        return false;
    bool ok = true;
    for (uint32_t offset = 0; ok && offset < len; offset += kFirmwarePiece) {
        const uint32_t piece = std::min(kFirmwarePiece, len - offset);
        ok = into != nullptr ? ControlRead(kCmdFirmwareRead, piece, into + offset, dataIndex)
                             : ControlWrite(kCmdFirmwareWrite, piece, data + offset, dataIndex);
    }
    return ok;
}

bool CIOUSB::Slave_WriteBulkData(uint32_t addr, const uint8_t* buf, uint32_t len)
{
    if (buf == nullptr && len != 0)
        return false;
    return FirmwareRequests(addr, kFwSecondChipData, buf, nullptr, len);
}

bool CIOUSB::Slave_ReadBulkData(uint32_t addr, uint8_t* buf, uint32_t len)
{
    if (buf == nullptr && len != 0)
        return false;
    return FirmwareRequests(addr, kFwSecondChipData, nullptr, buf, len);
}
