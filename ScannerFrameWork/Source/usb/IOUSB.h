// The driver's USB layer: finding the scanner, opening it, its identity, the vendor control
// requests and the register, front-end and USB-side register access built on them, and the bulk
// pipes.
//
// Every vendor request is one control transfer with bRequest 0xA0 (0x40 out, 0xC0 in), the
// command in wValue and a sub-code or address in wIndex; it succeeds only when the whole length
// moved. The device's release number (m_Bcd) chooses the chip generation, whose record
// (UsbGeneration.h) gives the request forms: below 0x200, 0x200, 0x300, 0x400, 0x600 (registers
// read by index, bus-addressed bulk transfers) and 0x602.
//
// Requests that belong together (a register select and its value, a bulk header and its data,
// a read-modify-write) hold m_usbLock, a recursive lock, so the host thread, the scan task and
// the button task never interleave on the wire. A layer that strings several of these
// operations into one sequence holds it too (UsbLock()). It is the lock of the register images
// (CRegister::ImageLock()), so a pending-list send also never interleaves with another thread's
// field update.
//
// Register 0xFF is not a register of the images ("none"): an operation that names it answers
// false and sends nothing, and a run of registers that would pass 0xFE stops there and answers
// false.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "RecursiveMutex.h"
#include "Usb.h"
#include "settings/Registry.h"
#include "usb/UsbGeneration.h"

class CIOUSB : public virtual CRegistry {
public:
    CIOUSB();
    virtual ~CIOUSB();

    // Time-outs of the transfers (ms). A bulk write gets the base plus 1 ms per 4 KiB.
    static constexpr uint32_t kControlTimeoutMs = 5000;
    static constexpr uint32_t kBulkReadTimeoutMs = 3000;
    static constexpr uint32_t kBulkWriteTimeoutMs = 3000;
    static uint32_t BulkWriteTimeoutMs(uint32_t length) { return kBulkWriteTimeoutMs + length / 4096; }
    // Size of the bulk-in carry-over buffer, and so the largest bulk-in packet accepted.
    static constexpr uint32_t kLeftoverSize = 512;

    // ---- Discovery and opening ---------------------------------------------------------------
    // Start a search for the model's devices (ids of ThisModel()) and open the first; outputs
    // vendor id, product id and the serial number as an integer (0 when the device has none).
    // On false the outputs are unchanged.
    bool FindFirst(uint16_t& vid, uint16_t& pid, int& serial);
    // Open the next device of the search, releasing the one held.
    bool FindNext(uint16_t& vid, uint16_t& pid, int& serial);
    bool FindDevice(uint16_t& vid, uint16_t& pid, int& serial, bool first);
    // Opens the device found (configuration, first interface, bulk pipes), releasing whatever
    // this object held before; a device that has gone away and come back (power loss) is looked
    // up anew at its place, or by its serial number. The arguments are not used.
    bool OpenUsb(uint16_t a = 0, uint16_t b = 0);
    // Steps of OpenUsb: 0 on success, negative on failure.
    int configureDevice(platform::UsbHandle& dev);
    int getInterfaceNumber(int index, platform::UsbHandle& dev);
    // Chooses the bulk pipes of the open interface: -1 no interface, -2 a bulk-in or bulk-out
    // pipe missing, -3 a pipe whose maximum packet size is 0 (or above kLeftoverSize for in).
    int findPipes();
    // Resets the device and lets it go; always true.
    bool CloseUsb();
    void StopUsb(int) {}

    // Product string of the device found, copied (a search may replace it meanwhile on another
    // thread); empty when it has none.
    std::string DeviceName() const;
    // Copies the serial-number string of the open device into m_szSerial (at most 7 characters;
    // empty when it has none); false, m_szSerial unchanged, when no device is open.
    bool GetSerialNumberString();
    const char* SerialNumberString() const { return m_szSerial; }
    // Reads the speed status (from release 0x200) and treats the device as high-speed from then
    // on; always true.
    bool IsHispeed();
    bool Hispeed() const { return m_bHispeed; }
    // The release number, read by every thread on every register field access. A new value waits
    // for the sequence in progress, so that a sequence holding UsbLock() sees one release throughout.
    uint16_t Bcd() const { return m_Bcd; }
    void Bcd(uint16_t value);
    // The generation the release number chooses (UsbGenerationOf), replaced with it.
    const UsbGeneration& Generation() const { return *m_generation; }
    uint16_t VendorId() const { return m_wVendor; }
    uint16_t ProductId() const { return m_wProduct; }
    int SerialNumber() const { return m_nSerial; }
    bool IsOpen() const { return m_dev != nullptr; }

