// The user command layer's scan set-up with its area check and bit codes, and the start sequence
// with the host's message procedure.
#include <algorithm>
#include <cstring>

#include "Clock.h"
#include "legacy/Commander.h"
#include "legacy/ToneMapMath.h"
#include "legacy/ToneMaps.h"

namespace {

CommanderState& S() { return g_commander; }

// Message procedure codes of the start.
enum : uint32_t { kMsgHome = 0, kMsgLens = 1, kMsgWarmUp = 2, kMsgCalibration = 3, kMsgScanStart = 4 };

// Driver commands of the set-up and the start.
enum : unsigned short {
    kCmdLensInfo = 5,
    kCmdSetUpScan = 14,
    kCmdPrepare = 15,
    kCmdDither = 19,
    kCmdLens = 20,
    kCmdHome = 22,
    kCmdLensChange = 23,
    kCmdWarmUpLeft = 24,
    kCmdCalibrationDue = 25,
    kCmdCalibrate = 26,
};
constexpr short kHomeGivenUp = -20;

constexpr uint32_t kRestrictedRefused = kDefAlign4 | kDefSwapRB | kDefBottomUp | kDefAlign2 | kDefImageFlag8;
constexpr uint64_t kAreaUnitDpi = 300;
constexpr unsigned kMaxBitCode = 32;

// The host's message procedure, 0 without one.
short Message(uint32_t code, uint32_t value)
{
    const LPFNMSGPROC proc = S().lpfnMsgProc;
    return proc ? proc(code, value) : 0;
}

// The request's checks before anything is set up; 0 or -3. Leaves the lens info of its source in
// lInf.
short Validate(tagSCANINFO& request)
{
    const tagSCANCAPS& caps = S().sCaps;
    tagIMGDEF& def = request.idef;
    if (def.wLens >= caps.wLenses || def.wType > caps.wMaxType || def.wType > kTypeColor48)
        return kUserBadArgument;
    if (!tone_map::AdjustInRange(request.nBrightness) || !tone_map::AdjustInRange(request.nContrast))
        return kUserBadArgument;
    if (!FilterArea(&def))
        return kUserBadArgument;
    // Checked before anything is made, so that a refused request leaves the current one alone.
    if (def.wType != kTypeBw && CheckBits(def.wBitCode) != kUserDone)
        return kUserBadArgument;
    if (!(def.dwFlags & kDefRestricted))
        return kUserDone;
    const tagLENSINFO& lens = S().lInf;
    if ((def.dwFlags & (kRestrictedRefused | kDefAdf)) || def.wBitCode != 0 ||
        def.wXDpi > lens.w[tagLENSINFO::kOpticalXDpi] || def.wYDpi > lens.w[tagLENSINFO::kOpticalYDpi] ||
        (def.wType != kTypeGray8 && def.wType != kTypeColor24))
        return kUserBadArgument;
    return kUserDone;
}

// The request's user maps into the work block (locked); 0, -3, or -4.
short MakeUserMaps(tagSCANINFO& request)
{
    switch (request.idef.wType) {
    case kTypeColor24:
    case kTypeColor48:
        return ProcessColorMap(&request);
    case kTypeGray16:
    case kTypeGray8:
        return ProcessGrayMap(&request);
    default:
        BuildOneLinearMap(lpUserMap);
        request.wMapKind = kMapsOneCaller;
        return kUserDone;
    }
}

// The set-up's driver side once the maps are made: lens, dither, maps, enlargement, the scan.
short SetUpInDriver(tagSCANINFO& request)
{
    CommanderState& s = S();
    const uint16_t lens = request.idef.wLens;
    if (lens != s.wCurrentLens) {
        DriverCommandParam(kCmdLens, lens);
        s.wCurrentLens = lens;
    }
    if (request.idef.wType != kTypeColor24)
        request.idef.dwFlags &= ~uint32_t{kDefSwapRB};
    if (request.idef.wType == kTypeGray16)
        DriverInfo(kCmdDither, s.scb.dwParam, request.lpDither);
    short status = SendUserMaps(&request);
    if (status == 0)
        status = CheckDpiForEnlarge(request, s.lInf);
    if (status == 0)
        status = DriverInfo(kCmdSetUpScan, s.scb.dwParam, &request);
    return status;
}

// The home wait: the driver's home command until the carriage is home, the wait is given up or
// the time is over, then once more; its last answer.
short WaitHome()
{
    short status = DriverCommand(kCmdHome);
    if (status == 0)
        return 0;
    Message(kMsgHome, 0);
    const uint32_t start = platform::TickCount();
    while (status != 0 && status != kHomeGivenUp && platform::TickCount() - start < kHomeWaitTicks) {
        platform::SleepMs(kStartPassMs);
        status = DriverCommand(kCmdHome);
    }
    return DriverCommand(kCmdHome);
}

// The lamp's warm-up: until the time left is spent or the message procedure answers non-zero.
void WarmUp()
{
    uint32_t left = 0;
    DriverReturn(kCmdWarmUpLeft, &left, false);
    if (left == 0)
        return;
    Message(kMsgWarmUp, left);
    uint32_t previous = platform::TickCount();
    for (;;) {
        platform::SleepMs(kStartPassMs);
        const uint32_t now = platform::TickCount();
        const uint64_t ms = uint64_t{now - previous} * 1000 / 60;
        previous = now;
        const auto elapsed = static_cast<uint32_t>(std::min<uint64_t>(ms, left));
        left -= elapsed;
        const short answer = Message(kMsgWarmUp, elapsed);
        if (left == 0 || answer != 0)
            return;
    }
}

}  // namespace

