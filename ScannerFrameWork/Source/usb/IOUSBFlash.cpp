// CIOUSB: the scanner's serial flash. Release 0x602 drives the chip's SPI controller from the
// host over the chip's bus and sends the flash's own commands; every other release asks the
// chip's firmware in 64-byte pieces.
//
// SPI controller registers (16 bits, little-endian, on the bus):
//   0x3000000, 0x3000002  control words, written before each program
//   0x3000004  start: 0x0010 a command's reply (status, identification), 0x0020 transmit, 0x0810 read into the receive FIFO,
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
#include "usb/IOUSB.h"
#include "usb/IOUSBWire.h"

using namespace usbwire;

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
constexpr uint16_t kDescriptorStatusRead = 0x0800;  // command byte from 0x300000A, one reply byte
constexpr uint16_t kDescriptorAddressed = 0x0802;   // command byte from 0x300000A, three address bytes
constexpr uint16_t kDescriptorIdRead = 0x0802;      // command byte from 0x300000A, three reply bytes

// Flash commands, doubled into a 16-bit word where the controller wants them so.
constexpr uint16_t kWriteEnable = 0x0606;
constexpr uint16_t kWriteDisable = 0x0404;
constexpr uint16_t kReadStatus = 0x0505;
constexpr uint16_t kBlockErase = 0xD8D8;
constexpr uint16_t kReadId = 0x9F9F;
constexpr uint8_t kRead = 0x03;
constexpr uint8_t kPageProgram = 0x02;
constexpr uint16_t kWriteInProgress = 0x0001;

constexpr uint32_t kRecord = 16;

uint16_t Doubled(uint32_t byte) { return static_cast<uint16_t>((byte & 0xFF) * 0x0101); }

enum class Poll { Done, Again, Failed };

// Runs step until it answers Done (true) or Failed (false), or until limitTicks have passed since
// the first step (false). Between steps it sleeps pauseMs, or with pauseMs 0 a pause that starts
// at 1 ms and doubles up to 32 ms: a wait that polls without a pause would keep the bus and the
// USB lock busy for as long as the flash works.
template <class Step>
bool PollWithin(uint32_t limitTicks, uint32_t pauseMs, Step step)
{
    const uint32_t start = platform::TickCount();
    uint32_t backOff = CIOUSB::kBusyPollFirstMs;
    for (;;) {
        const Poll result = step();
        if (result != Poll::Again)
            return result == Poll::Done;
        if (platform::TickCount() - start >= limitTicks)
            return false;
        platform::SleepMs(pauseMs != 0 ? pauseMs : backOff);
        backOff = std::min(backOff * 2, CIOUSB::kBusyPollLastMs);
    }
}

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
    *v = Le16(bytes);
    return true;
}

bool CIOUSB::SPI_WriteTxData(const uint8_t* buf, uint32_t n) { return WriteBulkData(kSpiData, buf, n); }

bool CIOUSB::SPI_ReadRxData(uint8_t* buf, uint32_t n) { return ReadBulkData(kSpiData, buf, n); }

bool CIOUSB::SpiBusWords(uint32_t addr, const uint16_t* words, uint32_t count)
{
    uint8_t bytes[16];
    if (count == 0 || count > sizeof bytes / 2)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        PutLe16(bytes + 2 * i, words[i]);
    uint32_t len = 2 * count;
    return WriteBulkData(addr, bytes, len);
}

bool CIOUSB::SpiWaitStatus(uint16_t bit, bool clear, uint32_t pauseMs)
{
    const bool set = PollWithin(kSpiWaitTicks, pauseMs, [&] {
        uint16_t status = 0;
        if (!SPI_ReadBusData(kSpiStatus, &status))
            return Poll::Failed;
        return (status & bit) != 0 ? Poll::Done : Poll::Again;
    });
    return set && (!clear || SPI_WriteBusData(kSpiStatus, bit));
}

// The receive-done waits pause between polls (see PollWithin); the transmit-done wait keeps its
// 100 ms.
bool CIOUSB::SPI_WaitRxDone_Clear() { return SpiWaitStatus(kReceiveDone, true, 0); }

bool CIOUSB::SPI_WaitTxDone_Clear() { return SpiWaitStatus(kTransmitDone, true, kTxDonePollMs); }

