// CIOUSB: the controller's registers, the analog front end's registers (reached through the
// controller), the USB-side registers and the bulk headers.
#include <algorithm>
#include <mutex>

#include "IOUSB.h"

namespace {

// Passed to WriteRegs as first, it says that buf already holds register/value pairs; in a
// register's place within such a list it ends the list.
constexpr uint8_t kNoRegister = 0xFF;  // not a register of the images

// Vendor commands.
constexpr uint16_t kCmdBulkHeader = 0x82;
constexpr uint16_t kCmdRegister = 0x83;  // one byte: select; pairs: write
constexpr uint16_t kCmdReadSelected = 0x84;
constexpr uint16_t kCmdWriteSelected = 0x85;
constexpr uint16_t kCmdUsbRegister = 0x8C;
constexpr uint16_t kCmdStatus = 0x8E;

constexpr uint32_t kMaxPairBytes = 64;  // pairs per control request: 32

// Controller registers of the front-end access.
constexpr uint8_t kAfeReadAddress = 0x50;
constexpr uint8_t kAfeReadHigh = 0x46;
constexpr uint8_t kAfeReadLow = 0x47;
constexpr uint8_t kAfeWriteAddress = 0x51;
constexpr uint8_t kAfeWriteHigh = 0x3A;
constexpr uint8_t kAfeWriteLow = 0x3B;

constexpr uint8_t kUsbBulkMode = 0x0F;

// How many of the n registers from r on exist in the image (up to 0xFE).
uint32_t RunLength(uint8_t r, uint32_t n) { return std::min<uint32_t>(n, kNoRegister - r); }

// Lowest byte first whatever the host's byte order: 0x1234 becomes 34 12 00 00.
void PutLe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Controller registers

bool CIOUSB::ReadReg(uint8_t r, uint8_t* v)
{
    if (v == nullptr || r == kNoRegister)
        return false;
    // ReadRegs holds this lock while it calls here, so m_usbLock has to be recursive. Below 0x600
    // the lock also keeps another select from coming between the select and the read.
    std::lock_guard lock(m_usbLock);
    if (m_Bcd < 0x600) {
        uint8_t value = 0;
        if (!ControlWrite(kCmdRegister, 1, &r, 0) || !ControlRead(kCmdReadSelected, 1, &value, 0))
            return false;
        *v = value;
        return true;
    }
    uint8_t reply[2] = {0, 0};
    // The register number goes in the high byte of the last argument, so 0x46 gives 0x4622. The
    // value counts only if the second reply byte is 0x55; otherwise *v stays as it was.
    if (!ControlRead(kCmdStatus, 2, reply, static_cast<uint32_t>(r) * 256 + 0x22) || reply[1] != 0x55)
        return false;
    *v = reply[0];
    return true;
}

// The lower register holds the high byte: 0x12 at r and 0x34 at r + 1 give 0x1234.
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
    // Registers past 0xFE are not read. With r = 0xFE and n = 2 one byte is filled in and the
    // answer is still false.
    const uint32_t count = RunLength(r, n);
    for (uint32_t i = 0; i < count; ++i)
        if (!ReadReg(static_cast<uint8_t>(r + i), buf + i))
            return false;
    return count == n;
}

// Sends the pair without touching the image or the pending marks, unlike WriteReg.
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
    // From 0x200 on one request carries register and value; below that the register is selected
    // first and its value follows in a second request, which the lock keeps together.
    if (m_Bcd >= 0x200) {
        const uint8_t pair[2] = {r, v};
        ok = ControlWrite(kCmdRegister, 2, pair, 0);
    } else {
        ok = ControlWrite(kCmdRegister, 1, &r, 0) && ControlWrite(kCmdWriteSelected, 1, &v, 0);
    }
    // The image takes the value and the pending mark goes even when the transfer failed; only the
    // return value tells the caller.
    m_pReg[r] = v;
    ClearLink(r, false);
    return ok;
}

