// The read command: the first read starts the engine's scan and plans its user lines; each read
// then delivers user lines, resampled down the page when the chip scans at another y resolution,
// and packed, resampled across, copied or straight as the plan says.
#include "legacy/Quenlor.h"

#include <algorithm>
#include <cstring>

#include "engine/Interpolate.h"
#include "frontend/FrontEndShared.h"

namespace {

using legacy_lines::Way;

constexpr int kMotorStopTicks = 10000;

// Checked before a host's buffer is treated as 16-bit samples, since the host may pass an odd
// address.
bool Aligned16(const void* p) { return reinterpret_cast<uintptr_t>(p) % alignof(unsigned short) == 0; }

unsigned short* Wide(uint8_t* p) { return reinterpret_cast<unsigned short*>(p); }

}  // namespace

// dwParam is the buffer's size in bytes and dwReturn the number of lines. Once the page is used
// up, a read still answers kDone, with 0 lines.
short CQuenlor::ReadLines(_SCANDRV_CB& cb)
{
    const uint32_t size = cb.dwParam;
    auto* data = static_cast<uint8_t*>(cb.lpData);
    cb.dwReturn = 0;
    if (!data && size > 0)
        return kNotCarriedOut;
    if (m_bFirstRead) {
        if (!m_bRequestSet || !StartReading())
            return kNotCarriedOut;
    } else if (!m_bReading) {
        return kNotCarriedOut;
    }

    const uint32_t userBytes = static_cast<uint32_t>(m_linePlan.userBytes);
    // Only whole lines are delivered: 10000 bytes with 3000-byte lines takes 3, and the remaining
    // 1000 bytes are not touched.
    const uint32_t n = std::min(size / userBytes, m_dwLinesLeft);
    m_dwLinesLeft -= n;
    bool ok = true;
    uint32_t attempted = 0;
    for (uint32_t i = 0; ok && i < n; ++i) {
        // Bottom-up pages are reversed within this read's block only: with n = 3 the slots are
        // filled in the order 2, 1, 0.
        const uint32_t slot = m_bBottomUp ? n - 1 - i : i;
        ok = GetUserLine(data + size_t{slot} * userBytes);
        ++attempted;
    }
    // Counts a failing line too: a failure on the third of five lines reports 3 along with
    // kNotCarriedOut.
    cb.dwReturn = attempted;
    return ok ? kDone : kNotCarriedOut;
}

bool CQuenlor::StartReading()
{
    // A scan the host left running ends before the new one takes the ring.
    StopRunningScan();
    EndReading();
    // Cleared before the steps that can fail, so after a failed start the next read is refused
    // instead of starting the hardware again.
    m_bFirstRead = false;

    if (!IsOriginFound()) {
        LampOn(true, 0);
        FindOrigin();
    }
    m_bMultiSampling = MultiSampling() > 0 && m_bMultiSamplingReq;
    // Must come before CalibrateRequest, so that the carriage is home when a feeder scan still
    // needs calibration.
    if (m_nSource == kSourceAdf && !CalibrationStatus())
        HomeForCalibration();
    bool ok = CalibrateRequest();
    m_bAdfFeed = m_nSource == kSourceAdf;
    ok = ok && StartScan1() && StartScan2(0);
    if (!ok)
        return false;
    if (HorizontalMirror() != 0)
        OpenMirrorBuf();
    return PlanRead();
}

bool CQuenlor::PlanRead()
{
    EndReading();
    if (m_imgUser.nBytesPerLine <= 0)
        return false;
    const tagIMG& scan = m_imgScan;
    m_nScanYDpi = scan.nYDpi;
    m_nUserYDpi = m_imgUser.nYDpi;
    const bool otherY = m_nScanYDpi != m_nUserYDpi;
    // Below 8 bits several pixels share a byte and cannot be blended as samples, so whole source
    // lines are picked instead of interpolated.
    m_bChooseY = otherY && scan.nBits < 8;
    m_bResampleY = otherY && !m_bChooseY;
    m_bWideY = scan.nBits == 16 || scan.nBits == 48;
    m_linePlan = legacy_lines::PlanUserLine(m_imgOut, scan, m_imgUser, otherY);
    m_pLineBuf = NewZeroedBuffer(m_linePlan.workBytes);
    if (!m_pLineBuf)
        return false;
    if (m_bResampleY) {
        // The call with null lines and real resolutions sets the interpolator up; the per-line
        // calls later pass zeros for them.
        const int set = m_bWideY ? InterpolateY<unsigned short>(nullptr, nullptr, m_nScanYDpi, m_nUserYDpi,
                                                                scan.nBytesPerLine, false)
                                 : InterpolateY<unsigned char>(nullptr, nullptr, m_nScanYDpi, m_nUserYDpi,
                                                               scan.nBytesPerLine, false);
        if (set != 0) {
            // Reset first, so that EndReading does not send the release call to an interpolator
            // that failed to set up.
            m_bResampleY = false;
            EndReading();
            return false;
        }
    }
    // Makes the first NextChipLine call fetch a source line before it interpolates.
    m_nInterpState = kInterpolateNextLine;
    // The scan's line count includes the extra samples: 1000 lines at 2 samples per line leave 500
    // to fetch.
    m_nSourceLinesLeft = scan.nLines / SamplesPerLine();
    m_nSourceLine = -1;
    m_nUserLine = 0;
    m_bBottomUp = (m_imgOut.nFlags & kImgBottomUp) != 0;
    // A negative count becomes 0 here; cast directly, it would turn into a huge unsigned number.
    m_dwLinesLeft = static_cast<uint32_t>(std::max(m_imgUser.nLines, 0));
    m_bReading = true;
    return true;
}

