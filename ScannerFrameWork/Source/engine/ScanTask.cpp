// The scan task: StartScan2 makes the semaphores that couple the task to the reader, starts the
// task, loads the gamma tables and starts the chip; the task waits for the chip's first data,
// arms the bulk transfer and reads one chip line into each free ring slot, signalling it ready;
// StopScan ends the scan from the reader's side.
//
// Ownership of the chip's stop: whichever side ends a started scan stops it, once (StopChip);
// the task when it has read or fails, StopScan when the task ended before the data came.
//
// Both sides (side mode 6): the chip sends each line of a duplex feeder scan as one line twice the
// length of a side's, the rear side's half first; DuplexImageProcess splits it into the front
// side's ring (B) and the rear side's (A), after a colour line's greens, which the two sensors'
// wiring crosses between the halves, are given back to their own sides (SplitDuplexLine). A
// colour-to-gray duplex line carries the front side in
// its first channel and the rear side in its second; DuplexColorToGray splits it. The free slots
// of both rings are counted together (twice a ring's lines): the task takes two counts a chip
// line and the reader gives one back per line of either side, so a reader that takes the sides
// in turn, as the front ends do, never has a slot written under it.
#include "engine/Scan.h"
#include "engine/ScanSteps.h"

#include "Clock.h"
#include "Log.h"
#include "engine/LineTemplates.h"
#include "frontend/FrontEndShared.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

// ---- Arithmetic ----------------------------------------------------------------------------------

namespace scan_task {

GammaChoice ChooseGamma(const GammaInput& in)
{
    GammaChoice c;
    if (!in.gammaOn)
        return c;
    c.softMap16 = true;
    if (in.inverted && !(in.bits16 && in.disable16Gamma))
        c.invert = in.mode == 1 && in.source == 2 ? Invert::Reverse : Invert::Complement;
    if (in.bits16) {
        c.chipGammaOff = true;
    } else {
        c.writeTables = true;
        c.chipGammaOff = in.hostCorrect;
    }
    return c;
}

int ChunkLines(int limit, int limitSetting, int bpl, bool colorToGray, int readLines, int n)
{
    int64_t lines;
    if (!colorToGray)
        lines = bpl > 0 ? limit / bpl : 0;
    else if (limitSetting <= 100)
        lines = limit > 0 ? readLines / limit : 0;
    else
        lines = bpl > 0 ? limit / (3 * int64_t{bpl}) : 0;
    if (lines % 2 != 0)
        --lines;
    if (lines > readLines)
        lines = readLines;
    if (lines <= 0)
        lines = 2;
    // An n-line read must come from one chunk.
    n = std::max(n, 1);
    lines = std::max<int64_t>(lines / n * n, n);
    return static_cast<int>(lines);
}

void AverageLines(const uint8_t* src, uint8_t* dst, int lineBytes, int bits, int pixels, int n)
{
    if (n < 1 || pixels <= 0 || lineBytes <= 0)
        return;
    const int samples = bits == 24 || bits == 48 ? 3 * pixels : bits == 8 || bits == 16 ? pixels : 0;
    if (samples == 0)
        return;
    if (bits == 8 || bits == 24) {
        if (samples > lineBytes)
            return;
        for (int i = 0; i < samples; ++i) {
            uint32_t sum = 0;
            for (int k = 0; k < n; ++k)
                sum += src[size_t(k) * lineBytes + i];
            dst[i] = static_cast<uint8_t>(sum / n);
        }
        return;
    }
    // 16-bit samples, least significant byte first as the chip sends them.
    const size_t stride = size_t(lineBytes) & ~size_t{1};
    if (size_t(samples) * 2 > stride)
        return;
    for (int i = 0; i < samples; ++i) {
        uint64_t sum = 0;
        for (int k = 0; k < n; ++k) {
            const uint8_t* p = src + k * stride + size_t(i) * 2;
            sum += uint32_t{p[0]} | uint32_t{p[1]} << 8;
        }
        const uint32_t mean = static_cast<uint32_t>(sum / n);
        dst[2 * i] = static_cast<uint8_t>(mean);
        dst[2 * i + 1] = static_cast<uint8_t>(mean >> 8);
    }
}

}  // namespace scan_task

// ---- CScan -----------------------------------------------------------------------------------------

std::atomic<int> g_SemaphoreCounter{0};

