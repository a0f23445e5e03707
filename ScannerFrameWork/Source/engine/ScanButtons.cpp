// CScan: the button task, which watches the front-panel buttons while no scan runs.
#include "engine/Scan.h"

#include "Clock.h"
#include "engine/ButtonRules.h"
#include "frontend/FrontEndShared.h"

namespace {

constexpr int kTurnLockMs = 100;
constexpr int kActionLockMs = 1000;
constexpr int kLoadDistance = 1000;      // UnitDpi units, without a setting
constexpr uint32_t kLoadDelayMs = 500;   // before a load, without a setting
constexpr int kMotorStopTicks = 10000;
constexpr int kSheetfedMotor = 8;

}  // namespace

bool CScan::OpenInterruptDetect()
{
    if (m_taskInterrupt && m_taskInterrupt->running())
        return false;
    // The member is set before the start because the new thread reads m_taskInterrupt in
    // WaitInterruptEvent.
    m_taskInterrupt = std::make_unique<platform::Task>("buttons");
    if (!m_taskInterrupt->start([this](platform::Task&) { WaitInterruptEvent(); })) {
        m_taskInterrupt.reset();
        return false;
    }
    // The result is taken 100 ms after the start, so a task whose loop has already ended by then
    // is reported as false.
    platform::SleepMs(100);
    return m_taskInterrupt->running();
}

void CScan::WaitInterruptEvent()
{
    platform::Task* task = m_taskInterrupt.get();
    if (!task)
        return;
    while (!task->stopRequested())
        ButtonTurn(*task);
}

// Stop, join, then reset: the loop works through a plain pointer to the task object, which must
// outlive it.
void CScan::CloseInterruptDetect()
{
    if (!m_taskInterrupt)
        return;
    m_taskInterrupt->requestStop();
    m_taskInterrupt->join();
    m_taskInterrupt.reset();
}

bool CScan::IsADFPaperReady()
{
    // m_nSource itself stays unchanged, so the second HomeSel can go back to it after the sensor
    // is read.
    const bool other = m_nSource != kSourceAdf;
    if (other)
        HomeSel(kSourceAdf);
    const bool sensor = DocSensor();
    if (other)
        HomeSel(m_nSource);
    return Bcd() >= 0x600 ? sensor : !sensor;
}

void CScan::ButtonTurn(platform::Task& task)
{
    if (EMITest() != 0 || m_bScanning || !ApiLock(true, kTurnLockMs)) {
        task.sleepMs(kButtonPauseMs);
        return;
    }
    // While an earlier press is still held in g_ButtonID, the buttons are not read.
    if (g_ButtonID.load() != 0) {
        ApiLock(false, kTurnLockMs);
        task.sleepMs(kButtonPauseMs);
        return;
    }
    uint8_t status = 0;
    // No pause inside the read: the lock goes first, and the pause below wakes on a stop.
    Interrupt(status, 0);
    ApiLock(false, kTurnLockMs);
    if (status == 0) {
        task.sleepMs(kButtonPauseMs);
        return;
    }

    const buttons::Match match = buttons::FindButton(status, Buttons()[0], Buttons()[1], ButtonID());
    uint8_t b = match.b;
    const int action = match.button >= 0 ? ButtonIDMask()[match.button] : 0;
    if (action == buttons::kReportId) {
        buttons::OfferPress(g_ButtonID, ButtonID()[match.button]);
    } else if (buttons::Consumes(action)) {
        // Cleared before the lock is tried, so a consumed press is not offered below even when its
        // action cannot run. The scan flag is tested again because the lock was released after the
        // read.
        b = 0;
        if (!m_bScanning && ApiLock(true, kActionLockMs)) {
            switch (action) {
            case buttons::kCounterUp:
            case buttons::kCounterDown: {
                uint8_t count = g_Button_UpDown_Count.load();
                uint8_t next = 0;
                // A failed exchange loads the current value into count and the step is redone: if
                // another thread changes 4 to 7 meanwhile, next is computed from 7.
                do {
                    next = buttons::StepCounter(count, action == buttons::kCounterUp, ApplyEnLed() != 0);
                } while (!g_Button_UpDown_Count.compare_exchange_weak(count, next));
                PanelSevenSegment(next);
                break;
            }
            case buttons::kLoadSheet:
                if (!IsADFPaperReady())
                    LoadSheet(task);
                break;
            default:
                break;
            }
            ApiLock(false, kActionLockMs);
        }
    }
    if (b != 0)
        buttons::OfferPress(g_ButtonID, b);
}

// Runs with ButtonTurn's lock held, delay included. The load step setting wins over
// SheetfedCaps()[5], which wins over the default: caps 1200 with step 0 gives 1200, with step 800
// gives 800.
void CScan::LoadSheet(platform::Task& task)
{
    int distance = kLoadDistance;
    if (SheetfedCaps()[5] != 0)
        distance = SheetfedCaps()[5];
    if (SheetfedLoadPaperStep() != 0)
        distance = SheetfedLoadPaperStep();
    const int delay = SheetfedLoadPaperDelayTime();
    if (!task.sleepMs(delay > 0 ? static_cast<uint32_t>(delay) : kLoadDelayMs))
        return;  // stopped before the motor was powered
    MotorPowerSel(true, kSheetfedMotor);
    if (!MoveCarriage(distance, true))
        WriteFastTable();
    // The wait comes before the power is cut, which would otherwise interrupt the move.
    WaitMotorStop(kMotorStopTicks);
    MotorPowerSel(false, -1);
}
