/*
 * Plays the driver for line-by-line scan tests by computing each answer from a script. The layout
 * command stores its geometry in scan, and the read command sizes and fills its lines from it, so
 * a layout has to come before reads that should deliver data. Entry is a plain function that finds
 * its object through current, which ScopedLineDriver sets together with the driver pointer.
 */
#include "FakeLineDriver.h"

#include <algorithm>
#include <cstring>

#include "legacy/LegacyGeometry.h"

FakeLineDriver* FakeLineDriver::current = nullptr;
std::vector<short> ScriptedMessages::answers;
std::vector<std::pair<uint32_t, uint32_t>> ScriptedMessages::calls;

namespace {

// Wide samples take the low 16 bits of value and the rest its low byte: 280 is stored as 280 in
// 16-bit samples but as 24 in bytes.
void FillLine(uint8_t* line, const tagIMG& img, uint32_t value)
{
    const int64_t lineBytes = img.nBytesPerLine;
    if (img.nBits == 16 || img.nBits == 48) {
        const uint16_t sample = static_cast<uint16_t>(value);
        for (int64_t k = 0; k + 1 < lineBytes; k += 2)
            std::memcpy(line + k, &sample, 2);
    } else {
        std::memset(line, static_cast<int>(value & 0xFF), static_cast<size_t>(lineBytes));
    }
}

}  // namespace

int FakeLineDriver::Entry(_SCANDRV_CB* cb)
{
    FakeLineDriver& f = *current;
    switch (cb->wCommand) {
    case 8: {
        auto* layout = static_cast<tagIMGLAYOUT*>(cb->lpData);
        f.layouts.push_back(layout->idef);
        tagIMG img{};
        legacy_geometry::FillImage(layout->idef, 0, img);
        // The area is already recorded, so the first layout counts as 1 and a corruptLayout of 0
        // matches none. The shortened line also goes into scan, so later reads use it.
        if (static_cast<int>(f.layouts.size()) == f.corruptLayout)
            img.nBytesPerLine = std::max(0, img.nBytesPerLine - 1);
        layout->dwPixels = static_cast<uint32_t>(img.nPixels);
        layout->dwBytesPerLine = static_cast<uint32_t>(img.nBytesPerLine);
        layout->dwLines = static_cast<uint32_t>(img.nLines);
        layout->dwX = static_cast<uint32_t>(img.nX);
        layout->dwY = static_cast<uint32_t>(img.nY);
        f.scan = img;
        return 0;
    }
    case 16: {
        f.readSizes.push_back(cb->dwParam);
        f.readBuffers.push_back(cb->lpData);
        const int number = f.Reads();
        // The hook runs before the status lookup and the line count, so it can still change the
        // script for this very read.
        if (f.beforeRead)
            f.beforeRead(number);
        cb->dwReturn = 0;
        const auto scripted = f.statusAt.find(number);
        const short status = scripted == f.statusAt.end() ? 0 : scripted->second;
        // These statuses end the read with nothing written and delivered unchanged; other non-zero
        // statuses still deliver their lines.
        if (status < 0 || status == kReadEndedByHost)
            return status;
        const uint64_t lineBytes = static_cast<uint64_t>(f.scan.nBytesPerLine);
        uint64_t lines = lineBytes ? cb->dwParam / lineBytes : 0;
        // The inner min keeps the remainder from wrapping when endAfter is below delivered. With
        // 1000 bytes asked, 300-byte lines, endAfter 5 and 4 delivered, 3 lines fit but 1 is
        // written.
        lines = std::min<uint64_t>({lines, f.blockLines, f.endAfter - std::min(f.endAfter, f.delivered)});
        auto* out = static_cast<uint8_t*>(cb->lpData);
        for (uint64_t k = 0; k < lines; ++k)
            FillLine(out + k * lineBytes, f.scan, f.value(f.delivered + k));
        f.delivered += lines;
        cb->dwReturn = static_cast<uint32_t>(lines + (lines ? f.overclaim : 0));
        return status;
    }
    default:
        f.others.push_back(cb->wCommand);
        return -13;
    }
}

ScopedLineDriver::ScopedLineDriver()
{
    // Both pointers are process-wide and end as null, not as their earlier values, so these
    // objects must not overlap.
    FakeLineDriver::current = &fake;
    lpfnScandrv = FakeLineDriver::Entry;
    g_enlarge.fSwEnlarge = false;
    EndEnlargedScan();
    ScriptedMessages::Reset();
}

ScopedLineDriver::~ScopedLineDriver()
{
    g_enlarge.fSwEnlarge = false;
    EndEnlargedScan();
    lpfnScandrv = nullptr;
    FakeLineDriver::current = nullptr;
}

short ScriptedMessages::Proc(uint32_t code, uint32_t value)
{
    // Taken before the call is recorded, so the first call reads answers[0].
    const size_t call = calls.size();
    calls.emplace_back(code, value);
    return call < answers.size() ? answers[call] : 0;
}

void ScriptedMessages::Reset(std::vector<short> script)
{
    answers = std::move(script);
    calls.clear();
}