namespace {

constexpr uint16_t kGL846 = 0x600;
constexpr uint32_t kImageAddress = 0x10000000;
constexpr uint8_t kPortReadData = 0x45;
constexpr uint8_t kBusKindRead = 0;
constexpr uint8_t kBusKindWholeScan = 8;
constexpr int64_t kFreeSlotWaitMs = 6000;
// Bytes a bulk read of the task takes at most: few enough that a slow scanner's lines come well
// within the read's time-out, enough to cut the hand-offs between the task and the reader.
constexpr int64_t kTaskBatchBytes = 256 * 1024;
constexpr int kFirstDataWords = 4;
constexpr int kScanStopTicks = 100;
constexpr int kMotorStopTicks = 10000;
constexpr platform::Micros kFeederCheckUs = 100000;  // a jam or an open cover while a page is read

using TaskEnd = CScan::TaskEnd;

// The task's reading ended as end: no line comes any more, so a reader waiting on a ring with no
// line left wakes now rather than at the end of its wait (a ring that still holds lines is read
// to its end first).
void EndReading(CScan& scan, TaskEnd end)
{
    scan.m_taskEnd = end;
    for (platform::Semaphore* ready : {scan.m_semReady.get(), scan.m_semReadyA.get(), scan.m_semReadyB.get()})
        if (ready && ready->count() == 0)
            ready->cancel();
}

}  // namespace

bool CScan::IsFeederScan() { return m_nSource == kSourceAdf || ApplyAdfScan() != 0; }

bool CScan::StartScan2(int mode)
{
    Scanning(false);
    // A task of an earlier scan that nobody stopped must not serve this one.
    EndTask();

    const bool duplex = m_nSide == kSideBoth;
    // What the task cannot read is refused before anything is made: chunk-counted rings, a
    // colour-to-gray scan of one side, duplex depths the split does not move.
    const int bits = m_imgScan.nBits;
    const bool splittable = m_bColorToGray ? bits == 8 || bits == 16 : bits == 8 || bits == 16 || bits == 24 || bits == 48;
    if (GetScanBulk(0) > 0 || (m_bColorToGray && !duplex) || (duplex && !splittable)) {
        platform::Log(platform::kLogError, "scan layout not supported (side %d, colour to gray %d, chunk %d)", m_nSide,
                      m_bColorToGray ? 1 : 0, GetScanBulk(0));
        return false;
    }
    // Compressed lines would reach the ring as packed bytes; nothing here unpacks them.
    if (_COMPENB(false) == 1) {
        platform::Log(platform::kLogError, "scan refused: the chip's image compression is on");
        return false;
    }
    const bool rings = duplex ? m_pDuplexBufA && m_pDuplexBufB : m_pScanBuf != nullptr;
    if (!rings || m_nBufLines <= 0 || m_imgScan.nBytesPerLine <= 0) {
        platform::Log(platform::kLogError, "scan started without a line ring");
        return false;
    }
    // One read (every sample line of a multi-sampled line) and a transfer armed whole must fit a
    // transfer's 32-bit length.
    const int64_t oneRead = int64_t{ChipLineBytes()} * (duplex ? 1 : SamplesPerLine());
    const int64_t whole = GetLimitScan() != 0 ? 0 : int64_t{m_nReadLines} * ChipLineBytes();
    if (oneRead > UINT32_MAX || whole > UINT32_MAX) {
        platform::Log(platform::kLogError, "scan refused: a read of %lld or a transfer of %lld bytes",
                      static_cast<long long>(oneRead), static_cast<long long>(whole));
        return false;
    }

    m_taskEnd = TaskEnd::Reading;
    const int slots = duplex ? 2 * m_nBufLines : m_nBufLines;
    m_semFree = std::make_unique<platform::Semaphore>(slots, slots);
    if (duplex) {
        m_semReadyA = std::make_unique<platform::Semaphore>(0, m_nBufLines);
        m_semReadyB = std::make_unique<platform::Semaphore>(0, m_nBufLines);
    } else {
        m_semReady = std::make_unique<platform::Semaphore>(0, m_nBufLines);
    }
    m_queueScan = std::make_unique<platform::Semaphore>(0, 1);
    m_taskScan = std::make_unique<platform::Task>("scan task");
    if (!m_taskScan->start([this](platform::Task&) { ScanThread(this); })) {
        EndTask();
        return false;
    }

    platform::SleepMs(static_cast<uint32_t>(std::max(LeadTime(), 0)));

    const scan_task::GammaChoice gamma = scan_task::ChooseGamma(
        {_GMMENB(false) == 1, (m_imgScan.nFlags & kImgInvert) != 0, Is16Bits(), Disable16BitGamma() != 0, mode,
         m_nSource, m_bHostCorrect});
    m_bSoftMap16 = gamma.softMap16;
    if (gamma.invert != scan_task::Invert::None)
        InverseMap(gamma.invert == scan_task::Invert::Complement);
    if (gamma.writeTables)
        WriteMap(false);
    if (gamma.chipGammaOff)
        _GMMENB(0, false);

    bool ok = WriteAllReg();
    if (ok)
        StartTestPattern();
    ok = ok && StartChip(mode);
    if (!ok) {
        EndTask();
        StopChip();
        DropSemaphores();
        m_queueScan.reset();
        return false;
    }
    Scanning(true);
    return true;
}