// The high byte goes to the lower register, matching the 16-bit ReadReg.
bool CIOUSB::WriteReg16(uint8_t r, uint16_t v)
{
    const uint8_t values[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return WriteRegs(r, values, 2, true);
}

// Bits 31-24 of v are dropped; bits 23-16 go to register r.
bool CIOUSB::WriteReg24(uint8_t r, uint32_t v)
{
    const uint8_t values[3] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return WriteRegs(r, values, 3, true);
}

// Takes either values for consecutive registers from first on, or, with first = kNoRegister, a
// ready list of pairs where n counts bytes. Both end up as one pair list for SendRegisterList.
// With update true the image and the pending marks follow the list, whether or not sending worked.
bool CIOUSB::WriteRegs(uint8_t first, const uint8_t* buf, uint32_t n, bool update)
{
    if (n == 0)
        return true;
    if (buf == nullptr)
        return false;
    uint8_t built[2 * MAXREGS];
    const uint8_t* list;
    uint32_t length;
    if (first != kNoRegister) {
        const uint32_t count = RunLength(first, n);
        for (uint32_t i = 0; i < count; ++i) {
            built[2 * i] = static_cast<uint8_t>(first + i);
            built[2 * i + 1] = buf[i];
        }
        list = built;
        length = 2 * count;
    } else {
        if (n % 2 != 0)
            return false;  // a register without its value
        length = 0;
        // Steps by whole pairs, so only register positions are compared with the end mark; a value
        // of 0xFF does not end the list.
        while (length < n && buf[length] != kNoRegister)
            length += 2;
        list = buf;
    }
    // A shortened request still sends what fits but answers false: first = 0xFE with n = 3 sends
    // one pair, and 1 < 3 sets cut.
    const bool cut = first != kNoRegister ? length / 2 < n : length < n;

    std::lock_guard lock(m_usbLock);
    const bool ok = length == 0 || SendRegisterList(list, length);
    if (update) {
        for (uint32_t i = 0; i < length; i += 2) {
            m_pReg[list[i]] = list[i + 1];
            ClearLink(list[i], false);
        }
    }
    return ok && !cut;
}

bool CIOUSB::SendRegisterList(const uint8_t* list, uint32_t length)
{
    std::lock_guard lock(m_usbLock);
    // Below 0x200 the whole list goes out as one bulk transfer, announced by a header with
    // direction 1 and target 0x11.
    if (m_Bcd < 0x200) {
        uint32_t len = length;
        return SetBulkMode(1, 0x11, length) && BulkWrite(list, len);
    }
    // The piece size is even, so no pair is split: 150 bytes go as 64, 64 and 22. After a failure
    // the earlier pieces have already been sent.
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
    // An empty list counts as success. The marks are cleared below in either case, so a failed
    // send is not left pending.
    const bool ok = len == 0 || WriteRegs(kNoRegister, buf, len, false);
    DumpAllRegistersToConsole();
    ClearAllLink(false);
    return ok;
}

// Reads the register from the device, not from the image, and holds the lock until the new value
// is written so that no other write falls in between. v has to fit in width bits, as it is shifted
// in unmasked.
bool CIOUSB::WriteRegBit(uint8_t r, uint8_t bit, uint8_t width, uint8_t v)
{
    std::lock_guard lock(m_usbLock);
    uint8_t x = 0;
    if (!ReadReg(r, &x))
        return false;
    // Bit 4 with width 2 gives mask 0x30. A bit of 8 or more gives an empty mask and shifts v out
    // of the byte, so the register is rewritten unchanged.
    const unsigned shift = std::min<unsigned>(bit, 8);
    const unsigned mask = (((1u << std::min<unsigned>(width, 8)) - 1) << shift) & 0xFF;
    x = static_cast<uint8_t>((x & ~mask) | (static_cast<unsigned>(v) << shift));
    return WriteReg(r, x);
}

// Only selects the register for a following read. It takes no lock itself, so a caller that needs
// the selection to last must hold m_usbLock, as AdfReadRegs does.
bool CIOUSB::SetRegAddr(uint8_t r)
{
    if (r == kNoRegister)
        return false;
    return ControlWrite(kCmdRegister, 1, &r, 0);
}

// The register number travels in the request's last argument and the value is the single data
// byte.
bool CIOUSB::WriteUsbReg(uint8_t r, uint8_t v) { return ControlWrite(kCmdUsbRegister, 1, &v, r); }

void CIOUSB::DumpAllRegistersToConsole()
{
    // The counter is an int because a uint8_t could never exceed 0xFF and the loop would not end.
    for (int r = 1; r <= 0xFF; ++r)
        DumpRegisterToConsole(static_cast<uint8_t>(r));
}

void CIOUSB::DumpRegisterToConsole(uint8_t) {}

// A failed read comes back as 0 and cannot be told from a real zero; the bool form can.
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
    // The 64-byte reply has room for 32 registers, so a larger n is treated as 32.
    const uint32_t wanted = std::min(n, 32);
    const uint32_t count = RunLength(r, wanted);
    if (count == 0)
        return false;
    std::lock_guard lock(m_usbLock);
    // Two bytes per register come back, the register's value first.
    uint8_t reply[64] = {};
    uint32_t len = sizeof reply;
    // The order matters: select the start register, announce the transfer, then fetch it. The full
    // 64 bytes are requested however small n is.
    if (!SetRegAddr(r) || !SetRegBulk(len, false) || !BulkRead(reply, len))
        return false;
    uint32_t composed = 0;
    // The first register ends up most significant: 0x12 and 0x34 give 0x1234. Beyond four
    // registers the earlier ones are shifted out and the last four remain.
    for (uint32_t i = 0; i < count; ++i)
        composed = composed << 8 | reply[2 * i];
    value = composed;
    return count == wanted;
}

