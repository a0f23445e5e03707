// CAsic: the carriage and feeder moves, the waits for motor, scan and home states, the sensors,
// and the arithmetic of a move's split.
#include "Clock.h"
#include "asic/Asic.h"
#include "asic/AsicMotor.h"
#include "asic/AsicMove.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>

namespace asic_move {

SplitRule CarriageRule(Range range, int steptim)
{
    switch (range) {
    case Range::GL646: return {2, 255, 255, false, 0};
    case Range::GL841: return {4, 255, 255, false, 0};
    case Range::GL843:
    case Range::GL846: break;
    }
    return {2 << std::clamp(steptim, 0, 16), 255, 255, true, 0};
}

SplitRule FeederRule(int steptim, int capped, int fixed)
{
    return {2 << std::clamp(steptim, 0, 16), 255, capped, true, fixed};
}

Split SplitDistance(int64_t steps, const SplitRule& rule)
{
    const int64_t q = std::max(rule.divisor, 1);
    steps = std::max<int64_t>(steps, 0);
    if (steps < q)
        return {1, 1};
    int64_t fmovno = steps / q;
    if (fmovno > rule.cap)
        fmovno = rule.capped;
    if (rule.fixed != 0)
        fmovno = rule.fixed;
    int64_t feedl = steps - q * fmovno;
    if (rule.feedAtLeastOne && feedl <= 0)
        feedl = 1;
    return {static_cast<int>(fmovno), static_cast<int>(std::clamp<int64_t>(feedl, INT_MIN, INT_MAX))};
}

int LoadDistance(int unitDpi, int adfStepSel, int capsLoad, int adfScanFastMove)
{
    if (adfScanFastMove != 0)
        return adfScanFastMove;
    if (capsLoad != 0)
        return capsLoad;
    return static_cast<int>(std::clamp<int64_t>(int64_t{unitDpi} * (int64_t{adfStepSel} + 1), INT_MIN, INT_MAX));
}

}  // namespace asic_move

using asic_move::Split;
using asic_timing::Range;
using asic_timing::RangeOf;

