// The user command layer's entry, its calls down to the driver entry, the command table with the
// access rules, and the commands that open, close and lock.
#include "legacy/Commander.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "legacy/LegacyAttach.h"
#include "legacy/ToneMaps.h"
#include "settings/ModelInfo.h"

// Takes a host's command block, checks its command number and the caller's right to it, and either
// answers from the layer's own state or passes it on as a driver command. Control runs from
// ScannerCommander through CheckAccess to Carry, and from there through the DriverCommand family
// to CallDown. Everything shares g_commander, whose control block is reused by each call down, so
// a return value must be taken before the next call. A scan expects open, lock, set-up, start,
// reads and end in that order; the flags in dwFlag enforce the later steps.
CommanderState g_commander;

namespace {

CommanderState& S() { return g_commander; }

constexpr short kNoDriver = -13;
// Capability flag the layer adds for the host when the driver uses its message procedure.
constexpr uint32_t kCapsHostMessages = 0x100;

// Who may call a user command.
enum class Access : uint8_t {
    kAny,         // no check
    kLock,        // the lock held, by the block's owner: else -9
    kOwner,       // while the lock is held, only its owner: else -9
    kOwnerQuiet,  // as kOwner, but a foreign owner gets 0 and nothing is done
    kLockState,   // as kLock, but without the lock -8
    kButtons,     // the poll decides by itself
};

// Also the last valid index of kAccess. ScannerCommander refuses higher numbers before CheckAccess
// indexes the table, so a new command needs this bound, a table entry and a case in Carry.
constexpr unsigned kLastUserCommand = 45;

// Indexed directly by user command number. Entry 30 lets everyone pass, but Carry has no case for
// it, so it still ends as kUserNotRecognised.
constexpr Access kAccess[kLastUserCommand + 1] = {
    Access::kAny,        Access::kAny,   Access::kAny,   Access::kAny,   Access::kAny,   // 0-4
    Access::kAny,        Access::kAny,   Access::kAny,   Access::kAny,   Access::kAny,   // 5-9
    Access::kButtons,    Access::kLock,  Access::kLock,  Access::kLock,  Access::kLock,  // 10-14
    Access::kAny,        Access::kLock,  Access::kLock,  Access::kLock,  Access::kLock,  // 15-19
    Access::kLock,       Access::kAny,   Access::kLockState, Access::kLock, Access::kLock,  // 20-24
    Access::kAny,        Access::kAny,   Access::kAny,   Access::kAny,   Access::kLock,  // 25-29
    Access::kAny,        Access::kAny,   Access::kOwner, Access::kOwner, Access::kLock,  // 30-34
    Access::kOwner,      Access::kOwner, Access::kOwner, Access::kOwner, Access::kOwner,  // 35-39
    Access::kOwnerQuiet, Access::kLock,  Access::kOwner, Access::kAny,   Access::kOwner,  // 40-44
    Access::kLock,                                                                      // 45
};

bool Locked() { return (S().dwFlag & kFlagLocked) != 0; }
// False while nobody holds the lock, whatever id the block carries, so kLock commands answer -9 on
// an unlocked layer too.
bool IsOwner(const tagSCCB& block) { return Locked() && block.wOwner == S().wIDOwner; }
bool Has(uint32_t flag) { return (S().dwFlag & flag) != 0; }

short CallDown()
{
    // Tested on each call, so a missing driver entry shows up as a status and not as a jump
    // through null.
    if (!lpfnScandrv)
        return kNoDriver;
    return static_cast<short>(lpfnScandrv(&S().scb));
}

// The command with the data pointer; the parameter as the last call left it.
short DriverData(unsigned short command, void* data)
{
    // lpData stays in the control block after the call, and a later plain DriverCommand presents
    // the same pointer again.
    S().scb.lpData = data;
    return DriverCommand(command);
}

// A number into the result field, over its whole width.
void SetResult(tagSCCB& block, uint64_t value)
{
    // The clamp matters where uintptr_t has 32 bits: 0x100000000 is stored as 0xFFFFFFFF, where a
    // bare cast would give 0.
    block.dwResult = static_cast<uintptr_t>(std::min<uint64_t>(value, UINTPTR_MAX));
}

// ---- Open, close, lock ----

short Open()
{
    CommanderState& s = S();
    // Only the step from 0 to 1 reaches the driver; further opens just raise the count and
    // succeed.
    if (++s.wShared != 1)
        return kUserDone;
    // Both failure paths take the count back, so the next open is a first open again and retries
    // the driver.
    if (DriverCommand(0) != 0) {
        --s.wShared;
        return kUserOpenFailed;
    }
    if (!ScannerInitiate()) {
        // The driver connection is closed already.
        --s.wShared;
        return kUserFileOrMemory;
    }
    return kUserDone;
}

short Close()
{
    CommanderState& s = S();
    // A close without an open succeeds and leaves the count at 0; decrementing would wrap the
    // 16-bit count to 65535.
    if (s.wShared == 0)
        return kUserDone;
    if (--s.wShared == 0) {
        EndEnlargedScan();
        FreeMyResource();
    }
    return kUserDone;
}

short Lock(tagSCCB& block)
{
    CommanderState& s = S();
    // The present owner is refused as well: the lock does not nest.
    if (Locked())
        return kUserAlreadyLocked;
    // The driver issues the owner id in the low 16 bits of its return. The host finds it in wOwner
    // and must present it there in later commands, since IsOwner compares the two.
    const short status = DriverReturn(2, &s.wIDOwner, true);
    if (status == 0) {
        s.dwFlag |= kFlagLocked;
        block.wOwner = s.wIDOwner;
    }
    return status;
}

short Unlock()
{
    CommanderState& s = S();
    // A running scan is ended in the driver before the lock is given back with command 3.
    if (Has(kFlagScanning)) {
        DriverCommand(17);
        EndEnlargedScan();
    }
    const short status = DriverCommand(3);
    s.lpfnMsgProc = nullptr;
    // All flags go, not just the lock, and whatever command 3 answered: the next owner has to set
    // up a scan before starting one.
    s.dwFlag = 0;
    return status;
}

// ---- Describing commands ----

short Capabilities(tagSCCB& block)
{
    if (!block.lpData)
        return kUserBadArgument;
    auto* caps = static_cast<tagSCANCAPS*>(block.lpData);
    DriverData(4, caps);
    // Tested in the layer's copy from ScannerInitiate, not in the caller's record just passed to
    // the driver.
    if (S().sCaps.dwFlags & kCapsMessageProc)
        caps->dwFlags |= kCapsHostMessages;
    caps->wReserved28 = S().swInfo.wReserved;
    return kUserDone;
}

short LensQuery(tagSCCB& block)
{
    if (!block.lpData)
        return kUserBadArgument;
    CommanderState& s = S();
    // Low half the lens, high half the source index: 0x00010002 gives lens 2, source 1, and is
    // packed back into the same value for the driver.
    s.inParam[0] = static_cast<uint16_t>(block.dwParam & 0xFFFF);
    s.inParam[1] = static_cast<uint16_t>(block.dwParam >> 16);
    return DriverInfo(5, uint32_t{s.inParam[0]} | uint32_t{s.inParam[1]} << 16, block.lpData);
}

short ProductInfo(tagSCCB& block)
{
    if (!block.lpData)
        return kUserBadArgument;
    tagPRODUCTINFO& info = S().swInfo;
    // The whole record is copied to the host, so the name field is zeroed first to leave no bytes
    // of an earlier name behind the terminator. A longer name is cut to fit.
    std::memset(info.szProduct, 0, sizeof info.szProduct);
    const char* product = ThisModel().product;
    std::snprintf(info.szProduct, sizeof info.szProduct, "%s", product ? product : "");
    std::memcpy(block.lpData, &info, sizeof info);
    return kUserDone;
}

short AreaCheck(tagSCCB& block)
{
    if (!block.lpData)
        return kUserBadArgument;
    auto* layout = static_cast<tagIMGLAYOUT*>(block.lpData);
    const tagSCANCAPS& caps = S().sCaps;
    // The checks run on a copy; the driver then gets the caller's own layout.
    tagIMGDEF def = layout->idef;
    if (def.wType > caps.wMaxType || def.wLens > caps.wLenses)
        return kUserBadArgument;
    if (def.wType >= kTypeGray8 && CheckBits(def.wBitCode) != 0)
        return kUserBadArgument;
    // Asks the driver for lens info and so overwrites the control block's parameter and data
    // pointer; the DriverInfo call below sets both anew.
    if (!FilterArea(&def))
        return kUserBadArgument;
    return DriverInfo(8, block.dwParam, layout);
}

// ---- Scan commands ----

short Read(tagSCCB& block)
{
    if (!Has(kFlagScanning))
        return kUserWrongState;
    if (!block.lpData)
        return kUserBadArgument;
    // Starts at 0 because the count goes into the result whatever status DoRead gives.
    unsigned int lines = 0;
    const short status = DoRead(static_cast<unsigned char*>(block.lpData), block.dwParam, &lines, S().lpfnMsgProc);
    SetResult(block, lines);
    return status;
}

short EndScan()
{
    if (!Has(kFlagScanning))
        return kUserWrongState;
    const short status = DriverCommand(17);
    // Cleared even when the driver reports an error, so a second end answers kUserWrongState.
    // kFlagSetUp stays, and command 17 may start the same set-up again.
    S().dwFlag &= ~kFlagScanning;
    EndEnlargedScan();
    return status;
}

short ReadBufferSize(tagSCCB& block)
{
    if (!Has(kFlagSetUp))
        return kUserWrongState;
    uint32_t size = 0;
    const short status = DriverReturn(28, &size, false);
    // The host's buffer must satisfy both the driver and enlargement, so the larger size wins:
    // 4096 from the driver and 9000 for enlargement give 9000. On an error the result is left as
    // it was.
    if (status == 0)
        SetResult(block, std::max<uint64_t>(size, EnlargeLeastReadBuffer()));
    return status;
}

short DeviceReady(tagSCCB& block)
{
    const short status = DriverData(29, block.lpData);
    // A ready device has its capabilities fetched again. If the maps then fail, ScannerInitiate
    // has already closed the driver connection.
    if (status == 0 && !ScannerInitiate())
        return kUserFileOrMemory;
    return status;
}

// User command 33: the parameter's low half, and its third byte into the control block's third
// parameter byte.
short Command33(tagSCCB& block)
{
    _SCANDRV_CB& cb = S().scb;
    const uint32_t thirdByte = (block.dwParam >> 16) & 0xFF;
    // The top byte comes from the previous call's parameter. With 0x11223344 left in the block and
    // 0xAABBCCDD from the host, the driver gets 0x11BBCCDD.
    const uint32_t param = (cb.dwParam & 0xFF000000u) | thirdByte << 16 | (block.dwParam & 0xFFFF);
    const short status = DriverInfo(36, param, block.lpData);
    // This command delivers a result with kUserFileOrMemory too, not just on success.
    if (status == 0 || status == kUserFileOrMemory)
        SetResult(block, cb.dwReturn);
    return status;
}

// User command 31: the control block's return field, as many of its 8 bytes as the result holds.
short Command31(tagSCCB& block)
{
    const short status = DriverData(42, block.lpData);
    if (status == 0) {
        const _SCANDRV_CB& cb = S().scb;
        uint8_t bytes[8] = {};
        const auto* from = reinterpret_cast<const uint8_t*>(&cb.dwReturn);
        // The copy may run past the return field into what follows it, but not past the end of the
        // control block; bytes beyond that stay 0.
        const size_t available = sizeof cb - offsetof(_SCANDRV_CB, dwReturn);
        std::memcpy(bytes, from, std::min(sizeof bytes, available));
        std::memcpy(&block.dwResult, bytes, std::min(sizeof bytes, sizeof block.dwResult));
    }
    return status;
}

short Command45(tagSCCB& block)
{
    constexpr size_t kParamOffset = 38;
    if (!block.lpData)
        return kUserBadArgument;
    uint16_t param = 0;
    // Copied bytewise because the host's pointer need not be aligned. The host's data must span at
    // least 40 bytes.
    std::memcpy(&param, static_cast<const uint8_t*>(block.lpData) + kParamOffset, sizeof param);
    return DriverCommandParam(47, param);
}

short Buttons(const tagSCCB& block)
{
    // A foreign caller gets 0 without the driver being asked.
    if (Locked() && !IsOwner(block))
        return kUserDone;
    const short status = DriverCommand(9);
    // Under the lock the owner's poll still reaches the driver, but its status is withheld; it is
    // returned only when nobody holds the lock.
    if (Locked())
        return kUserDone;
    return status;
}

short Carry(tagSCCB& block)
{
    CommanderState& s = S();
    const uint16_t code = block.wCommand;
    void* data = block.lpData;
    const uint32_t param = block.dwParam;
    // Reached only after CheckAccess. User and driver numbers differ, so each case names its
    // driver command.
    switch (code) {
    case 0:
        return Open();
    case 1:
        return Close();
    case 2:
        return Capabilities(block);
    case 3:
        return LensQuery(block);
    case 4:
        return ProductInfo(block);
    case 5:
        return UserDitherTable(&block);
    case 6:
        return UserMapInfo(&block);
    case 7:
        return MapToUser(&block);
    case 8:
        return UserAdjustMap(&block);
    case 9:
        return AreaCheck(block);
    case 10:
        return Buttons(block);
    case 11:
        // Values 0 to 3 pass unchanged; 4 and above become 0.
        return DriverCommandParam(10, param > 3 ? 0 : param);
    case 12:
    case 13:
    case 14:
        // User commands 12 to 14 are driver commands 11 to 13.
        return DriverCommand(code - 1);
    case 15:
        return Lock(block);
    case 16:
        if (Has(kFlagScanning))
            return kUserWrongState;
        return SetupScanEnvironment(static_cast<tagSCANINFO*>(data));
    case 17:
        // Needs a finished set-up and no running scan.
        if (!Has(kFlagSetUp) || Has(kFlagScanning))
            return kUserWrongState;
        return StartScanSequence();
    case 18:
        return Read(block);
    case 19:
        return EndScan();
    case 20:
        return Unlock();
    case 21:
        return DriverInfo(18, param, data);
    case 22:
        // The data pointer is itself the procedure, and null removes it. StartScanSequence drops
        // it when the capabilities lack kCapsMessageProc.
        s.lpfnMsgProc = reinterpret_cast<LPFNMSGPROC>(data);
        return kUserDone;
    case 23:
        return ReadBufferSize(block);
    case 24:
        return DeviceReady(block);
    case 25:
        if (!data)
            return kUserBadArgument;
        return DriverInfo(30, param, data);
    case 26: {
        uint32_t value = 0;
        const short status = DriverReturn(31, &value, false);
        if (status == 0)
            SetResult(block, value);
        return status;
    }
    case 27:
        return DriverData(32, data);
    case 28:
        return DriverCommandParam(33, param);
    case 29:
        if (!data)
            return kUserBadArgument;
        return DriverInfo(34, param, data);
    case 31:
        return Command31(block);
    case 32:
        return DriverData(35, data);
    case 33:
        return Command33(block);
    case 34:
        return DriverInfo(37, param, data);
    case 35:
        return DriverData(38, data);
    case 36:
    case 37:
    case 38:
    case 39:
        // User commands 36 to 39 are driver commands 39 to 42.
        return DriverCommand(code + 3);
    case 40:
        return DriverCommand(43);
    case 41:
        if (!Has(kFlagSetUp))
            return kUserWrongState;
        return DriverData(44, data);
    case 42:
        return DriverData(45, data);
    case 43:
        return UserMapGeometry(&block);
    case 44:
        return DriverCommand(46);
    case 45:
        return Command45(block);
    default:
        return kUserNotRecognised;
    }
}

// The access rule of the command: 1 when it may go on, else the status it answers.
constexpr short kMayGoOn = 1;

// kMayGoOn is 1 because 0 is a real answer here: kOwnerQuiet returns it to stop the command while
// reporting success.
short CheckAccess(const tagSCCB& block)
{
    const bool mayCall = !Locked() || IsOwner(block);
    switch (kAccess[block.wCommand]) {
    case Access::kLock:
        if (!IsOwner(block))
            return kUserNotOwner;
        break;
    case Access::kLockState:
        // Tested before ownership, since IsOwner is also false without a lock and would turn the
        // -8 into -9.
        if (!Locked())
            return kUserWrongState;
        if (!IsOwner(block))
            return kUserNotOwner;
        break;
    case Access::kOwner:
        if (!mayCall)
            return kUserNotOwner;
        break;
    case Access::kOwnerQuiet:
        if (!mayCall)
            return kUserDone;
        break;
    case Access::kAny:
    case Access::kButtons:
        break;
    }
    return kMayGoOn;
}

}  // namespace

