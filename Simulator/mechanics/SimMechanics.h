// The simulated scanner's mechanics: the motor, the carriage it moves with its home sensor, and
// the feeder's paper path with its paper-path sensor, document sensor, cover and jam inputs.
//
// The chip runs the motor: it starts a move with the period of every step (from its motor tables)
// and cuts the motor power, which stops the motor at once. A move accelerates through its first
// periods, runs its middle steps at one period and decelerates through its last; every step takes
// its period of device time. A step is a full step or, with the step type the chip drives the
// motor's driver at, a half, quarter or eighth of one. A scan's move runs on at its middle period
// for as long as the chip scans and decelerates when the chip ends it (finishRun). The motor drives the carriage or, when selected, the feeder's
// rollers. Moving back, the carriage ends the move where the home sensor sees it (step 0) and
// goes no further back.
//
// The feeder holds a tray of sheets that tests put in, each of a length in motor steps and of a
// kind: a sheet printed with the test chart, or the white calibration sheet. Driven
// forward with no sheet in the path, the rollers pick the top sheet: its leading edge runs from
// the pick roller (0) past the paper-path sensor to the exit, and the sheet leaves the scanner
// when its trailing edge has passed the exit; the next forward step picks the next sheet. Driven
// back, the sheet in the path goes back towards the pick roller. With the cover open or a jam the
// rollers slip and the paper stays where it is.
//
// Runs on the device's time (advanceTo); never reads a clock. A power loss stops the motor; the
// carriage and the paper stay where they are.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "Clock.h"
#include "SimConfig.h"
#include "SimFaults.h"

namespace sim {

// One move of the motor, as the chip starts it: the period of every step in nanoseconds.
struct SimMotorMove {
    bool backward = false;
    std::vector<uint64_t> accelNs;  // the first steps, one period each
    uint64_t constantSteps = 0;     // then as many steps of one period
    uint64_t constantNs = 1;
    std::vector<uint64_t> decelNs;  // the last steps
    unsigned stepShift = 0;         // each step moves 1 / 2^stepShift of a full step
    bool runsOn = false;            // the middle period goes on after constantSteps until finishRun()

    uint64_t steps() const { return accelNs.size() + constantSteps + decelNs.size(); }
    // Device time of the whole move.
    uint64_t durationNs() const;
};

// What the motor drives.
enum class SimDrive { Carriage, Feeder };

// What a feeder sheet carries: the test chart on both sides; white over both whole sides (the
// calibration sheet that comes with a feeder); or the chart on the front and on the rear plain
// paper with one mark (SimScenes::feederRearMark), so that a side swapped, mirrored or turned shows.
enum class SimSheetKind { Chart, Calibration, Sided };

// The sheet in the feeder's paper path: its leading edge in steps from the pick roller, its
// length in steps and its kind.
struct SimSheetInPath {
    int64_t lead = 0;
    uint64_t length = 0;
    SimSheetKind kind = SimSheetKind::Chart;
};

class SimMechanics {
public:
    explicit SimMechanics(const SimMotor& motor) : m_motor(motor) {}

    const SimMotor& motor() const { return m_motor; }

    // The motor stops; the carriage and the paper stay where they are (a new device starts with
    // the carriage at home and the feeder empty).
    void powerOn();
    void advanceTo(platform::Micros now);
    platform::Micros now() const { return m_now; }

    // ---- Motor ------------------------------------------------------------------------------
    // Starts a move at the present time; false while one runs (it goes on) or when the move has
    // no step (and does not run on).
    bool startMove(const SimMotorMove& move);
    // A move that runs on ends its middle run with the step under way and decelerates.
    void finishRun();
    // The device time at which step k (from 1) of the move running is due by its periods alone
    // (the present when it is made); kForever without a move. The chip counts its own steps, so
    // a held or stalled carriage does not change it.
    platform::Micros stepDueAt(uint64_t k) const;
    // The motor power is cut: the motor stops at once.
    void cutPower();
    // The chip holds the move where it is (its scan waits for room for a line) from the present
    // until resume(), after which the move goes on with the step it would have made next.
    void pause();
    void resume();
    bool paused() const { return m_paused; }
    // True from the start of a move until its last step, the home sensor or the power ends it.
    bool motorMoving() const { return m_running; }
    bool motorEnabled() const { return m_running; }
    // Steps the current (or last) move has made, and the device time its last step is due
    // (kForever while the motor never stops).
    uint64_t stepsMoved() const { return m_done; }
    platform::Micros moveEndsAt() const;
    // The device time at which the move running brings the carriage to position (the present
    // when it is there); kForever when it will not (no move, another way, the feeder driven,
    // held, stalled).
    platform::Micros reachesAt(int64_t position) const;

