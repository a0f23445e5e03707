/*
 * Simulates the motor and what it drives, the carriage or the paper feeder, in steps timed by the
 * device clock. startMove turns a move's step periods into running sums; advanceTo works out from
 * the elapsed time how many steps should be done and hands the new ones to Apply. m_done counts
 * the steps made, and m_startNs is the move's time origin, which pauses and stalls push later. The
 * forecasts of when a step falls due or a position is reached read the same tables as advanceTo.
 */
#include "mechanics/SimMechanics.h"

#include <algorithm>
#include <numeric>

namespace sim {

using platform::Micros;

namespace {

constexpr uint64_t kNsPerUs = 1000;

std::vector<uint64_t> RunningSums(const std::vector<uint64_t>& periods)
{
    std::vector<uint64_t> sums(periods.size());
    std::partial_sum(periods.begin(), periods.end(), sums.begin());
    return sums;
}

// Steps done by time t of a phase whose steps end at the times in ends.
uint64_t StepsOf(const std::vector<uint64_t>& ends, uint64_t t)
{
    // A step counts as done at the instant it ends. Periods 30, 20 and 10 give the ends 30, 50 and
    // 60, so time 49 yields 1 step and time 50 yields 2.
    return static_cast<uint64_t>(std::upper_bound(ends.begin(), ends.end(), t) - ends.begin());
}

}  // namespace

uint64_t SimMotorMove::durationNs() const
{
    return std::accumulate(accelNs.begin(), accelNs.end(), uint64_t{0}) + constantSteps * constantNs +
           std::accumulate(decelNs.begin(), decelNs.end(), uint64_t{0});
}

// Stops the motor and lifts any pause, but the clock, the carriage position and the paper stay as
// they were.
void SimMechanics::powerOn()
{
    m_running = false;
    m_paused = false;
    m_done = 0;
}

// ---------------------------------------------------------------------------------------------
// Motor

bool SimMechanics::startMove(const SimMotorMove& move)
{
    if (m_running || (move.steps() == 0 && !move.runsOn))
        return false;
    m_move = move;
    // StepsBy divides by this period, so a zero is raised to 1.
    m_move.constantNs = std::max<uint64_t>(m_move.constantNs, 1);
    m_accelEnd = RunningSums(m_move.accelNs);
    m_decelEnd = RunningSums(m_move.decelNs);
    m_startNs = m_now * kNsPerUs;
    m_pausedAt = m_now;  // a move started while the chip holds motion waits from its start
    m_done = 0;
    m_running = true;
    // Moving back from where the home sensor already sees the carriage ends the move at once.
    if (m_drive == SimDrive::Carriage && m_move.backward && atHome() && !m_faults.motorNeverStops)
        m_running = false;
    return true;
}

void SimMechanics::finishRun()
{
    if (!m_running || !m_move.runsOn)
        return;
    // The steps made at speed so far are the middle run; the step under way is the first of the
    // deceleration.
    m_move.runsOn = false;
    // With 4 acceleration steps and 10 steps done, the middle run becomes 6. With only 2 done it
    // becomes 0, and the acceleration still runs to its end before the deceleration.
    const uint64_t accel = m_accelEnd.size();
    m_move.constantSteps = std::max(m_done, accel) - accel;
    if (m_done >= m_move.steps() && !m_faults.motorNeverStops)
        m_running = false;
}

Micros SimMechanics::stepDueAt(uint64_t k) const
{
    if (!m_running)
        return platform::kForever;
    if (k <= m_done)
        return m_now;
    if (!Unending() && k > m_move.steps())
        return platform::kForever;
    // Rounded up to a whole microsecond: a step ending at 1500 ns is due at 2, because advancing
    // to 1 would not yet make it.
    return (m_startNs + StepEndNs(k) + kNsPerUs - 1) / kNsPerUs;
}

void SimMechanics::cutPower()
{
    if (!m_faults.motorNeverStops)
        m_running = false;
}

void SimMechanics::pause()
{
    if (m_paused)
        return;
    m_paused = true;
    m_pausedAt = m_now;
}

void SimMechanics::resume()
{
    if (!m_paused)
        return;
    m_paused = false;
    m_startNs += (m_now - m_pausedAt) * kNsPerUs;  // the steps to come start that much later
}

Micros SimMechanics::moveEndsAt() const
{
    if (m_running && (Unending() || m_paused || m_faults.motorStalls))
        return platform::kForever;
    return (m_startNs + m_move.durationNs() + kNsPerUs - 1) / kNsPerUs;
}

// Splits the elapsed time over the three phases. With acceleration periods 30 and 20, two constant
// steps of 10 and one deceleration step of 20, time 65 lies 15 into the middle run and gives 2 + 1
// = 3 steps. Time 75 gives 4, as the last step ends only at 90.
uint64_t SimMechanics::StepsBy(uint64_t elapsedNs) const
{
    const uint64_t accel = m_accelEnd.size();
    if (accel > 0 && elapsedNs < m_accelEnd.back())
        return StepsOf(m_accelEnd, elapsedNs);
    uint64_t t = elapsedNs - (accel > 0 ? m_accelEnd.back() : 0);
    const uint64_t constant = t / m_move.constantNs;
    if (Unending() || constant < m_move.constantSteps)
        return accel + constant;
    t -= m_move.constantSteps * m_move.constantNs;
    return accel + m_move.constantSteps + StepsOf(m_decelEnd, t);
}

// The inverse of StepsBy: when step k ends, counted from the start of the move. k begins at 1 and
// must lie within the move unless that is unending; both callers see to this before asking.
uint64_t SimMechanics::StepEndNs(uint64_t k) const
{
    const uint64_t accel = m_accelEnd.size();
    if (k <= accel)
        return m_accelEnd[k - 1];
    uint64_t t = accel > 0 ? m_accelEnd.back() : 0;
    k -= accel;
    if (Unending() || k <= m_move.constantSteps)
        return t + k * m_move.constantNs;
    t += m_move.constantSteps * m_move.constantNs;
    return t + m_decelEnd[std::min<uint64_t>(k - m_move.constantSteps, m_decelEnd.size()) - 1];
}

Micros SimMechanics::reachesAt(int64_t position) const
{
    if (this->position() == position)
        return m_now;
    if (!m_running || m_paused || m_faults.motorStalls || m_drive != SimDrive::Carriage)
        return platform::kForever;
    // The parts of a step to go until the carriage stands on that step.
    const int64_t ahead = m_move.backward ? m_position - (position * kSubSteps + kSubSteps - 1)
                                          : position * kSubSteps - m_position;
    // A target behind the direction of travel is not reached, nor, moving back, one beyond home or
    // the block. Moving back, the carriage enters a step from above, so it stands there from that
    // step's highest part on.
    if (ahead <= 0 || (m_move.backward && position < std::max<int64_t>(m_faults.homeBlockedAt, 0)))
        return platform::kForever;
    const int64_t size = StepSize();
    // A step needed only in part counts whole: 5 parts to go at 4 parts a step take 2 more steps.
    const uint64_t step = m_done + static_cast<uint64_t>((ahead + size - 1) / size);
    if (!Unending() && step > m_move.steps())
        return platform::kForever;
    return (m_startNs + StepEndNs(step) + kNsPerUs - 1) / kNsPerUs;
}

void SimMechanics::advanceTo(Micros now)
{
    if (now <= m_now)
        return;
    const Micros before = m_now;
    m_now = now;
    if (!m_running || m_paused)
        return;
    if (m_faults.motorStalls) {
        m_startNs += (now - before) * kNsPerUs;  // no step is made meanwhile
        return;
    }
    // The total is worked out from the start time on each call, so many small advances lose no
    // fractions of a step. Apply may return fewer steps than asked when the home sensor ends the
    // move.
    const uint64_t target = StepsBy(now * kNsPerUs - m_startNs);
    if (target > m_done)
        m_done += Apply(target - m_done);
    if (m_done >= m_move.steps() && !Unending())
        m_running = false;
}

uint64_t SimMechanics::Apply(uint64_t n)
{
    if (m_drive == SimDrive::Carriage)
        return MoveCarriage(n);
    // The rollers take the paper on by whole steps of their own; smaller steps add up to them.
    const int64_t parts = m_feedParts + static_cast<int64_t>(n) * StepSize();
    m_feedParts = parts % kSubSteps;
    FeedPaper(static_cast<uint64_t>(parts / kSubSteps));
    return n;
}

// ---------------------------------------------------------------------------------------------
// Carriage

bool SimMechanics::atHome() const
{
    if (const std::optional<bool> stuck = Stuck(SimSwitch::Home))
        return *stuck;
    // A homeBlockedAt other than 0 keeps the sensor from seeing the carriage even when it stands
    // at 0.
    return m_position == 0 && m_faults.homeBlockedAt == 0;
}

int64_t SimMechanics::position() const
{
    const int64_t whole = m_position / kSubSteps;
    // Integer division rounds toward zero, so a negative remainder needs one less to give the
    // floor: part -1 lies on step -1, not on step 0.
    return m_position % kSubSteps < 0 ? whole - 1 : whole;
}

uint64_t SimMechanics::MoveCarriage(uint64_t n)
{
    const int64_t size = StepSize();
    const int64_t parts = static_cast<int64_t>(n) * size;
    if (!m_move.backward) {
        m_position += parts;
        return n;
    }
    // Back no further than home, or than what blocks the way.
    const int64_t limit = std::max<int64_t>(m_faults.homeBlockedAt, 0) * kSubSteps;
    const int64_t made = std::min(parts, std::max<int64_t>(m_position - limit, 0));
    m_position -= made;
    if (atHome() && !m_faults.motorNeverStops) {
        m_running = false;  // the home sensor ends the move with that step
        // Only the steps needed for the parts really moved are returned, so steps asked for beyond
        // home do not enter m_done.
        return static_cast<uint64_t>((made + size - 1) / size);
    }
    return n;  // against the block the motor turns on
}

// ---------------------------------------------------------------------------------------------
// Feeder

std::optional<int64_t> SimMechanics::sheetLead() const
{
    if (!m_sheet)
        return std::nullopt;
    return m_sheet->lead;
}

bool SimMechanics::paperAtSensor() const
{
    if (const std::optional<bool> stuck = Stuck(SimSwitch::PaperPath))
        return *stuck;
    if (!m_sheet)
        return false;
    // The sensor sees paper from the leading edge's arrival until the trailing edge reaches it:
    // for a sensor at 100 and a sheet of 200, leads 100 to 299.
    const int64_t sensor = m_motor.feederSensorSteps;
    return m_sheet->lead >= sensor && m_sheet->lead - static_cast<int64_t>(m_sheet->length) < sensor;
}

std::optional<uint64_t> SimMechanics::stepsToPaper(unsigned stepShift) const
{
    if (paperAtSensor())
        return 0;
    if (Stuck(SimSwitch::PaperPath) || m_coverOpen || m_jammed)
        return std::nullopt;
    const int64_t sensor = m_motor.feederSensorSteps;
    int64_t full = 0;
    if (m_sheet && m_sheet->lead < sensor) {
        full = sensor - m_sheet->lead;
    } else {
        if (m_tray.empty())
            return std::nullopt;
        // The old sheet must first clear the exit. With the sensor at 100, the exit at 300, length
        // 200 and lead 350 that takes 150 steps, and the next sheet needs 100 more, 250 in all.
        if (m_sheet)
            full = std::max<int64_t>(m_motor.feederExitSteps + static_cast<int64_t>(m_sheet->length) - m_sheet->lead, 0);
        full += sensor;  // picked by the step after the last one out
    }
    // m_feedParts already counts toward the next roller step, so it comes off before the rounding
    // up to motor steps.
    const int64_t parts = std::max<int64_t>(full * kSubSteps - m_feedParts, 0);
    const int64_t size = kSubSteps >> std::min(stepShift, kMaxShift);
    return static_cast<uint64_t>((parts + size - 1) / size);
}

bool SimMechanics::documentPresent() const
{
    if (const std::optional<bool> stuck = Stuck(SimSwitch::Document))
        return *stuck;
    return !m_tray.empty();
}

bool SimMechanics::coverOpen() const
{
    // A stuck cover switch changes the report, not the feeding: FeedPaper looks at m_coverOpen
    // itself.
    if (const std::optional<bool> stuck = Stuck(SimSwitch::Cover))
        return *stuck;
    return m_coverOpen;
}

bool SimMechanics::documentJam() const
{
    if (const std::optional<bool> stuck = Stuck(SimSwitch::Jam))
        return *stuck;
    return m_jammed;
}

void SimMechanics::FeedPaper(uint64_t n)
{
    if (m_coverOpen || m_jammed)
        return;  // the rollers slip
    while (n > 0) {
        if (!m_sheet) {
            if (m_move.backward || m_tray.empty())
                return;
            m_sheet = m_tray.front();
            m_sheet->lead = 0;
            m_tray.pop_front();
        }
        if (m_move.backward) {
            // The leading edge backs up no further than 0; the sheet stays in the feeder and does
            // not return to the tray.
            m_sheet->lead -= static_cast<int64_t>(std::min<uint64_t>(n, static_cast<uint64_t>(m_sheet->lead)));
            return;
        }
        // Forward until the trailing edge has passed the exit.
        const int64_t out = m_motor.feederExitSteps + static_cast<int64_t>(m_sheet->length);
        // Steps left over when a sheet leaves go to the next one: with 150 to go and n = 180, the
        // following sheet ends with its lead at 30. With n = 150 the sheet leaves and no other is
        // picked yet.
        const uint64_t toGo = static_cast<uint64_t>(std::max<int64_t>(out - m_sheet->lead, 0));
        if (n < toGo) {
            m_sheet->lead += static_cast<int64_t>(n);
            return;
        }
        n -= toGo;
        m_sheet.reset();
        ++m_ejected;
    }
}

}  // namespace sim