// ---------------------------------------------------------------------------------------------
// Analog front end

bool CIOUSB::WriteAfe(uint8_t a, uint16_t v)
{
    if (a >= MAXAFEREGS)
        return false;
    // The address goes first, then the high and low value bytes, all in one list: v = 0x0123 puts
    // 0x01 in 0x3A and 0x23 in 0x3B.
    const uint8_t list[6] = {kAfeWriteAddress, a, kAfeWriteHigh, static_cast<uint8_t>(v >> 8), kAfeWriteLow,
                             static_cast<uint8_t>(v)};
    const bool ok = WriteRegs(kNoRegister, list, sizeof list, false);
    // The flag true selects the front end's pending marks; the controller calls pass false.
    ClearLink(a, true);
    return ok;
}

bool CIOUSB::ReadAfe(uint8_t a, uint16_t* v)
{
    if (v == nullptr || a >= MAXAFEREGS)
        return false;
    std::lock_guard lock(m_usbLock);
    // Here 0x46 and 0x47 hold a plain 16-bit value, high byte first, which the 16-bit ReadReg
    // joins.
    if (m_Bcd < 0x600)
        return WriteReg(kAfeReadAddress, a) && ReadReg(kAfeReadHigh, v);
    // From 0x600 the value has 8 bits: bit 7 in bit 0 of 0x46, bits 6-0 in 0x47.
    uint8_t high = 0, low = 0;
    // High = 1 and low = 0x05 give 0x80 + 0x05 = 0x85; the other bits of both registers are masked
    // off.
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
    // Each 6 bytes go out as a list of their own. The first failure stops the loop, yet all marks
    // are cleared afterwards.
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

bool CIOUSB::SetBulkMode(uint8_t dir, uint8_t target, uint32_t len)
{
    std::lock_guard lock(m_usbLock);
    uint8_t mode;
    if (m_Bcd < 0x200) {
        mode = 0x00;
    } else if (m_Bcd < 0x400) {
        mode = 0x82;
    } else if (dir != 0) {
        mode = 0x00;
    } else {
        IsHispeed();
        // Slots 0 and 1 hold the mode and delay for high speed, slots 2 and 3 those for other
        // speeds. A mode of 0 counts as absent and gives 0x82 with delay 2.
        const int slot = m_bHispeed ? 0 : 2;
        const uint8_t chosen = EppModeByte(slot);
        mode = chosen ? chosen : 0x82;
        WriteUsbReg(kUsbBulkMode, chosen ? EppModeByte(slot + 1) : 2);  // the answer does not matter
    }
    // Direction, target, mode and a zero byte come first, then the length, lowest byte first.
    uint8_t header[8] = {dir, target, mode, 0};
    PutLe32(header + 4, len);
    return ControlWrite(kCmdBulkHeader, sizeof header, header, 0);
}

// Uses slot 0 at any speed and version, unlike SetBulkMode, and leaves the delay register alone.
bool CIOUSB::SetDataBulk(uint32_t len, bool write)
{
    const uint8_t chosen = EppModeByte(0);
    uint8_t header[8] = {static_cast<uint8_t>(write ? 1 : 0), 0x00, static_cast<uint8_t>(chosen ? chosen : 0x82), 0};
    PutLe32(header + 4, len);
    return ControlWrite(kCmdBulkHeader, sizeof header, header, 0);
}

// Differs from SetDataBulk only in target 0x11, the one SendRegisterList also uses.
bool CIOUSB::SetRegBulk(uint32_t len, bool write)
{
    const uint8_t chosen = EppModeByte(0);
    uint8_t header[8] = {static_cast<uint8_t>(write ? 1 : 0), 0x11, static_cast<uint8_t>(chosen ? chosen : 0x82), 0};
    PutLe32(header + 4, len);
    return ControlWrite(kCmdBulkHeader, sizeof header, header, 0);
}

bool CIOUSB::SetBulkDelay(int d)
{
    uint8_t value;
    // -1 asks for the delay from the settings, or 2 if that is absent or 0. Other values outside a
    // byte are refused before anything is sent.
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

// Same command but another layout: the address fills the first four bytes, and kind goes in the
// request's last argument.
bool CIOUSB::SetupBulkLength(uint32_t addr, uint32_t len, uint8_t kind)
{
    uint8_t header[8];
    PutLe32(header, addr);
    PutLe32(header + 4, len);
    return ControlWrite(kCmdBulkHeader, sizeof header, header, kind);
}