bool CScan::StartTestPattern()
{
    if (EnablePattern() == 0)
        return true;
    bool ok = _GMMENB(0, true);
    if (Bcd() >= kGL846)
        ok = WriteRegBit(0xFE, 0, 4, 8) && ok;  // register 0xFF is not one the host writes
    ok = _OPTEST(2, true) && ok;
    return _DVDSET(0, true) && ok;
}

bool CScan::StartChip(int mode)
{
    const bool feeder = IsFeederScan();
    m_bChipStarted = true;
    bool ok;
    if (Bcd() < kGL846) {
        ok = _SCAN(1, true);
        if (ok && feeder)
            ok = _ADFSEL(1, true);
    } else {
        ok = true;
        if (feeder) {
            const bool fullPage = m_imgScan.nY == 0 && _AUTOADF(false) != 0 && _FULLPAGE(false) != 0 && mode == 1 &&
                                  IsApiObject() && (start_scan.byOptions & kOptionFullPage) != 0;
            if (fullPage) {
                ok = _AGOHOME(1, true);
            } else {
                ok = _AUTOADF(0, true) && _FULLPAGE(0, true);
            }
            ok = ok && _ADFSEL(1, true);
        }
        ok = ok && _SCAN(1, true);
    }
    return ok && _MOVE(1, true);
}

void CScan::StopChip()
{
    if (!m_bChipStarted.exchange(false))
        return;
    std::lock_guard lock(UsbLock());
    const bool feeder = IsFeederScan();
    if (feeder) {
        _ADFSEL(0, true);
        _GPOADF(0, true);
        if (Bcd() > kGL846)
            _FEEDL(1, true);
    }
    _SCAN(0, true);
}

void CScan::DropSemaphores()
{
    m_semFree.reset();
    m_semReady.reset();
    m_semReadyA.reset();
    m_semReadyB.reset();
}

void CScan::EndTask()
{
    if (!m_taskScan)
        return;
    m_taskScan->requestStop();
    for (platform::Semaphore* sem : {m_semFree.get(), m_semReady.get(), m_semReadyA.get(), m_semReadyB.get()})
        if (sem)
            sem->cancel();
    m_taskScan->join();
    m_taskScan.reset();
    m_queueScan.reset();
}

int CScan::ScanThread(void* scan)
{
    static_cast<CScan*>(scan)->DoScanThread();
    return 0;
}