short DriverCommand(unsigned short command)
{
    // Only the command changes; parameter and data pointer are whatever the last call left, which
    // SetUpInDriver uses when it passes the old parameter on.
    S().scb.wCommand = command;
    return CallDown();
}

short DriverCommandParam(unsigned short command, unsigned int param)
{
    S().scb.dwParam = param;
    return DriverCommand(command);
}

short DriverInfo(unsigned short command, unsigned int param, void* data)
{
    S().scb.lpData = data;
    return DriverCommandParam(command, param);
}

short DriverReturn(unsigned short command, void* destination, bool low16)
{
    const short status = DriverCommand(command);
    // On failure the destination is untouched, so callers initialise it first.
    if (status != 0 || !destination)
        return status;
    const uint32_t value = S().scb.dwReturn;
    if (low16) {
        // With low16 only two bytes are written: 0x00012345 stores 0x2345. The destination's type
        // must match the flag.
        const auto low = static_cast<uint16_t>(value);
        std::memcpy(destination, &low, sizeof low);
    } else {
        std::memcpy(destination, &value, sizeof value);
    }
    return status;
}

bool ScannerInitiate()
{
    CommanderState& s = S();
    DriverInfo(4, 0, &s.sCaps);
    // True only when the mask is exactly 8, that is when bit code 4 is the sole one offered.
    fMap16Bit = s.sCaps.dwBitCodes == 8;
    // The capabilities above are refreshed each time, the maps made once. A count of 0xFFFF means
    // no maps and succeeds without setting fResourceOK.
    if (s.fResourceOK || s.sCaps.wNoMaps == 0xFFFF)
        return true;
    if (SetupMaps(hiMain)) {
        s.fResourceOK = true;
        return true;
    }
    FreeMyResource();
    return false;
}

void FreeMyResource()
{
    // The driver's answer is ignored, so both blocks are freed even if the close fails.
    DriverCommand(1);
    _GlobalFree(0);
    _GlobalFree(1);
}

void ScannerCommanderReset()
{
    EndEnlargedScan();
    // Carried across the reset because it records map set-up for the whole process, not for one
    // session.
    const bool resources = g_commander.fResourceOK;
    g_commander = CommanderState{};
    g_commander.fResourceOK = resources;
}

extern "C" void ScannerCommander(tagSCCB* block)
{
    if (!block)
        return;
    block->nStatus = 0;
    try {
        if (block->wCommand > kLastUserCommand) {
            block->nStatus = kUserNotRecognised;
            return;
        }
        const short access = CheckAccess(*block);
        // A refusal becomes the status directly and Carry does not run.
        block->nStatus = access == kMayGoOn ? Carry(*block) : access;
    } catch (...) {
        // Nothing of the driver reaches the host as an exception.
        block->nStatus = kUserFileOrMemory;
    }
}