namespace {

constexpr int kEjectTicks = 15000;      // when the setting EjectPaperDelayTime is 0
constexpr int kEjectAllTicks = 30000;
constexpr int kFeederStopTicks = 10000;
constexpr uint8_t kPaperForwardRegister = 0x80;
constexpr int kLoadDistanceIndex = 10;  // of AdfCaps: the feeder's load distance

int ClampToInt(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

// Ticks since start, on the platform clock.
uint32_t Since(uint32_t start) { return platform::TickCount() - start; }

bool Within(uint32_t start, int ticks) { return Since(start) < static_cast<uint32_t>(std::max(ticks, 0)); }

// The fields a move changes and restores.
struct MoveFields {
    int acdcdis, feedl;
    asic_timing::LineTiming timing;
    int steptim;
    bool feeder;

    static MoveFields Save(CAsic& a, bool feeder)
    {
        return {a._ACDCDIS(false), a._FEEDL(false), a.ImageTiming(), a._STEPTIM(false), feeder};
    }

    // Back in the image, pending for the next register write; MTRREV forward again.
    void Restore(CAsic& a) const
    {
        a._MTRREV(0, false);
        a._ACDCDIS(acdcdis, false);
        a._FEEDL(feedl, false);
        a.SetImageTiming(timing);
        if (feeder)
            a._STEPTIM(steptim, false);
    }
};

// The fast-move set-up and start: the feed fields, the split distance, the register image, the
// fast-move table, MOVE. Stops at the first write that fails.
bool StartMove(CAsic& a, const Split& split, bool backward)
{
    a._ACDCDIS(0, false);
    a._NOTHOME(0, false);
    a._AGOHOME(0, false);
    a._MTRPWR(1, false);
    a._FASTFED(1, false);
    a._MTRREV(backward ? 1 : 0, false);
    return a._FMOVNO(split.fmovno, false) && a._FEEDL(split.feedl, false) && a.WriteAllReg() && a.WriteFastTable() &&
           a._MOVE(1, true);
}

// The feeder's stop: motor power off and FEEDL 1 at once, the wait for the motor, power on.
// Every step is tried; false when a write failed.
bool StopFeeder(CAsic& a)
{
    bool ok = a._MTRPWR(0, true);
    ok = a._FEEDL(1, true) && ok;
    a.WaitMotorStop(kFeederStopTicks);
    return a._MTRPWR(1, true) && ok;
}

// A feeder move of distance steps (negative backward) at STEPTIM steptim (set when not 0, or to
// clear one above 0): started, then - only when it started - `wait`, then the feeder's stop and
// the restore in any case. Answers whether the move started and was stopped.
template <class Wait>
bool FeederMove(CAsic& a, int64_t distance, int steptim, int capped, int fixed, Wait&& wait)
{
    MoveFields saved{};
    bool started = false;
    {
        std::lock_guard<platform::RecursiveMutex> lock(a.UsbLock());
        saved = MoveFields::Save(a, true);
        if (steptim != 0 || saved.steptim > 0)
            a._STEPTIM(steptim, false);
        const asic_move::SplitRule rule = asic_move::FeederRule(a._STEPTIM(false), capped, fixed);
        started = StartMove(a, asic_move::SplitDistance(distance < 0 ? -distance : distance, rule), distance < 0);
    }
    if (started)
        wait();
    const bool stopped = StopFeeder(a);
    std::lock_guard<platform::RecursiveMutex> lock(a.UsbLock());
    saved.Restore(a);
    return started && stopped;
}

}  // namespace

// ---- Sensors -------------------------------------------------------------------------------------

bool CAsic::IsHome()
{
    const bool home = _HOMESNR(true) != 0;
    if (home)
        m_iPosition = 0;
    return home;
}

bool CAsic::DocSensor()
{
    const bool sensor = _HOMESNR(true) != 0;
    return Bcd() < 0x258 ? sensor : !sensor;
}

bool CAsic::AdfSensor() { return _ADFSNR(true) != 0; }

bool CAsic::CoverSensor() { return _GPIO16(true) != 0; }

bool CAsic::DocumentJam() { return _DOCJAM(true) != 0; }

// ---- Waits ---------------------------------------------------------------------------------------

void CAsic::WaitMotorStop(int ticks)
{
    const uint32_t start = platform::TickCount();
    bool waited = false;
    while (_MOTORENB(true) == 1 && Within(start, ticks)) {
        platform::SleepMs(1);
        waited = true;
    }
    if (waited)
        platform::SleepMs(10);
}

void CAsic::WaitScanStop(int ticks)
{
    const uint32_t start = platform::TickCount();
    const bool gl646 = RangeOf(Bcd()) == Range::GL646;
    if (gl646)
        ticks = 10;  // the chip has no data-enable status: a fixed wait
    bool waited = false;
    while ((gl646 || _DATAENB(true) == 1) && Within(start, ticks)) {
        platform::SleepMs(1);
        waited = true;
    }
    if (waited)
        platform::SleepMs(10);
}

void CAsic::WaitHomeStop(int ticks)
{
    const uint32_t start = platform::TickCount();
    while ((_HOMESNR(true) == 0 || _MOTMFLG(true) == 1) && Within(start, ticks))
        platform::SleepMs(1);
}

// ---- Carriage ------------------------------------------------------------------------------------

bool CAsic::MoveCarriage(int units, bool clamp)
{
    const int old = m_iPosition;
    const int64_t moved = int64_t{old} + units;
    if (moved < 0) {
        m_iPosition = 0;
        if (clamp)
            units = -old;
    } else {
        m_iPosition = ClampToInt(moved);
    }
    // The chip's distance: the flatbed motor at the fast step type, on every path.
    const int64_t steps = asic_motor::Unit2Step(units, UnitDpi(), MotorDpi()[0], _FSTPSEL(false));
    if (steps == 0)
        return false;

    bool ok = false;
    {
        std::lock_guard<platform::RecursiveMutex> lock(UsbLock());
        const Range range = RangeOf(Bcd());
        const MoveFields saved = MoveFields::Save(*this, false);
        if (range == Range::GL646)
            _LPERIOD(100, false);
        const Split split = asic_move::SplitDistance(steps < 0 ? -steps : steps,
                                                     asic_move::CarriageRule(range, _STEPTIM(false)));
        ok = StartMove(*this, split, steps < 0);
        saved.Restore(*this);
    }
    if (!ok)
        m_iPosition = old;  // nothing moved
    return ok;
}

bool CAsic::HomeCarriage()
{
    if (IsHome())
        return true;
    if (_MOTMFLG(true) == 0 && !IsHome() && _MOTMFLG(true) == 0)
        MoveCarriage(ClampToInt(int64_t{-13} * UnitDpi()), false);
    return false;
}

// ---- Feeder --------------------------------------------------------------------------------------

bool CAsic::MoveAdf(int steps, bool)
{
    const int* control = PaperForwardControl();
    bool ok = true;
    if (control[0] != 0)
        ok = WriteReg(kPaperForwardRegister, static_cast<uint8_t>(control[0]));
    // The feed runs its distance by itself; the stop follows its end.
    const bool moved = FeederMove(*this, steps, control[2] != 0 ? control[2] - 1 : 0, 128, control[1],
                                  [this] { WaitMotorStop(kFeederStopTicks); });
    return moved && ok;
}

bool CAsic::AdfLoadPaper(bool full)
{
    int64_t d = asic_move::LoadDistance(UnitDpi(), AdfStepSel(), AdfCaps()[kLoadDistanceIndex], AdfScanFastMove());
    if (RangeOf(Bcd()) == Range::GL846) {
        // Hundredths of an inch there.
        d = Unit2Step(ClampToInt(d * UnitDpi() / 100), true);
    }
    if (!full)
        d /= 2;
    const int limit = full ? 10000 : 1000;
    return FeederMove(*this, std::max<int64_t>(d, 0), 0, 128, 0, [this, limit] {
        const uint32_t start = platform::TickCount();
        while (AdfSensor() && Within(start, limit))
            platform::SleepMs(1);
    });
}

bool CAsic::AdfEjectPaper()
{
    const uint32_t start = platform::TickCount();
    if (AdfSensor())
        return true;
    const int delay = EjectPaperDelayTime();
    const int limit = delay > 0 ? delay : kEjectTicks;
    const int* control = PaperForwardControl();
    const uint8_t forward = static_cast<uint8_t>(GetRegs(kPaperForwardRegister, 1));
    if (control[0] != 0)
        WriteReg(kPaperForwardRegister, static_cast<uint8_t>(control[0]));
    bool gone = false;
    const bool started = FeederMove(*this, 100000, control[2] != 0 ? control[2] - 1 : 0, 128, 0, [&] {
        while (!(gone = AdfSensor()) && Within(start, limit))
            platform::SleepMs(1);
    });
    if (control[0] != 0)
        WriteReg(kPaperForwardRegister, forward);
    return started && gone;
}

bool CAsic::AdfEjectAllPaper()
{
    const uint32_t start = platform::TickCount();
    return FeederMove(*this, 300000, 0, 255, 0, [&] {
        while (Within(start, kEjectAllTicks)) {
            platform::SleepMs(1);
            if (!DocSensor())
                continue;
            platform::SleepMs(1);
            if (AdfSensor())
                break;
        }
    });
}
