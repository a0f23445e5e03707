// CIOUSB: the controller's registers, the analog front end's registers (reached through the
// controller), the USB-side registers and the bulk headers.
#include <algorithm>
#include <array>
#include <cassert>
#include <mutex>

#include "usb/IOUSB.h"
#include "usb/IOUSBWire.h"

using namespace usbwire;

namespace {

constexpr uint8_t kNoRegister = 0xFF;  // not a register of the images

constexpr uint32_t kMaxPairBytes = 64;  // pairs per control request: 32

// Controller registers of the front-end access.
constexpr uint8_t kAfeReadAddress = 0x50;
constexpr uint8_t kAfeReadHigh = 0x46;
constexpr uint8_t kAfeReadLow = 0x47;
constexpr uint8_t kAfeWriteAddress = 0x51;
constexpr uint8_t kAfeWriteHigh = 0x3A;
constexpr uint8_t kAfeWriteLow = 0x3B;

constexpr uint8_t kUsbBulkMode = 0x0F;

// Short-form header fields.
constexpr uint8_t kTargetMemory = 0x00;
constexpr uint8_t kTargetRegisters = 0x11;
constexpr uint8_t kModeDefault = 0x82;

// How many of the n registers from r on exist in the image (up to 0xFE).
uint32_t RunLength(uint8_t r, uint32_t n) { return std::min<uint32_t>(n, kNoRegister - r); }

using PairBuffer = std::array<uint8_t, 2 * MAXREGS>;

// The {register, value} pairs that WriteRegs sends.
struct PairList {
    const uint8_t* data;
    uint32_t length;  // bytes
    bool complete;    // false: the input was cut (or refused) and only length bytes go
};

// first = 0xFF: buf holds n bytes of pairs, sent as they are up to the first pair that names
// register 0xFF (a list of odd length sends nothing). Otherwise buf holds n values for registers
// first, first + 1, ..., built into pairs in scratch up to register 0xFE.
PairList BuildPairList(uint8_t first, const uint8_t* buf, uint32_t n, PairBuffer& scratch)
{
    if (first != kNoRegister) {
        const uint32_t count = RunLength(first, n);
        for (uint32_t i = 0; i < count; ++i) {
            scratch[2 * i] = static_cast<uint8_t>(first + i);
            scratch[2 * i + 1] = buf[i];
        }
        return {scratch.data(), 2 * count, count == n};
    }
    if (n % 2 != 0)
        return {buf, 0, false};  // a register without its value
    uint32_t length = 0;
    while (length < n && buf[length] != kNoRegister)
        length += 2;
    return {buf, length, length == n};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Controller registers

bool CIOUSB::ReadReg(uint8_t r, uint8_t* v)
{
    if (v == nullptr || r == kNoRegister)
        return false;
    std::lock_guard lock(m_usbLock);
    if (Generation().registerRead == usbgen::RegisterRead::SelectThenRead) {
        uint8_t value = 0;
        if (!ControlWrite(kCmdRegister, 1, &r, 0) || !ControlRead(kCmdReadSelected, 1, &value, 0))
            return false;
        *v = value;
        return true;
    }
    uint8_t reply[2] = {0, 0};
    if (!ControlRead(kCmdStatus, 2, reply, static_cast<uint32_t>(r) * 256 + 0x22) || reply[1] != 0x55)
        return false;
    *v = reply[0];
    return true;
}

bool CIOUSB::ReadReg(uint8_t r, uint16_t* v)
{
    uint8_t bytes[2];
    if (v == nullptr || !ReadRegs(r, bytes, 2))
        return false;
    *v = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    return true;
}

bool CIOUSB::ReadRegs(uint8_t r, uint8_t* buf, uint32_t n)
{
    if (n == 0)
        return true;
    if (buf == nullptr)
        return false;
    std::lock_guard lock(m_usbLock);
    const uint32_t count = RunLength(r, n);
    for (uint32_t i = 0; i < count; ++i)
        if (!ReadReg(static_cast<uint8_t>(r + i), buf + i))
            return false;
    return count == n;
}

bool CIOUSB::MyWriteReg(uint8_t r, uint8_t v)
{
    if (r == kNoRegister)
        return false;
    const uint8_t pair[2] = {r, v};
    return ControlWrite(kCmdRegister, sizeof pair, pair, 0);
}

bool CIOUSB::WriteReg(uint8_t r, uint8_t v)
{
    if (r == kNoRegister)
        return false;
    std::lock_guard lock(m_usbLock);
    bool ok;
    if (Generation().registerWrite == usbgen::RegisterWrite::Pair) {
        const uint8_t pair[2] = {r, v};
        ok = ControlWrite(kCmdRegister, 2, pair, 0);
    } else {
        ok = ControlWrite(kCmdRegister, 1, &r, 0) && ControlWrite(kCmdWriteSelected, 1, &v, 0);
    }
    m_pReg[r] = v;
    ClearLink(r, false);
    return ok;
}

bool CIOUSB::WriteReg16(uint8_t r, uint16_t v)
{
    const uint8_t values[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return WriteRegs(r, values, 2, true);
}

bool CIOUSB::WriteReg24(uint8_t r, uint32_t v)
{
    const uint8_t values[3] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return WriteRegs(r, values, 3, true);
}

bool CIOUSB::WriteRegs(uint8_t first, const uint8_t* buf, uint32_t n, bool update)
{
    if (n == 0)
        return true;
    if (buf == nullptr)
        return false;
    PairBuffer scratch;
    const PairList list = BuildPairList(first, buf, n, scratch);

    std::lock_guard lock(m_usbLock);
    const bool sent = list.length == 0 || SendRegisterList(list.data, list.length);
    if (update) {
        for (uint32_t i = 0; i < list.length; i += 2) {
            m_pReg[list.data[i]] = list.data[i + 1];
            ClearLink(list.data[i], false);
        }
    }
    return sent && list.complete;
}

bool CIOUSB::SendRegisterList(const uint8_t* list, uint32_t length)
{
    // The caller holds the lock, so that a header and its bulk data go out together.
    assert(m_usbLock.heldByCurrentThread());
    if (Generation().registerList == usbgen::RegisterList::Bulk) {
        uint32_t len = length;
        return SetBulkMode(1, kTargetRegisters, length) && BulkWrite(list, len);
    }
    for (uint32_t offset = 0; offset < length; offset += kMaxPairBytes) {
        const uint32_t piece = std::min(kMaxPairBytes, length - offset);
        if (!ControlWrite(kCmdRegister, piece, list + offset, 0))
            return false;
    }
    return true;
}

bool CIOUSB::WriteAllReg()
{
    std::lock_guard lock(m_usbLock);
    uint8_t buf[2 * MAXREGS];
    uint32_t len = sizeof buf;
    GetAddrData(buf, len, false);
    const bool ok = len == 0 || WriteRegs(kNoRegister, buf, len, false);
    DumpAllRegistersToConsole();
    ClearAllLink(false);
    return ok;
}

bool CIOUSB::WriteRegBit(uint8_t r, uint8_t bit, uint8_t width, uint8_t v)
{
    std::lock_guard lock(m_usbLock);
    uint8_t x = 0;
    if (!ReadReg(r, &x))
        return false;
    const unsigned shift = std::min<unsigned>(bit, 8);
    const unsigned mask = (((1u << std::min<unsigned>(width, 8)) - 1) << shift) & 0xFF;
    x = static_cast<uint8_t>((x & ~mask) | (static_cast<unsigned>(v) << shift));
    return WriteReg(r, x);
}

bool CIOUSB::SetRegAddr(uint8_t r)
{
    if (r == kNoRegister)
        return false;
    return ControlWrite(kCmdRegister, 1, &r, 0);
}

bool CIOUSB::WriteUsbReg(uint8_t r, uint8_t v) { return ControlWrite(kCmdUsbRegister, 1, &v, r); }

void CIOUSB::DumpAllRegistersToConsole()
{
    for (int r = 1; r <= 0xFF; ++r)
        DumpRegisterToConsole(static_cast<uint8_t>(r));
}

void CIOUSB::DumpRegisterToConsole(uint8_t) {}

int CIOUSB::AdfReadRegs(uint8_t r, int n)
{
    uint32_t value = 0;
    AdfReadRegs(r, n, value);
    return static_cast<int>(value);
}

bool CIOUSB::AdfReadRegs(uint8_t r, int n, uint32_t& value)
{
    value = 0;
    if (n <= 0)
        return true;
    const uint32_t wanted = std::min(n, 32);
    const uint32_t count = RunLength(r, wanted);
    if (count == 0)
        return false;
    std::lock_guard lock(m_usbLock);
    // Two bytes per register come back, the register's value first. BulkRead fails unless the
    // whole reply arrives.
    uint8_t reply[64] = {};
    uint32_t len = sizeof reply;
    if (!SetRegAddr(r) || !SetRegBulk(len, false))
        return false;
    // The header has started a new transaction: bytes carried over from the one before are not
    // part of the reply.
    m_wLeftover = 0;
    if (!BulkRead(reply, len) || count != wanted)
        return false;  // a run cut at 0xFE answers 0 as well
    uint32_t composed = 0;
    for (uint32_t i = 0; i < count; ++i)
        composed = composed << 8 | reply[2 * i];
    value = composed;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Analog front end

bool CIOUSB::WriteAfe(uint8_t a, uint16_t v)
{
    if (a >= MAXAFEREGS)
        return false;
    const uint8_t list[6] = {kAfeWriteAddress, a, kAfeWriteHigh, static_cast<uint8_t>(v >> 8), kAfeWriteLow,
                             static_cast<uint8_t>(v)};
    const bool ok = WriteRegs(kNoRegister, list, sizeof list, false);
    ClearLink(a, true);
    return ok;
}

bool CIOUSB::ReadAfe(uint8_t a, uint16_t* v)
{
    if (v == nullptr || a >= MAXAFEREGS)
        return false;
    std::lock_guard lock(m_usbLock);
    if (Generation().frontEndRead == usbgen::FrontEndRead::Wide)
        return WriteReg(kAfeReadAddress, a) && ReadReg(kAfeReadHigh, v);
    // The narrow form has 8 bits: bit 7 in bit 0 of 0x46, bits 6-0 in 0x47.
    uint8_t high = 0, low = 0;
    if (WriteReg(kAfeReadAddress, a) && ReadReg(kAfeReadHigh, &high) && ReadReg(kAfeReadLow, &low)) {
        *v = static_cast<uint16_t>(((high & 1) << 7) + (low & 0x7F));
        return true;
    }
    *v = 0;
    return false;
}

bool CIOUSB::WriteAllAfe()
{
    std::lock_guard lock(m_usbLock);
    uint8_t buf[MAXAFEREGS * 6];
    uint32_t len = sizeof buf;
    GetAddrData(buf, len, true);
    bool ok = true;
    for (uint32_t offset = 0; ok && offset + 6 <= len; offset += 6)
        ok = WriteRegs(kNoRegister, buf + offset, 6, false);
    ClearAllLink(true);
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Bulk headers

uint8_t CIOUSB::EppModeByte(int slot) const
{
    // A settings value outside a byte counts as absent.
    const int value = EppMode()[slot];
    return value >= 0 && value <= 0xFF ? static_cast<uint8_t>(value) : 0;
}

bool CIOUSB::SendShortHeader(uint8_t dir, uint8_t target, uint8_t mode, uint32_t len)
{
    uint8_t header[8] = {dir, target, mode, 0};
    PutLe32(header + 4, len);
    return ControlWrite(kCmdBulkHeader, sizeof header, header, 0);
}

bool CIOUSB::SetBulkMode(uint8_t dir, uint8_t target, uint32_t len)
{
    std::lock_guard lock(m_usbLock);
    uint8_t mode = 0x00;
    switch (Generation().shortHeaderMode) {
    case usbgen::ShortHeaderMode::Zero:
        break;
    case usbgen::ShortHeaderMode::Default:
        mode = kModeDefault;
        break;
    case usbgen::ShortHeaderMode::FromSettings:
        if (dir == 0) {
            IsHispeed();
            const int slot = m_bHispeed ? 0 : 2;
            const uint8_t chosen = EppModeByte(slot);
            mode = chosen ? chosen : kModeDefault;
            WriteUsbReg(kUsbBulkMode, chosen ? EppModeByte(slot + 1) : 2);  // the answer does not matter
        }
        break;
    }
    return SendShortHeader(dir, target, mode, len);
}

bool CIOUSB::SetDataBulk(uint32_t len, bool write)
{
    const uint8_t chosen = EppModeByte(0);
    return SendShortHeader(write ? 1 : 0, kTargetMemory, chosen ? chosen : kModeDefault, len);
}

bool CIOUSB::SetRegBulk(uint32_t len, bool write)
{
    const uint8_t chosen = EppModeByte(0);
    return SendShortHeader(write ? 1 : 0, kTargetRegisters, chosen ? chosen : kModeDefault, len);
}

bool CIOUSB::SetBulkDelay(int d)
{
    uint8_t value;
    if (d == -1) {
        const uint8_t chosen = EppModeByte(1);
        value = chosen ? chosen : 2;
    } else if (d < 0 || d > 0xFF) {
        return false;
    } else {
        value = static_cast<uint8_t>(d);
    }
    return WriteUsbReg(kUsbBulkMode, value);
}

bool CIOUSB::SetupBulkLength(uint32_t addr, uint32_t len, uint8_t kind)
{
    uint8_t header[8];
    PutLe32(header, addr);
    PutLe32(header + 4, len);
    return ControlWrite(kCmdBulkHeader, sizeof header, header, kind);
}