bool CIOUSB::SPI_WaitRxDone() { return SpiWaitStatus(kReceiveDone, false, 0); }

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
    return PollWithin(kFlashBusyTicks, 0, [this] {
        const uint16_t readStatus[3] = {kDescriptorStatusRead, kReadStatus, kReadStatus};
        uint16_t status = 0;
        if (!SpiBusWords(kSpiDescriptor, readStatus, 3) || !SPI_WriteBusData(kSpiStart, kStartStatusRead) ||
            !SPI_WaitRxDone_Clear() || !SPI_ReadBusData(kSpiData, &status))
            return Poll::Failed;
        return (status & kWriteInProgress) == 0 ? Poll::Done : Poll::Again;
    });
}

bool CIOUSB::SpiFlashErase(uint32_t a)
{
    std::lock_guard lock(m_usbLock);
    const uint16_t erase[3] = {kDescriptorAddressed, kBlockErase, kBlockErase};
    const bool ok = SFlash_WREN() && SpiBusWords(kSpiDescriptor, erase, 3) &&
                    SPI_WriteBusData(kSpiData, Doubled(a >> 16)) && SPI_WriteBusData(kSpiData, Doubled(a >> 8)) &&
                    SPI_WriteBusData(kSpiData, Doubled(a)) && SPI_WriteBusData(kSpiStart, kStartTransmit) &&
                    SPI_WaitTxDone_Clear() && SFlash_ChkWIP();
    // Write disable goes out also after a failure part-way, so that no write-enable latch is left
    // set behind a failed erase.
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
        // The controller moves whole words: an odd piece takes a 0xFF byte along after its data,
        // which leaves the flash byte it lands on as it was (at the page end the program wraps it
        // to the page start).
        const uint32_t words = (n + 1) / 2;
        for (uint32_t i = 0; i < 2 * words; ++i)
            block[i / 2 * kRecord + i % 2] = i < n ? buf[done + i] : 0xFF;
        const uint16_t descriptor[3] = {static_cast<uint16_t>(words - 1 + kDescriptorFifo),
                                        static_cast<uint16_t>(at & 0xFFFF),
                                        static_cast<uint16_t>((kPageProgram << 8) + ((at >> 16) & 0xFF))};
        const uint16_t control[3] = {m_wSpiCtrl[0], m_wSpiCtrl[1], kStartFifoProgram};
        // The flash clears its write-enable latch after every program, so each piece has its own.
        // A program that leaves the bits as they were shows only in the bytes: each piece is read
        // back once it is done.
        uint8_t check[kFlashPiece];
        ok = SFlash_WREN() && SPI_WriteTxData(block, words * kRecord) && SpiBusWords(kSpiDescriptor, descriptor, 3) &&
             SpiBusWords(kSpiControl, control, 3) && SPI_WaitTxDone_Clear() && SFlash_ChkWIP() &&
             SpiFlashRead(at, check, n) && std::memcmp(check, buf + done, n) == 0;
        done += n;
    }
    // Write disable goes out also after a failed piece.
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

bool CIOUSB::SFlash_SectorErase(uint32_t a)
{
    if (Generation().flash == usbgen::FlashPath::HostSpi)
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
    if (Generation().flash == usbgen::FlashPath::HostSpi)
        return SpiFlashWrite(a, buf, len);
    return FirmwareRequests(a, kFwFlashData, buf, nullptr, len);
}

bool CIOUSB::SFlash_Read(uint32_t a, uint8_t* buf, uint32_t len)
{
    if (len == 0)
        return true;
    if (buf == nullptr)
        return false;
    if (Generation().flash == usbgen::FlashPath::HostSpi)
        return SpiFlashRead(a, buf, len);
    return FirmwareRequests(a, kFwFlashData, nullptr, buf, len);
}

bool CIOUSB::SFlash_RDID(uint8_t (&id)[kFlashIdBytes])
{
    if (Generation().flash != usbgen::FlashPath::HostSpi)
        return false;
    std::lock_guard lock(m_usbLock);
    // Each reply byte comes back doubled into a word of the data port.
    const uint16_t readId[3] = {kDescriptorIdRead, kReadId, kReadId};
    uint16_t words[kFlashIdBytes] = {};
    if (!SpiBusWords(kSpiDescriptor, readId, 3) || !SPI_WriteBusData(kSpiStart, kStartStatusRead) ||
        !SPI_WaitRxDone_Clear())
        return false;
    for (uint16_t& w : words) {
        if (!SPI_ReadBusData(kSpiData, &w))
            return false;
    }
    for (uint32_t i = 0; i < kFlashIdBytes; ++i)
        id[i] = static_cast<uint8_t>(words[i]);
    return true;
}