    // Vendor control requests; true only when the whole length moved.
    bool ControlRead(uint16_t value, uint32_t length, uint8_t* data, uint32_t index);
    bool ControlWrite(uint16_t value, uint32_t length, const uint8_t* data, uint32_t index);

    // The lock of compound request sequences, which is also the register images' lock.
    platform::RecursiveMutex& UsbLock() const { return m_usbLock; }

    // ---- Controller registers --------------------------------------------------------------
    // One register into v; v unchanged on failure. From release 0x600 a reply without its 0x55
    // marker is a failure.
    bool ReadReg(uint8_t r, uint8_t* v);
    // Registers r (high byte) and r + 1 into v; v unchanged on failure.
    bool ReadReg(uint8_t r, uint16_t* v);
    // Registers r .. r + n - 1 into buf[0 .. n - 1], stopping at the first failure; n = 0 is true.
    bool ReadRegs(uint8_t r, uint8_t* buf, uint32_t n);
    // {r, v} in one request; the image is left alone.
    bool MyWriteReg(uint8_t r, uint8_t v);
    // Writes r now; the image takes v and r leaves the dirty list whatever the outcome.
    bool WriteReg(uint8_t r, uint8_t v);
    // v over r (high byte) and r + 1, as one request.
    bool WriteReg16(uint8_t r, uint16_t v);
    // The low 24 bits of v over r (bits 16-23), r + 1 and r + 2, as one request.
    bool WriteReg24(uint8_t r, uint32_t v);
    // first = 0xFF: buf holds n bytes of {register, value} pairs; otherwise n values for
    // registers first, first + 1, ... With update the image takes every value sent and the
    // registers leave the dirty list, whatever the outcome.
    bool WriteRegs(uint8_t first, const uint8_t* buf, uint32_t n, bool update);
    // Sends every pending controller register in list order, then empties the list.
    bool WriteAllReg();
    // Front-end register a (0 to 47) through controller registers 0x51, 0x3A, 0x3B; takes a off
    // the front-end dirty list; neither image changes.
    bool WriteAfe(uint8_t a, uint16_t v);
    // Front-end register a through 0x50 (the image takes a) and the read-back registers 0x46,
    // 0x47: below release 0x600 a 16-bit value (0x46 high), v unchanged on failure; from 0x600
    // an 8-bit value (bit 7 from bit 0 of 0x46, bits 6-0 from 0x47), v = 0 on failure.
    bool ReadAfe(uint8_t a, uint16_t* v);
    // Sends every pending front-end register in list order, then empties the list.
    bool WriteAllAfe();
    // Read-modify-write of bits bit .. bit + width - 1 of r; a failed read writes nothing.
    bool WriteRegBit(uint8_t r, uint8_t bit, uint8_t width, uint8_t v);
    // Selects r for the following value request or bulk transfer.
    bool SetRegAddr(uint8_t r);
    bool WriteUsbReg(uint8_t r, uint8_t v);
    void DumpAllRegistersToConsole();
    void DumpRegisterToConsole(uint8_t r);
    // Registers r .. r + n - 1 (n at most 32) read through one bulk register read, composed
    // with the first most significant (only the last four fit). 0 when the read fails, comes
    // back short or the run would pass 0xFE; the second form also answers false then.
    // Its header replaces whatever bulk transaction the device has open, and drops what the last
    // read carried over: the scan task calls it only between its image transactions.
    int AdfReadRegs(uint8_t r, int n);
    bool AdfReadRegs(uint8_t r, int n, uint32_t& value);

    // ---- Bulk headers ----------------------------------------------------------------------
    // Short form {dir, target, mode byte, 0, len} (below release 0x600).
    bool SetBulkMode(uint8_t dir, uint8_t target, uint32_t len);
    bool SetDataBulk(uint32_t len, bool write);
    bool SetRegBulk(uint32_t len, bool write);
    // USB register 0x0F = d; d = -1 takes the setting EppMode[1], or 2.
    bool SetBulkDelay(int d);
    // Bus form {addr, len} with wIndex = kind (0 read, 1 write, 8 whole-scan read), from 0x600.
    bool SetupBulkLength(uint32_t addr, uint32_t len, uint8_t kind);