short CheckBits(unsigned short bitCode)
{
    if (bitCode == 0)
        return kUserDone;
    if (bitCode > kMaxBitCode)
        return kUserBadArgument;
    return (S().sCaps.dwBitCodes >> (bitCode - 1)) & 1 ? kUserDone : kUserBadArgument;
}

bool FilterArea(tagIMGDEF* def)
{
    if (!def)
        return false;
    CommanderState& s = S();
    s.inParam[0] = def->wLens;
    s.inParam[1] = static_cast<uint16_t>(SourceIndexOfFlags(def->dwFlags));
    if (DriverInfo(kCmdLensInfo, uint32_t{s.inParam[0]} | uint32_t{s.inParam[1]} << 16, &s.lInf) != 0)
        return false;
    const tagLENSINFO& lens = s.lInf;
    const uint64_t pixels = uint64_t{def->wWidth} * def->wXDpi / kAreaUnitDpi;
    const uint64_t lines = uint64_t{def->wHeight} * def->wYDpi / kAreaUnitDpi;
    if (pixels == 0 || lines == 0)
        return false;
    const uint16_t maxDpi = lens.w[tagLENSINFO::kMaxDpi];
    if (def->wXDpi > maxDpi || def->wYDpi > maxDpi)
        return false;
    return uint64_t{def->wX} + def->wWidth <= lens.w[tagLENSINFO::kMaxWidth] &&
           uint64_t{def->wY} + def->wHeight <= lens.w[tagLENSINFO::kMaxLength];
}

short SetupScanEnvironment(tagSCANINFO* request)
{
    if (!request)
        return kUserBadArgument;
    CommanderState& s = S();
    tagSCANINFO candidate;
    std::memcpy(&candidate, request, sizeof candidate);
    if (const short refused = Validate(candidate); refused != kUserDone)
        return refused;
    s.sInf = candidate;
    if (LockMapBlocks() != kUserDone)
        return kUserFileOrMemory;
    short status = MakeUserMaps(s.sInf);
    UnlockSystemMaps();
    if (status == kUserDone)
        status = SetUpInDriver(s.sInf);
    UnlockWorkMaps();
    if (status == kUserDone)
        s.dwFlag |= kFlagSetUp;
    return status;
}

short StartScanSequence()
{
    CommanderState& s = S();
    short status = DriverCommand(kCmdPrepare);
    if (status != 0)
        return status;
    s.dwFlag |= kFlagScanning;
    if (!(s.sCaps.dwFlags & kCapsMessageProc))
        s.lpfnMsgProc = nullptr;

    status = WaitHome();
    if (status != 0) {
        s.dwFlag &= ~kFlagScanning;
        return status;
    }
    if (s.sCaps.wLenses > 1) {
        if (DriverCommand(kCmdLensChange) != 0)
            Message(kMsgLens, 0);
        DriverCommandParam(kCmdLens, s.sInf.idef.wLens);
    }
    WarmUp();
    if (DriverCommand(kCmdCalibrationDue) != 0) {
        Message(kMsgCalibration, 0);
        DriverCommand(kCmdCalibrate);
    }
    Message(kMsgScanStart, EnlargeSourceLines());
    return status;
}