bool CScan::StartScanThread()
{
    m_bScanThreadActive = false;
    while (!Scanning()) {
        if (m_taskScan->stopRequested())
            return false;
        m_taskScan->sleepMs(1);
    }

    const bool feeder = IsFeederScan();
    bool dataSeen = false;
    while (Scanning() && !m_taskScan->stopRequested()) {
        if (feeder && m_nScanStatus == kStatusNormal) {
            if (DocumentJam()) {
                m_nScanStatus = kStatusJam;
                m_bDocJam = true;
                break;
            }
            if (CoverSel()[0] != 0 && _COVERSNR(true) == 0) {
                m_nScanStatus = kStatusCoverOpen;
                m_bCoverOpen = true;
                break;
            }
        }
        if (!dataSeen) {
            dataSeen = _BUFEMPTY(true) == 0;
            continue;
        }
        if (_VALIDWORD(true) < kFirstDataWords)
            continue;

        const int bpl = m_imgScan.nBytesPerLine;
        const int chipLine = ChipLineBytes();
        m_nChunkLines = 0;
        m_nChunkLinesLeft = 0;
        std::lock_guard lock(UsbLock());
        if (GetLimitScan() != 0) {
            // A duplex line counts as the double-width line the chip sends.
            m_nChunkLines = scan_task::ChunkLines(GetLimitScan(), LimitScan(), m_bColorToGray ? bpl : chipLine,
                                                  m_bColorToGray, m_nReadLines, SamplesPerLine());
            m_nChunkLinesLeft = m_nChunkLines;
            const uint32_t bytes = static_cast<uint32_t>(int64_t{m_nChunkLinesLeft} * chipLine);
            if (Bcd() < kGL846) {
                SetBulkDelay(-1);
                SetRegAddr(kPortReadData);
            }
            ArmChunk(bytes);
        } else {
            const uint32_t total = static_cast<uint32_t>(int64_t{m_nReadLines} * chipLine);
            if (Bcd() < kGL846) {
                StartReadTransaction(total, kImageAddress);
            } else {
                BeginReadTransaction(total);
                SetupBulkLength(kImageAddress, total, kBusKindWholeScan);
            }
        }
        m_bScanThreadActive = true;
        break;
    }
    return m_bScanThreadActive;
}

bool CScan::ArmChunk(uint32_t bytes)
{
    std::lock_guard lock(UsbLock());
    BeginReadTransaction(bytes);
    if (Bcd() >= kGL846)
        return SetupBulkLength(kImageAddress, bytes, kBusKindRead);
    return SetDataBulk(bytes, false);
}

int CScan::ChipLineBytes() const
{
    const int bpl = m_imgScan.nBytesPerLine;
    if (m_bColorToGray)
        return 3 * bpl;
    return m_nSide == kSideBoth ? 2 * bpl : bpl;
}

int CScan::TaskBatchLines() const
{
    if (m_nSide != kSideBoth && SamplesPerLine() > 1)
        return 1;  // n sensor lines a ring line: one ring line a read
    const int64_t chipLine = std::max(ChipLineBytes(), 1);
    // Slots free once the reader has caught up: the ring less the delay lines it keeps.
    const int room = std::max(m_nBufLines - (std::max(m_nDelayLines, 1) - 1), 1);
    return static_cast<int>(std::clamp<int64_t>(kTaskBatchBytes / chipLine, 1, room));
}

int CScan::TakeFreeSlots(int lines)
{
    const int perLine = m_nSide == kSideBoth ? 2 : 1;
    int taken = 0;
    switch (m_semFree->take(lines * perLine, lines * perLine, kFreeSlotWaitMs, taken)) {
    case platform::Semaphore::Result::Signalled:
        return taken / perLine;
    case platform::Semaphore::Result::TimedOut:
        return 0;
    case platform::Semaphore::Result::Cancelled:
        break;
    }
    return -1;
}

void CScan::SplitDuplexLine(unsigned char* raw, unsigned char* front, unsigned char* rear, int bpl)
{
    const int bits = m_imgScan.nBits;
    if (bits == 24 || bits == 48)
        line_assembly::UncrossDuplexGreens(raw, bpl, bits / 24, m_imgScan.nPixels);
    DuplexImageProcess(raw, front, rear, bpl, bits);
}

