// CIOUSB: the scanner's serial flash. Release 0x602 drives the chip's SPI controller from the
// host over the chip's bus and sends the flash's own commands; every other release asks the
// chip's firmware in 64-byte pieces.
//
// SPI controller registers (16 bits, little-endian, on the bus):
//   0x3000000, 0x3000002  control words, written before each program
//   0x3000004  start: 0x0010 status read, 0x0020 transmit, 0x0810 read into the receive FIFO,
//              0x0820 program from the transmit FIFO
//   0x3000006  status: bit 0 receive done, bit 1 transmit done (writing the bit clears it)
//   0x3000008  descriptor: 0x0000 one command byte from the data port, 0x0800 + n command byte
//              from 0x300000A and n + 1 further bytes, 0x2000 + (w - 1) FIFO transfer of w words
//   0x300000A, 0x300000C  command byte doubled, or address bits 0-15 and {command, bits 16-23}
//   0x300000E  data port; FIFO data as 16-byte records, two data bytes and 14 zero bytes each
#include <algorithm>
#include <cstring>
#include <mutex>

#include "Clock.h"
#include "IOUSB.h"

namespace {

constexpr uint32_t kSpiControl = 0x3000000;
constexpr uint32_t kSpiStart = 0x3000004;
constexpr uint32_t kSpiStatus = 0x3000006;
constexpr uint32_t kSpiDescriptor = 0x3000008;
constexpr uint32_t kSpiData = 0x300000E;

constexpr uint16_t kStartStatusRead = 0x0010;
constexpr uint16_t kStartTransmit = 0x0020;
constexpr uint16_t kStartFifoRead = 0x0810;
constexpr uint16_t kStartFifoProgram = 0x0820;

constexpr uint16_t kReceiveDone = 0x0001;
constexpr uint16_t kTransmitDone = 0x0002;

constexpr uint16_t kDescriptorFifo = 0x2000;

// Flash commands, doubled into a 16-bit word where the controller wants them so.
constexpr uint16_t kWriteEnable = 0x0606;
constexpr uint16_t kWriteDisable = 0x0404;
constexpr uint16_t kReadStatus = 0x0505;
constexpr uint16_t kBlockErase = 0xD8D8;
constexpr uint8_t kRead = 0x03;
constexpr uint8_t kPageProgram = 0x02;
constexpr uint16_t kWriteInProgress = 0x0001;

// Firmware requests.
constexpr uint16_t kCmdFirmwareRead = 0x8A;
constexpr uint16_t kCmdFirmwareWrite = 0x8B;
constexpr uint16_t kFwAddress = 0x0B;
constexpr uint16_t kFwFlashData = 0x0F;
constexpr uint16_t kFwFlashErase = 0x11;

constexpr uint32_t kRecord = 16;

uint16_t Doubled(uint32_t byte) { return static_cast<uint16_t>((byte & 0xFF) * 0x0101); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Bus access to the SPI controller

bool CIOUSB::SPI_WriteBusData(uint32_t addr, uint16_t v) { return SpiBusWords(addr, &v, 1); }

bool CIOUSB::SPI_ReadBusData(uint32_t addr, uint16_t* v)
{
    if (v == nullptr)
        return false;
    uint8_t bytes[2] = {};
    uint32_t len = sizeof bytes;
    if (!ReadBulkData(addr, bytes, len))
        return false;
    *v = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    return true;
}

bool CIOUSB::SPI_WriteTxData(const uint8_t* buf, uint32_t n) { return WriteBulkData(kSpiData, buf, n); }

bool CIOUSB::SPI_ReadRxData(uint8_t* buf, uint32_t n) { return ReadBulkData(kSpiData, buf, n); }

bool CIOUSB::SpiBusWords(uint32_t addr, const uint16_t* words, uint32_t count)
{
    uint8_t bytes[16];
    if (count == 0 || count > sizeof bytes / 2)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(words[i]);
        bytes[2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    uint32_t len = 2 * count;
    return WriteBulkData(addr, bytes, len);
}

bool CIOUSB::SpiWaitStatus(uint16_t bit, bool clear, uint32_t limitTicks, bool txPause)
{
    const uint32_t start = platform::TickCount();
    uint32_t pause = kBusyPollFirstMs;
    for (;;) {
        uint16_t status = 0;
        if (!SPI_ReadBusData(kSpiStatus, &status))
            return false;
        if ((status & bit) != 0)
            return clear ? SPI_WriteBusData(kSpiStatus, bit) : true;
        if (platform::TickCount() - start >= limitTicks)
            return false;
        platform::SleepMs(txPause ? kTxDonePollMs : pause);
        pause = std::min(pause * 2, kBusyPollLastMs);
    }
}

bool CIOUSB::SPI_WaitRxDone_Clear() { return SpiWaitStatus(kReceiveDone, true, kSpiWaitTicks, false); }

bool CIOUSB::SPI_WaitTxDone_Clear() { return SpiWaitStatus(kTransmitDone, true, kSpiWaitTicks, true); }

bool CIOUSB::SPI_WaitRxDone() { return SpiWaitStatus(kReceiveDone, false, kSpiWaitTicks, false); }

// ---------------------------------------------------------------------------------------------
// Flash commands on the SPI controller

bool CIOUSB::SpiCommand(uint16_t command)
{
    std::lock_guard lock(m_usbLock);
    return SPI_WriteBusData(kSpiDescriptor, 0x0000) && SPI_WriteBusData(kSpiData, command) &&
           SPI_WriteBusData(kSpiStart, kStartTransmit) && SPI_WaitTxDone_Clear();
}

bool CIOUSB::SFlash_WREN() { return SpiCommand(kWriteEnable); }

bool CIOUSB::SFlash_WRDI() { return SpiCommand(kWriteDisable); }

bool CIOUSB::SFlash_ChkWIP()
{
    std::lock_guard lock(m_usbLock);
    const uint32_t start = platform::TickCount();
    uint32_t pause = kBusyPollFirstMs;
    for (;;) {
        const uint16_t readStatus[3] = {0x0800, kReadStatus, kReadStatus};
        uint16_t status = 0;
        if (!SpiBusWords(kSpiDescriptor, readStatus, 3) || !SPI_WriteBusData(kSpiStart, kStartStatusRead) ||
            !SPI_WaitRxDone_Clear() || !SPI_ReadBusData(kSpiData, &status))
            return false;
        if ((status & kWriteInProgress) == 0)
            return true;
        if (platform::TickCount() - start >= kFlashBusyTicks)
            return false;
        platform::SleepMs(pause);
        pause = std::min(pause * 2, kBusyPollLastMs);
    }
}

bool CIOUSB::SpiFlashErase(uint32_t a)
{
    std::lock_guard lock(m_usbLock);
    const uint16_t erase[3] = {0x0802, kBlockErase, kBlockErase};
    const bool ok = SFlash_WREN() && SpiBusWords(kSpiDescriptor, erase, 3) &&
                    SPI_WriteBusData(kSpiData, Doubled(a >> 16)) && SPI_WriteBusData(kSpiData, Doubled(a >> 8)) &&
                    SPI_WriteBusData(kSpiData, Doubled(a)) && SPI_WriteBusData(kSpiStart, kStartTransmit) &&
                    SPI_WaitTxDone_Clear() && SFlash_ChkWIP();
    // The latch is cleared also after a failure part-way.
    const bool disabled = SFlash_WRDI();
    return ok && disabled;
}

bool CIOUSB::SpiFlashWrite(uint32_t a, const uint8_t* buf, uint32_t len)
{
    std::lock_guard lock(m_usbLock);
    uint8_t block[kFlashPiece * kRecord / 2] = {};
    bool ok = true;
    for (uint32_t done = 0; ok && done < len;) {
        // A piece stays within one page, whose program would wrap to the page start.
        const uint32_t at = a + done;
        const uint32_t n = std::min({kFlashPiece, len - done, kFlashPage - at % kFlashPage});
        // The controller moves whole words: an odd piece takes a 0xFF byte along, which leaves
        // the flash byte it lands on as it was - before the piece when the piece ends the page,
        // else after it.
        uint8_t bytes[kFlashPiece + 1];
        uint32_t from = at;
        uint32_t count = n;
        if (n % 2 == 0) {
            std::memcpy(bytes, buf + done, n);
        } else if ((at + n) % kFlashPage == 0) {
            bytes[0] = 0xFF;
            std::memcpy(bytes + 1, buf + done, n);
            from = at - 1;
            count = n + 1;
        } else {
            std::memcpy(bytes, buf + done, n);
            bytes[n] = 0xFF;
            count = n + 1;
        }
        for (uint32_t w = 0; w < count / 2; ++w) {
            block[w * kRecord] = bytes[2 * w];
            block[w * kRecord + 1] = bytes[2 * w + 1];
        }
        const uint16_t descriptor[3] = {static_cast<uint16_t>(count / 2 - 1 + kDescriptorFifo),
                                        static_cast<uint16_t>(from & 0xFFFF),
                                        static_cast<uint16_t>((kPageProgram << 8) + ((from >> 16) & 0xFF))};
        const uint16_t control[3] = {m_wSpiCtrl[0], m_wSpiCtrl[1], kStartFifoProgram};
        // The flash clears its write-enable latch after every program.
        ok = SFlash_WREN() && SPI_WriteTxData(block, count / 2 * kRecord) &&
             SpiBusWords(kSpiDescriptor, descriptor, 3) && SpiBusWords(kSpiControl, control, 3) &&
             SPI_WaitTxDone_Clear() && SFlash_ChkWIP();
        done += n;
    }
    const bool disabled = SFlash_WRDI();
    return ok && disabled;
}

bool CIOUSB::SpiFlashRead(uint32_t a, uint8_t* buf, uint32_t len)
{
    std::lock_guard lock(m_usbLock);
    uint8_t block[kFlashPiece * kRecord / 2];
    for (uint32_t done = 0; done < len;) {
        const uint32_t at = a + done;
        const uint32_t n = std::min(kFlashPiece, len - done);
        const uint32_t words = (n + 1) / 2;  // an odd piece reads one byte more and drops it
        const uint16_t request[4] = {kReceiveDone, static_cast<uint16_t>(words - 1 + kDescriptorFifo),
                                     static_cast<uint16_t>(at & 0xFFFF),
                                     static_cast<uint16_t>((kRead << 8) + ((at >> 16) & 0xFF))};
        if (!SpiBusWords(kSpiStatus, request, 4) || !SPI_WriteBusData(kSpiStart, kStartFifoRead) ||
            !SPI_WaitRxDone() || !SPI_ReadRxData(block, words * kRecord))
            return false;
        for (uint32_t i = 0; i < n; ++i)
            buf[done + i] = block[i / 2 * kRecord + i % 2];
        done += n;
    }
    return SPI_WriteBusData(kSpiStatus, kReceiveDone);
}

// ---------------------------------------------------------------------------------------------
// Flash through the firmware

bool CIOUSB::FirmwareFlashRequests(uint32_t a, const uint8_t* data, uint8_t* into, uint32_t len)
{
    std::lock_guard lock(m_usbLock);
    uint8_t address[4] = {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a >> 16),
                          static_cast<uint8_t>(a >> 24)};
    // Data sent after a lost address would land somewhere else.
    if (!ControlWrite(kCmdFirmwareWrite, sizeof address, address, kFwAddress))
        return false;
    bool ok = true;
    for (uint32_t offset = 0; ok && offset < len; offset += kFirmwarePiece) {
        const uint32_t piece = std::min(kFirmwarePiece, len - offset);
        ok = into != nullptr ? ControlRead(kCmdFirmwareRead, piece, into + offset, kFwFlashData)
                             : ControlWrite(kCmdFirmwareWrite, piece, data + offset, kFwFlashData);
    }
    return ok;
}

// ---------------------------------------------------------------------------------------------

bool CIOUSB::SFlash_SectorErase(uint32_t a)
{
    if (m_Bcd == 0x602)
        return SpiFlashErase(a);
    const uint8_t address[3] = {static_cast<uint8_t>(a >> 16), static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)};
    return ControlWrite(kCmdFirmwareWrite, sizeof address, address, kFwFlashErase);
}

bool CIOUSB::SFlash_Write(uint32_t a, const uint8_t* buf, uint32_t len)
{
    if (len == 0)
        return true;
    if (buf == nullptr)
        return false;
    if (m_Bcd == 0x602)
        return SpiFlashWrite(a, buf, len);
    return FirmwareFlashRequests(a, buf, nullptr, len);
}

bool CIOUSB::SFlash_Read(uint32_t a, uint8_t* buf, uint32_t len)
{
    if (len == 0)
        return true;
    if (buf == nullptr)
        return false;
    if (m_Bcd == 0x602)
        return SpiFlashRead(a, buf, len);
    return FirmwareFlashRequests(a, nullptr, buf, len);
}