    // ---- Bulk pipes --------------------------------------------------------------------------
    // len bytes from the bulk-in pipe: first what the last read carried over, then whole packets
    // straight into buf, then one packet for the tail, whose bytes beyond the request are kept
    // for the next read. Fewer bytes than asked is a failure (nothing is carried over then).
    bool BulkRead(uint8_t* buf, uint32_t& len);
    // len bytes to the bulk-out pipe, the last packet padded with zeros (512-byte packets once
    // high-speed, else 64).
    bool BulkWrite(const uint8_t* buf, uint32_t& len);
    // Clears the halt of the bulk-out pipe after a failed write, so that the next write can go.
    bool CancelBulkWrite();

    // ---- Bulk transactions and device memory (IOUSBMemory.cpp) --------------------------------
    // A transaction is announced by a bulk header, moves its bytes in raw reads or writes that
    // count down m_dwBulkLeft, and is ended (or cancelled when bytes remain).
    //
    // Memory addresses are passed through as the chip's memory maps give them: below release
    // 0x600 in units of the chip's memory address registers (0x2A-0x2B, from 0x400 0x29-0x2B),
    // from 0x600 a byte address on the chip's bus (DRAM from 0x10000000). Lengths are bytes.

    // Command 0x8D: the device drops the transaction in progress.
    bool CancelBulk();
    bool StartReadTransaction(uint32_t len, uint32_t addr);
    // Counts a read transaction of len bytes whose header the caller has sent itself (the scan
    // task's own headers): what is left, its padding to whole 512-byte blocks, and nothing carried
    // over from the transaction before. The caller holds UsbLock() over the header and this.
    void BeginReadTransaction(uint32_t len);
    // The next part of the read transaction: len is first limited to what is left.
    bool ReadRawData(uint8_t* buf, uint32_t& len);
    // Ends the read transaction: cancels it when bytes remain beyond its last partial 512-byte
    // block (*aborted = 1 then, else 0), drops what was carried over (on every release: those
    // bytes belong to the transaction that ends), waits for the device.
    bool EndReadTransaction(int* aborted = nullptr);
    // One whole read transaction; len is left as it was. The transaction is ended also after a
    // failed read, so that the device drops what it still holds.
    bool ReadTransaction(uint8_t* buf, uint32_t& len, uint32_t addr);
    bool ReadData(uint32_t addr, uint8_t* buf, uint32_t& len);
    // A transaction carries at most the generation's largestTransaction bytes (less than 0x10000
    // below release 0x600); a longer one is refused without a request and counts nothing
    // (m_dwBulkLeft 0), so no data follows it.
    bool StartWriteTransaction(uint32_t len, uint32_t addr);
    // The next part of the write transaction, after a pause of kRawWritePauseMs; len is first
    // limited to what is left.
    bool WriteRawData(const uint8_t* buf, uint32_t& len);
    // Ends the write transaction: cancels (from 0x200) or ends (below) it when bytes remain.
    bool EndWriteTransaction();
    // Writes len bytes in transactions of at most the generation's writePiece bytes (0xFE00 below
    // release 0x600; the chip continues where the last one ended); afterwards len is the number of
    // bytes attempted.
    bool WriteTransaction(const uint8_t* buf, uint32_t& len, uint32_t addr);
    bool WriteData(uint32_t addr, const uint8_t* buf, uint32_t& len);
    // WriteData of len / 4 32-bit words, sent little-endian whatever the host's order; buf is
    // as it was afterwards.
    bool WriteDataInt32Host(uint32_t addr, uint32_t* buf, uint32_t& len);
    // The chip's SRAM (releases 0x300 to 0x5FF) through port 0x28: true without a request below
    // 0x300, false from 0x600 (those chips have their tables on the bus).
    bool WriteSramData(uint16_t addr, const uint8_t* buf, const uint32_t* len);
    // Releases from 0x600: len bytes from the chip's bus; the tables at 0x1000000 to 0x1000A7F
    // 16 bits at a time through the APB window, everything else with one bulk read.
    bool ReadBulkData(uint32_t addr, uint8_t* buf, uint32_t& len);
    bool WriteBulkData(uint32_t addr, const uint8_t* buf, uint32_t& len);
    // The APB window: the bus register to read (command 0x8B/6), and its 32-bit value (0x8A/5).
    bool APBWriteAddr(uint32_t addr);
    bool APBReadData(uint32_t* d);
    // Both as one sequence: the 32-bit bus register at addr into d (d unchanged on failure).
    bool APBReadRegister(uint32_t addr, uint32_t* d);
    // The memory of a second chip behind the first: an address request, then 64-byte pieces.
    bool Slave_WriteBulkData(uint32_t addr, const uint8_t* buf, uint32_t len);
    // Reads len bytes of the second chip's memory the same way (data requests 0x8A/0x0C).
    bool Slave_ReadBulkData(uint32_t addr, uint8_t* buf, uint32_t len);