void CScan::DoScanThread()
{
    const bool duplex = m_nSide == kSideBoth;
    const int bpl = m_imgScan.nBytesPerLine;
    const int chipLine = ChipLineBytes();
    const int n = duplex ? 1 : SamplesPerLine();
    int startLines = m_nReadLines + LineAdd();
    if (duplex && !m_bColorToGray)
        startLines += m_nDuplexGap;
    if (duplex && startLines % 2 != 0)
        ++startLines;
    int linesLeft = startLines;
    int delay = std::max(m_nDelayLines, 1) - 1;
    uint8_t* slot = m_pScanBuf.get();
    uint8_t* slotA = m_pDuplexBufA.get();  // the rear side's ring
    uint8_t* slotB = m_pDuplexBufB.get();  // the front side's
    m_bPaperReported = false;

    if (!StartScanThread()) {
        // Nothing was armed; a started chip is stopped here or by StopScan, whichever is first.
        StopChip();
        EndReading(*this, TaskEnd::Failed);
        if (m_queueScan)
            m_queueScan->signal();
        return;
    }

    // Lines go in batches: one bulk read of several whole lines into the slots the reader gave
    // back, then one signal for those of them that are ready. A batch never runs past the ring's
    // end, the lines left or the armed chunk. It starts at one line and doubles after each read
    // that took less than an eighth of the read's time-out (halves after one that took more than
    // a quarter), so that a scanner with long line periods never has a read outlast its time-out.
    // A reader that keeps a batch's slots past the task's wait gets the lines one at a time from
    // then on.
    int batch = TaskBatchLines();
    int pace = 1;  // lines the read time allows now
    const platform::Micros readTimeout = platform::Micros{kBulkReadTimeoutMs} * 1000;
    // The read buffer of a multi-sampled line or of a batch of duplex lines. Memory that cannot
    // be had fails the scan like a failed read: no exception leaves the task.
    const size_t workBytes = n > 1 ? size_t(n) * size_t(bpl) : duplex ? size_t(batch) * size_t(chipLine) : 0;
    std::unique_ptr<uint8_t[]> workBuffer(workBytes != 0 ? new (std::nothrow) uint8_t[workBytes]() : nullptr);
    uint8_t* const work = workBuffer.get();
    if (workBytes != 0 && work == nullptr) {
        platform::Log(platform::kLogError, "scan task: no memory for a read of %zu bytes", workBytes);
        Scanning(false);
    }

    bool allRead = false;  // the transfer ended with whole lines: nothing more will come
    const bool feederPage = IsFeederScan();
    platform::Micros lastFeederCheck = platform::clock().now();
    while (Scanning() && linesLeft > 0) {
        if (feederPage && FeederFault(lastFeederCheck))
            break;
        if (GetLimitScan() != 0 && m_nChunkLinesLeft <= 0) {
            if (m_bAdfFeed && !FeederChunkChecks(linesLeft, startLines))
                break;
            m_nChunkLinesLeft = m_nChunkLines;
            if (linesLeft > 0) {
                m_nChunkLinesLeft = std::min(m_nChunkLinesLeft, linesLeft);
                ArmChunk(static_cast<uint32_t>(int64_t{m_nChunkLinesLeft} * chipLine));
            }
        }
        if (linesLeft <= 0)
            continue;
        int want = std::min({batch, pace, (linesLeft + n - 1) / n});
        if (GetLimitScan() != 0)
            want = std::min(want, std::max((m_nChunkLinesLeft + n - 1) / n, 1));
        if (duplex) {
            want = std::min({want, static_cast<int>((m_pDuplexBufEndA - slotA) / bpl),
                             static_cast<int>((m_pDuplexBufEndB - slotB) / bpl)});
        } else {
            want = std::min(want, static_cast<int>((m_pScanBufEnd - slot) / bpl));
        }
        want = std::max(want, 1);
        const int lines = TakeFreeSlots(want);
        if (lines < 0)
            break;
        if (lines == 0) {
            batch = 1;
            continue;  // the scan is looked at again
        }

        // A read answers true with fewer bytes than asked once it reaches the end of the armed
        // transfer (the lines the chip counts beyond the image, LineAdd): the slots past what came
        // keep older lines, which must not be handed over as new ones.
        const platform::Micros readStart = platform::clock().now();
        uint8_t* const into = duplex || n > 1 ? work : slot;
        const uint32_t lineBytes = static_cast<uint32_t>(duplex ? chipLine : n > 1 ? int64_t{n} * bpl : bpl);
        const uint32_t asked = static_cast<uint32_t>(int64_t{lines} * lineBytes);
        uint32_t len = asked;
        if (!ReadRawData(into, len)) {
            Scanning(false);
            break;
        }
        const int got = static_cast<int>(std::min(len, asked) / lineBytes);
        for (int i = 0; duplex && i < got; ++i) {
            uint8_t* raw = work + size_t(i) * chipLine;
            if (m_bColorToGray)
                DuplexColorToGray(raw, slotB + size_t(i) * bpl, slotA + size_t(i) * bpl, m_imgScan.nBits);
            else
                SplitDuplexLine(raw, slotB + size_t(i) * bpl, slotA + size_t(i) * bpl, bpl);
        }
        if (n > 1 && got == 1) {
            std::memset(slot, 0, size_t(bpl));
            AverageMultiSamplingImageProcess(work, slot, bpl, m_imgScan.nBits, m_imgScan.nPixels);
        }
        if (got < lines) {
            if (len % lineBytes != 0) {
                platform::Log(platform::kLogError, "scan task: a line came short (%u of %u bytes)", len, asked);
                Scanning(false);
            } else {
                allRead = true;
            }
            // Nothing left of the transfer: the lines that came are handed over, then the ring holds
            // every line of the image.
            const int ready = std::max(got - std::min(delay, got), 0);
            if (ready > 0) {
                if (duplex) {
                    m_semReadyA->signal(ready);
                    m_semReadyB->signal(ready);
                } else {
                    m_semReady->signal(ready);
                }
            }
            break;
        }
        const platform::Micros took = platform::clock().now() - readStart;
        if (took * 8 < readTimeout)
            pace = std::min(2 * pace, batch);
        else if (took * 4 > readTimeout)
            pace = std::max(pace / 2, 1);
        const int kept = std::min(delay, lines);  // colour or stagger delay lines stay in the ring
        delay -= kept;
        if (lines > kept) {
            if (duplex) {
                m_semReadyA->signal(lines - kept);
                m_semReadyB->signal(lines - kept);
            } else {
                m_semReady->signal(lines - kept);
            }
        }
        linesLeft -= lines * n;
        m_nChunkLinesLeft -= lines * n;
        const ptrdiff_t advance = ptrdiff_t{lines} * bpl;
        if (duplex) {
            slotA += advance;
            if (slotA >= m_pDuplexBufEndA)
                slotA = m_pDuplexBufA.get();
            slotB += advance;
            if (slotB >= m_pDuplexBufEndB)
                slotB = m_pDuplexBufB.get();
        } else {
            slot += advance;
            if (slot >= m_pScanBufEnd)
                slot = m_pScanBuf.get();
        }
    }

    if (linesLeft <= 0)
        allRead = true;
    // Every line read: the reader hears it now (the chip stops with the scan's stop). A failed
    // task is heard once it has stopped the chip.
    if (allRead)
        EndReading(*this, TaskEnd::AllRead);
    m_taskScan->sleepMs(1);
    platform::Log(platform::kLogScanTask, "CScan _ DoScanThread : DoScanThread is almost finished m_bScanThreadActive = %d\n",
                  m_bScanThreadActive ? 1 : 0);
    workBuffer.reset();
    while (Scanning() && !m_taskScan->stopRequested())
        m_taskScan->sleepMs(1);
    StopScanThread();
    if (!allRead)
        EndReading(*this, TaskEnd::Failed);
    if (m_queueScan)
        m_queueScan->signal();
}



