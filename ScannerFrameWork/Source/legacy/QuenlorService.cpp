// The service command's sub-commands (lamp, lamp-off time, carriage, device information, static
// lines, origin adjustment, timing generator) and the CIS calibration command.
#include "legacy/Quenlor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "legacy/LegacyServiceBlock.h"

namespace {

using legacy_service::SetValueA;
using legacy_service::SetValueB;
using legacy_service::ValueA;
using legacy_service::ValueB;

// Sub-commands of the service command.
enum : uint16_t {
    kLampOn = 0,
    kLampOff = 1,
    kLampOffTimeGet = 2,
    kLampOffTimeSet = 3,
    kCarriageState = 4,
    kCarriageHome = 5,
    kDeviceInfo = 10,
    kStaticStart = 16,
    kStaticRead = 17,
    kOriginGet = 19,
    kOriginSet = 20,
    kTimingGenerator = 29,
};

// The flag byte's values.
constexpr uint8_t kFlagTransparency = 1;  // lamp selection in
constexpr uint8_t kCarriageHomeState = 0;
constexpr uint8_t kCarriageMoving = 1;
constexpr uint8_t kCarriageStopped = 2;

constexpr int kDefaultLampOffTime = 5;
constexpr int kMaxLampOffTime = 15;
constexpr int kOriginBias = 24;
// The register the carriage state query leaves addressed: the chip's data port.
constexpr uint8_t kDataPort = 0x45;

}  // namespace

// Runs one sub-command chosen by the block, which carries both the arguments and the answers: the
// flag byte, value A and value B are read by some cases and overwritten by others. An unknown
// sub-command gives kNotCarriedOut and leaves the block untouched.
short CQuenlor::Service(tagSERVICEBLOCK& block)
{
    switch (block.wSubCommand) {
    case kLampOn:
        // The transparency lamp for flag 1 or a film-only scanner, as the open and the prepare
        // choose it.
        return LampOn(true, block.byFlag == kFlagTransparency || FilmOnly() != 0 ? 1 : 0) ? kDone : kNotCarriedOut;
    case kLampOff:
        return LampOn(false, -1) ? kDone : kNotCarriedOut;
    case kLampOffTimeGet: {
        // Stays 5 when the setting cannot be read.
        int value = kDefaultLampOffTime;
        int read = 0;
        if (ReadAddOn("LampOffTime", &read, 1))
            value = read;
        // Only the upper end is held: a setting of 20 is reported as 15, a negative one as it is.
        SetValueB(block, std::min(value, kMaxLampOffTime));
        block.byFlag = IsLampOn() ? 1 : 0;
        return kDone;
    }
    case kLampOffTimeSet: {
        // The settings are never written: the timer takes the setting as it stands.
        char text[16];
        // Held at the same top as the query, so 40 becomes "15". Sixteen characters hold the
        // longest int, sign and terminator included.
        std::snprintf(text, sizeof text, "%d", std::min(ValueB(block), kMaxLampOffTime));
        WriteAddOn("LampOffTime", text, static_cast<int>(std::strlen(text) + 1));
        return SetLampOffTime() ? kDone : kNotCarriedOut;
    }
    case kCarriageState:
        // Home is tested first, so a carriage at home reports 0 whatever the motor flag says; the
        // flag only separates 1 from 2 away from home.
        block.byFlag = IsHome() ? kCarriageHomeState : _MOTMFLG(true) != 0 ? kCarriageMoving : kCarriageStopped;
        SetRegAddr(kDataPort);
        return kDone;
    case kCarriageHome:
        HomeCarriage();
        return kDone;
    case kDeviceInfo:
        legacy_service::FillDeviceInfo(block, Buttons()[0], GetSupportSource(), Bcd());
        return kDone;
    case kStaticStart:
        // With no static lines configured nothing starts here, because each kStaticRead then
        // starts and stops a scan of its own.
        if (StaticLines() == 0)
            return kDone;
        return StartStaticScan() ? kDone : kNotCarriedOut;
    case kStaticRead: {
        auto* line = static_cast<unsigned char*>(block.lpValueB);
        const int bytes = ValueA(block);
        if (StaticLines() != 0)
            return ReadStaticLine(line, bytes, StaticLines()) ? kDone : kNotCarriedOut;
        // The read is skipped after a failed start, but the stop runs in either case.
        bool ok = StartStaticScan();
        ok = ok && ReadStaticLine(line, bytes, 1);
        StopStaticScan();
        return ok ? kDone : kNotCarriedOut;
    }
    case kOriginGet: {
        if (block.byFlag != 0)
            return kNotCarriedOut;
        int origin[2] = {};
        if (!ReadAddOn("AdjustOrigin", origin, 2))
            origin[0] = origin[1] = 0;
        // The host sees the setting less 24: a stored 30 is reported as 6, and an unreadable
        // setting, taken as 0, as -24. The subtraction is 64-bit because an int near its minimum
        // would overflow.
        SetValueA(block, static_cast<int32_t>(int64_t{origin[0]} - kOriginBias));
        SetValueB(block, static_cast<int32_t>(int64_t{origin[1]} - kOriginBias));
        return kDone;
    }
    case kOriginSet: {
        if (block.byFlag != 0)
            return kNotCarriedOut;
        const std::string text = legacy_service::AdjustOriginText(ValueA(block), ValueB(block));
        WriteAddOn("AdjustOrigin", text.c_str(), static_cast<int>(text.size() + 1));
        return kDone;
    }
    case kTimingGenerator:
        // Only the lowest bit counts: 3 switches it on, 2 off.
        SetMultiTG((ValueA(block) & 1) != 0);
        return kDone;
    default:
        return kNotCarriedOut;
    }
}

// Runs the reflective pass, then the transparency pass, then sends the carriage home, and answers
// kDone whatever these calls return.
short CQuenlor::CisCalibration()
{
    std::fputs("MessageBox(NULL, \"Reflection\", \"Calibration\", MB_OK\n", stdout);
    // Flushed so that the text is out before the calibration starts, even when stdout is buffered.
    std::fflush(stdout);
    CisReflectionCalibration();
    std::fputs("(MessageBox(NULL, \"Transparency\", \"Calibration\", MB_OK\n", stdout);
    std::fflush(stdout);
    CisTpaCalibration();
    HomeCarriage();
    return kDone;
}