    static constexpr uint32_t kFirmwarePiece = 64;  // data bytes per firmware request
    static constexpr uint32_t kRawWritePauseMs = 100;
    static constexpr uint32_t kReadTransactionPauseMs = 10;
    static constexpr int kTransferStatusPolls = 256;

    // ---- Serial flash (IOUSBFlash.cpp) ----------------------------------------------------------
    // Flash addresses are byte addresses (24 bits used). Release 0x602 drives the chip's SPI
    // controller from the host; every other release asks the chip's firmware.
    //
    // Erases the 64 KiB block that holds a.
    bool SFlash_SectorErase(uint32_t a);
    // Programs len bytes from a (the bytes must have been erased): on 0x602 in pieces within one
    // 256-byte page, each with its own write enable, a wait until the flash has finished and a
    // read-back; false when a piece does not hold what was sent (the firmware checks its own).
    bool SFlash_Write(uint32_t a, const uint8_t* buf, uint32_t len);
    bool SFlash_Read(uint32_t a, uint8_t* buf, uint32_t len);
    // The flash's identification (manufacturer, memory type, capacity) into id. Release 0x602
    // only, with the flash's own read-identification command: the firmware of the other releases
    // has no request for it, so there the answer is false without a request, id untouched.
    static constexpr uint32_t kFlashIdBytes = 3;
    bool SFlash_RDID(uint8_t (&id)[kFlashIdBytes]);
    // Release 0x602: write enable and disable, and the wait for the end of a program or erase
    // (at most kFlashBusyTicks).
    bool SFlash_WREN();
    bool SFlash_WRDI();
    bool SFlash_ChkWIP();
    bool SPI_WriteBusData(uint32_t addr, uint16_t v);
    bool SPI_ReadBusData(uint32_t addr, uint16_t* v);
    bool SPI_WriteTxData(const uint8_t* buf, uint32_t n);
    bool SPI_ReadRxData(uint8_t* buf, uint32_t n);
    // Waits for the SPI controller's receive-done (then clears it), transmit-done (then clears
    // it) and receive-done bits.
    bool SPI_WaitRxDone_Clear();
    bool SPI_WaitTxDone_Clear();
    bool SPI_WaitRxDone();

    static constexpr uint32_t kFlashPiece = 32;        // data bytes per FIFO transfer (0x602)
    static constexpr uint32_t kFlashPage = 256;
    static constexpr uint32_t kFlashBusyTicks = 60000;   // 1000 s
    static constexpr uint32_t kSpiWaitTicks = 10000;     // about 167 s
    static constexpr uint32_t kTxDonePollMs = 100;
    // Pauses between busy polls: from the first to the last, doubling.
    static constexpr uint32_t kBusyPollFirstMs = 1;
    static constexpr uint32_t kBusyPollLastMs = 32;