void CQuenlor::HomeForCalibration()
{
    HomeSel(kSourceReflective);
    if (DeviceCap.pSource[kApiReflective] && !IsHome()) {
        MotorSel(kSourceReflective);
        HomeCarriage();
        WaitMotorStop(kMotorStopTicks);
    }
}

void CQuenlor::EndReading()
{
    // The flags still describe the old plan here, so the release goes to the interpolator of the
    // matching sample width. PlanRead therefore calls this before it sets new flags.
    if (m_bResampleY) {
        if (m_bWideY)
            InterpolateY<unsigned short>(nullptr, nullptr, 0, 0, 0, false);
        else
            InterpolateY<unsigned char>(nullptr, nullptr, 0, 0, 0, false);
    }
    m_bResampleY = false;
    m_bChooseY = false;
    m_bReading = false;
    m_dwLinesLeft = 0;
    m_pLineBuf.reset();
}

bool CQuenlor::FetchSourceLine()
{
    uint8_t* slot = m_pLineBuf.get() + m_linePlan.slotAt;
    // The second condition requires a line already in the slot; before the first fetch there is
    // nothing to repeat.
    if (m_nSourceLinesLeft <= 0 && m_nSourceLine >= 0) {
        // The scan has given every line it holds: the last one again, rather than a wait for a
        // line that never comes.
        ++m_nSourceLine;
        return true;
    }
    if (!GetLine(slot))
        return false;
    --m_nSourceLinesLeft;
    ++m_nSourceLine;
    return true;
}

bool CQuenlor::NextChipLine(uint8_t* dst)
{
    if (m_bChooseY) {
        const int64_t wanted = legacy_lines::ChosenSourceLine(m_nUserLine, m_nScanYDpi, m_nUserYDpi);
        // When scaling down, skipped lines are fetched and overwritten in the slot. When scaling
        // up, the wanted line is often the current one, so it is copied again without a fetch.
        while (m_nSourceLine < wanted)
            if (!FetchSourceLine())
                return false;
        std::memcpy(dst, m_pLineBuf.get() + m_linePlan.slotAt, static_cast<size_t>(m_linePlan.chipBytes));
        ++m_nUserLine;
        return true;
    }
    if (!m_bResampleY) {
        if (!GetLine(dst))
            return false;
        --m_nSourceLinesLeft;
        return true;
    }
    uint8_t* slot = m_pLineBuf.get() + m_linePlan.slotAt;
    for (;;) {
        // The state is kept between calls: one source line can yield several output lines, and a
        // new one is fetched only when the interpolator has asked for it. Scaling down may go
        // round several times before a line is ready.
        if ((m_nInterpState & kInterpolateNextLine) != 0 && !FetchSourceLine())
            return false;
        const int state = m_bWideY ? InterpolateY<unsigned short>(Wide(slot), Wide(dst), 0, 0, 0, false)
                                   : InterpolateY<unsigned char>(slot, dst, 0, 0, 0, false);
        if (state < 0)
            return false;
        m_nInterpState = state;
        if ((state & kInterpolateLineReady) != 0)
            return true;
    }
}

bool CQuenlor::GetUserLine(unsigned char* line)
{
    if (!line || !m_pLineBuf)
        return false;
    const legacy_lines::LinePlan& p = m_linePlan;
    uint8_t* work = m_pLineBuf.get();
    uint8_t* chip = work + p.chipAt;
    switch (p.way) {
    case Way::GrayToBw: {
        // The line is packed and delivered even when the fetch failed; ok carries the failure to
        // the caller.
        const bool ok = NextChipLine(chip);
        uint8_t* gray = chip;
        if (p.resampleX) {
            gray = work + p.resampledAt;
            InterpolateX<unsigned char>(chip, gray, p.scanXDpi, p.outXDpi, 1, p.outPixels);
        }
        GrayToBw(gray, line, p.packPixels, p.userBytes);
        return ok;
    }
    case Way::ResampleX: {
        if (!NextChipLine(chip))
            return false;
        // 16-bit output for an odd address is built in the aligned scratch area and then copied as
        // bytes.
        uint8_t* target = p.wide && !Aligned16(line) ? work + p.scratchAt : line;
        if (p.wide)
            InterpolateX<unsigned short>(Wide(chip), Wide(target), p.scanXDpi, p.outXDpi, p.spp, p.userBytes);
        else
            InterpolateX<unsigned char>(chip, target, p.scanXDpi, p.outXDpi, p.spp, p.userBytes);
        if (target != line)
            std::memcpy(line, target, static_cast<size_t>(p.userBytes));
        return true;
    }
    case Way::Copy: {
        const bool ok = NextChipLine(chip);
        std::memcpy(line, chip, static_cast<size_t>(p.userBytes));
        return ok;
    }
    case Way::Straight:
        // y resampling writes 16-bit samples: through the work line to a user's line at an odd
        // address.
        if (m_bResampleY && m_bWideY && !Aligned16(line)) {
            const bool ok = NextChipLine(chip);
            std::memcpy(line, chip, static_cast<size_t>(p.chipBytes));
            return ok;
        }
        return NextChipLine(line);
    }
    return false;
}