bool CScan::FeederFault(platform::Micros& lastCheck)
{
    const platform::Micros now = platform::clock().now();
    if (now - lastCheck < kFeederCheckUs || m_nScanStatus != kStatusNormal)
        return false;
    lastCheck = now;
    if (DocumentJam()) {
        m_nScanStatus = kStatusJam;
        m_bDocJam = true;
    } else if (CoverSel()[0] != 0 && _COVERSNR(true) == 0) {
        m_nScanStatus = kStatusCoverOpen;
        m_bCoverOpen = true;
    } else {
        return false;
    }
    Scanning(false);
    return true;
}

bool CScan::FeederChunkChecks(int& linesLeft, int startLines)
{
    if (CoverSel()[0] != 0 && _COVERSNR(true) == 0) {
        m_nScanStatus = kStatusCoverOpen;
        m_bCoverOpen = true;
        Scanning(false);
        return false;
    }
    if (!m_bPaperReported) {
        m_bPaperReported = AdfSensor();
        if (Bcd() < kGL846)
            SetRegAddr(kPortReadData);
        if (!m_bPaperReported)
            return true;
        // The page's end is known from here: the lines the chip still sends.
        int64_t pst = _PSTFED(false);
        int64_t cnt;
        if (Bcd() >= kGL846) {
            cnt = _SCANCNT(true);
        } else {
            uint32_t v = 0;
            AdfReadRegs(0x4B, 3, v);
            cnt = v;
        }
        const bool planes = (IsCis() || IsLineRate()) && IsColor();
        if (planes) {
            pst /= 3;
            cnt /= 3;
        }
        int64_t lines;
        if (m_bColorToGray && Bcd() >= kGL846)
            lines = 2 * cnt + pst;
        else if (m_bColorToGray)
            lines = 2 * cnt + 3 * pst / 2;
        else if (Slave() > 0 && m_nSide == kSideBoth)
            lines = 2 * (cnt + pst);
        else if (planes)
            lines = cnt + pst;
        else
            lines = cnt + pst - 6;
        if (m_imgScan.nYDpi != m_imgUser.nYDpi && m_imgScan.nYDpi != 0)
            lines = lines * m_imgUser.nYDpi / m_imgScan.nYDpi;
        if (m_nSide == kSideBoth) {
            lines -= m_nDuplexLineOffset;
            if (lines % 2 != 0)
                ++lines;
        }
        lines -= m_nDelayLines - 1;
        g_iScannerReadLines = static_cast<int>(std::clamp<int64_t>(lines, INT_MIN, INT_MAX));
        const int64_t done = int64_t{startLines} - linesLeft;
        linesLeft = static_cast<int>(std::clamp<int64_t>(cnt + pst - done, INT_MIN, INT_MAX));
        if (Bcd() < kGL846)
            SetRegAddr(kPortReadData);
    }
    m_bPaperSeen = true;
    return true;
}