    // ---- Clocks and interrupt status (IOUSBClock.cpp) -----------------------------------------
    // Programs the system clock (USB register 0x10, from release 0x300) and records mhz; a
    // value the chip does not take answers false and is still recorded. A value of 0 or below is
    // refused and not recorded.
    bool SysClock(int mhz);
    int SysClock() const { return m_nSysClock; }
    // Programs the AHB clock (USB register 0x13) from release 0x600; true without a request
    // below.
    bool AhbClock(int mhz, bool second);
    // Reads the interrupt status (releases 0x302, 0x306 and from 0x400): v = the event, true;
    // with no event (or a failed read) v = 0 after a sleep of ms, false.
    bool Interrupt(uint8_t& v, int ms);
    bool CloseAdfInterrupt() { return false; }

protected:
    // Releases the handle and interface held, without a reset.
    void ReleaseDevice();
    // The mode byte and the USB register 0x0F value that the setting EppMode gives for a read
    // header (high-speed entries, or the full-speed ones).
    uint8_t EppModeByte(int slot) const;
    // The memory address registers (below 0x600); true from 0x600, where the header carries it.
    bool SetMemoryAddress(uint32_t addr);
    // The transfer-status polls that end a transaction (from 0x200).
    bool WaitTransferDone();
    // Flash on the chip's SPI controller (0x602) and through the firmware.
    bool SpiFlashErase(uint32_t a);
    bool SpiFlashWrite(uint32_t a, const uint8_t* buf, uint32_t len);
    bool SpiFlashRead(uint32_t a, uint8_t* buf, uint32_t len);
    bool SpiCommand(uint16_t command);
    // Polls the status register until bit is set (then clears it when asked), at most
    // kSpiWaitTicks; pauseMs between polls, 0 for the busy-wait back-off.
    bool SpiWaitStatus(uint16_t bit, bool clear, uint32_t pauseMs);
    bool SpiBusWords(uint32_t addr, const uint16_t* words, uint32_t count);
    // The firmware's address request (0x8B/0x0B), then the data in requests of at most
    // kFirmwarePiece bytes with sub-code dataIndex: written from data, or read into into when it
    // is given. Stops at the first failure; nothing follows a failed address.
    bool FirmwareRequests(uint32_t addr, uint16_t dataIndex, const uint8_t* data, uint8_t* into, uint32_t len);

    bool m_bBox = false;
    char m_szSerial[8] = {};
    uint32_t m_dwBulkLeft = 0;
    uint32_t m_dwBulkPad = 0;
    std::string m_productName;  // written and read under m_usbLock
    std::atomic<bool> m_bHispeed{false};
    int m_nSysClock = 30;
    uint16_t m_wVendor = 0;
    uint16_t m_wProduct = 0;
    std::atomic<uint16_t> m_Bcd{0};  // written under m_usbLock, with m_generation
    std::atomic<const UsbGeneration*> m_generation{&UsbGenerationOf(0)};
    int m_nSerial = 0;
    // The search: the devices listed by its start and the next one to take.
    std::vector<std::shared_ptr<platform::UsbDevice>> m_iterator;
    size_t m_nextDevice = 0;
    std::shared_ptr<platform::UsbDevice> m_service;  // the device found last
    platform::UsbBus* m_bus = nullptr;               // the bus searched
    std::unique_ptr<platform::UsbHandle> m_dev;      // the open device
    bool m_intf = false;                             // its first interface is claimed
    std::vector<platform::UsbEndpoint> m_endpoints;  // of the claimed interface
    uint8_t m_byInterrupt = 0;
    uint8_t m_byOutPipe = 0;  // endpoint address; 0 none
    uint8_t m_byInPipe = 0;   // endpoint address; 0 none
    uint32_t m_nInPacket = 0;
    std::array<uint8_t, kLeftoverSize> m_byLeftover{};
    uint16_t m_wLeftover = 0;
    uint16_t m_wSpiCtrl[2] = {4, 1};

private:
    // Looks the device held up again on the bus after it went away; false when it is not there.
    bool Rediscover();
    // One control transfer; moved is the data-stage length that went.
    platform::UsbStatus Transfer(uint16_t value, uint32_t length, uint8_t* in, const uint8_t* out, uint32_t index,
                                 uint32_t& moved);
    // A {register, value} pair list in one bulk transfer (below 0x200) or in 64-byte requests;
    // the caller holds m_usbLock.
    bool SendRegisterList(const uint8_t* list, uint32_t length);
    // The short-form header {dir, target, mode, 0, len} (command 0x82).
    bool SendShortHeader(uint8_t dir, uint8_t target, uint8_t mode, uint32_t len);

    // The register images' lock, shared so that sequences and image updates exclude each other.
    platform::RecursiveMutex& m_usbLock = ImageLock();
};