    void setDrive(SimDrive drive) { m_drive = drive; }
    SimDrive drive() const { return m_drive; }

    // ---- Carriage ---------------------------------------------------------------------------
    // Position in full motor steps from home (the step the carriage has reached).
    int64_t position() const;
    // The same with the fraction of a step that smaller steps leave.
    double exactPosition() const { return static_cast<double>(m_position) / kSubSteps; }
    // Puts the carriage somewhere (test set-up).
    void placeCarriage(int64_t steps) { m_position = steps * kSubSteps; }
    // The home sensor sees the carriage.
    bool atHome() const;

    // ---- Feeder -----------------------------------------------------------------------------
    // Puts a sheet of that many motor steps' length at the bottom of the tray.
    void loadSheet(uint64_t lengthSteps, SimSheetKind kind = SimSheetKind::Chart)
    {
        m_tray.push_back({0, lengthSteps, kind});
    }
    size_t sheetsInTray() const { return m_tray.size(); }
    size_t sheetsEjected() const { return m_ejected; }
    // The leading edge of the sheet in the paper path, in steps from the pick roller; none when
    // the path is empty.
    std::optional<int64_t> sheetLead() const;
    // The sheet in the paper path; none when the path is empty.
    std::optional<SimSheetInPath> sheetInPath() const { return m_sheet; }
    // The paper-path sensor sees paper.
    bool paperAtSensor() const;
    // Steps of 1 / 2^stepShift of a full step that the rollers driven forward make until the
    // paper-path sensor sees paper: 0 when it sees paper now; none when no sheet would reach it
    // (the tray empty, the rollers slipping). A sheet past the sensor leaves first.
    std::optional<uint64_t> stepsToPaper(unsigned stepShift) const;
    // The document sensor sees paper in the tray.
    bool documentPresent() const;
    void setCoverOpen(bool open) { m_coverOpen = open; }
    bool coverOpen() const;
    void setJammed(bool jammed) { m_jammed = jammed; }
    bool documentJam() const;

    // ---- Faults -----------------------------------------------------------------------------
    SimMechanicsFaults& faults() { return m_faults; }
    const SimMechanicsFaults& faults() const { return m_faults; }

private:
    // Positions count in these parts of a full step (the smallest step type is 1/2^kMaxShift).
    static constexpr unsigned kMaxShift = 8;
    static constexpr int64_t kSubSteps = int64_t{1} << kMaxShift;

    // Steps the move has made after elapsedNs.
    uint64_t StepsBy(uint64_t elapsedNs) const;
    // Nanoseconds from the move's start to its step k (from 1).
    uint64_t StepEndNs(uint64_t k) const;
    // Moves the driven part by n steps of the current move; answers the steps the motor made,
    // fewer when the home sensor ended the move.
    uint64_t Apply(uint64_t n);
    uint64_t MoveCarriage(uint64_t n);
    void FeedPaper(uint64_t n);
    std::optional<bool> Stuck(SimSwitch s) const { return m_faults.stuckSwitch(s); }
    // Parts of a full step that one step of the current move makes.
    int64_t StepSize() const { return kSubSteps >> std::min(m_move.stepShift, kMaxShift); }
    // The middle period goes on without end (a scan's run, or a motor that never stops).
    bool Unending() const { return m_faults.motorNeverStops || m_move.runsOn; }

    SimMotor m_motor;
    SimMechanicsFaults m_faults;
    platform::Micros m_now = 0;

    // The motor and the move it runs.
    bool m_running = false;
    SimMotorMove m_move;
    std::vector<uint64_t> m_accelEnd;  // device time after each accelerating step, from the start
    std::vector<uint64_t> m_decelEnd;  // after each decelerating step, from the start of deceleration
    uint64_t m_startNs = 0;
    uint64_t m_done = 0;
    bool m_paused = false;
    platform::Micros m_pausedAt = 0;
    SimDrive m_drive = SimDrive::Carriage;

    int64_t m_position = 0;  // in kSubSteps parts of a full step
    int64_t m_feedParts = 0;  // the part of a step the feeder has not yet made into a whole one

    std::deque<SimSheetInPath> m_tray;  // lead unused until picked
    std::optional<SimSheetInPath> m_sheet;
    size_t m_ejected = 0;
    bool m_coverOpen = false;
    bool m_jammed = false;
};

}  // namespace sim