void CScan::StopScanThread()
{
    int cancelled = 0;
    if (m_bAdfFeed)
        CloseAdfInterrupt();
    if (GetLimitScan() == 0) {
        EndReadTransaction(&cancelled);
    } else {
        CancelBulk();
        EndReadTransaction(&cancelled);
        cancelled = 1;
    }
    StopChip();
    WaitScanStop(kScanStopTicks);
    WaitMotorStop(kMotorStopTicks);
    if (cancelled)
        WriteAddOn("ScanCancel", "1", 2);
    m_bScanThreadActive = false;
    g_SemaphoreCounter = 0;
}

bool CScan::StopScan()
{
    platform::SleepMs(10);
    Scanning(false);
    EndTask();
    // A task that ended before the data came left a started chip running.
    StopChip();
    DropSemaphores();
    m_pScanBuf.reset();
    m_pScanBufEnd = nullptr;
    m_pDuplexBufA.reset();
    m_pDuplexBufEndA = nullptr;
    m_pDuplexBufB.reset();
    m_pDuplexBufEndB = nullptr;
    return true;
}

int CScan::AverageMultiSamplingImageProcess(unsigned char* src, unsigned char* dst, int lineBytes, int bits,
                                            int pixels)
{
    scan_task::AverageLines(src, dst, lineBytes, bits, pixels, MultiSampling());
    return 0;
}

bool CScan::ScanLinesEnded()
{
    if (m_taskEnd == TaskEnd::Reading && m_taskScan)
        return false;
    // The task has signalled every line it will (or there is no task): what the ring holds is all.
    platform::Semaphore* ready = m_semReady.get();
    if (m_nSide == kSideBoth) {
        const bool rear = ApiInterpY() ? ApiCurSide() != 0 : m_bReadRear;
        ready = rear ? m_semReadyA.get() : m_semReadyB.get();
    }
    return !ready || ready->count() == 0;
}

bool CScan::AutoScan() { return m_nSide == kSideBoth ? SetDuplexScanBuf() : SetScanBuf(); }

bool CScan::PrefetchScan(int)
{
    if (!WriteAllReg())
        return false;
    m_bChipStarted = true;
    if (_SCAN(1, true) && _ADFSEL(1, true) && _MOVE(1, true))
        return true;
    StopChip();
    return false;
}

bool CScan::ContinuousStartScan2()
{
    Scanning(false);
    EndTask();
    m_semFree = std::make_unique<platform::Semaphore>(m_nBufLines, std::max(m_nBufLines, 1));
    m_semReady = std::make_unique<platform::Semaphore>(0, std::max(m_nBufLines, 1));
    m_queueScan = std::make_unique<platform::Semaphore>(0, 1);
    m_taskScan = std::make_unique<platform::Task>("scan task");
    m_taskScan->start([this](platform::Task&) { ScanThread(this); });
    const bool feeder = m_nSource == kSourceAdf;
    m_bChipStarted = true;
    if (Bcd() < kGL846) {
        _SCAN(1, true);
        if (feeder)
            _ADFSEL(1, true);
    } else {
        if (feeder)
            _ADFSEL(1, true);
        _SCAN(1, true);
    }
    _MOVE(1, true);
    Scanning(true);
    return true;
}
