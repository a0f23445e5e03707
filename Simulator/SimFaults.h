// Faults scheduled on a simulated scanner: which request they strike and what goes wrong.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace sim {

enum class SimFaultKind {
    Fail,       // the request is refused (control: stall; bulk: i/o error) and not carried out
    Short,      // fewer bytes move than asked for (length); a short control write is ignored
    NoMarker,   // a register read by index comes back without its 0x55 marker
    Timeout,    // the device does not answer: the request's whole time-out passes
    Unplug,     // the device disappears at this request
    PowerLoss,  // the device loses power at this request: registers reset, it re-enumerates
    StaysBusy,     // flash: the program or erase never finishes (the part stays busy, nothing changes)
    ProgramFails,  // flash: the program or erase takes its time but leaves the bits as they were
    NoDoneBit,     // SPI controller: the transfer runs but its done bit never comes
    NeverLights,   // lamp: power reaches it but it stays dark until its power goes and comes back
    Halt,          // bulk: the endpoint halts; this transfer and every later one on it stall until a
                   // clear-halt
    // Device faults (SimFaultTarget::Device), striking the device itself at their moment:
    StopsProducing,        // the scan's capture stops: no line enters the FIFO any more
    TransferBusy,          // the transfer status keeps its busy bits until power-on
    Jam,                   // the feeder jams (DOCJAM; the rollers slip)
    CoverOpen,             // the cover opens (COVERSNR, the cover's pin)
    TransparencyNotReady,  // the transparency unit's ready input goes off
    LampFails,             // the lit lamp goes dark (LAMPSTS 0, no light) and stays dark
    MotorStalls,           // the motor stops turning: MOTORENB stays set, nothing moves
    // (Unplug and PowerLoss strike the device too.)
};

// When a fault comes into force. Request: at once, the matching requests counted by skip and
// times. Time, Line, Position: once the device reaches `at` - a device time (µs), the number of
// lines its scan has captured (SCANCNT; only while a scan is on), the carriage's position in motor
// steps from home (as a move reaches it) - after which a request fault strikes matching requests
// as they come (one in progress when it comes in is struck where it is), and a device fault
// happens there and then.
enum class SimWhen { Request, Time, Line, Position };

// Flash faults strike a program (command 0x02) or an erase (0xD8) as the part starts it; SPI
// controller faults a transfer as a start value (0x0010, 0x0020, 0x0810, 0x0820) starts it; lamp
// faults a lamp (command 0 reflective, 1 transparency) as power reaches it. Device faults strike
// the device at their moment; scheduled by request they strike with the first request (control or
// bulk) after skip of them.
enum class SimFaultTarget { Control, BulkOut, BulkIn, Flash, Spi, Lamp, Device };

struct SimFault {
    SimFaultKind kind = SimFaultKind::Fail;
    SimFaultTarget target = SimFaultTarget::Control;
    int command = -1;     // control: wValue to match; flash: the command byte; SPI: the start value;
                          // lamp: the lamp; -1 any
    int index = -1;       // control: wIndex to match; -1 matches any
    int direction = -1;   // control: 1 reads only, 0 writes only, -1 both
    int skip = 0;         // matching requests that pass before the fault strikes
    int times = 1;        // requests it strikes; -1: every matching one from then on
    uint32_t length = 0;  // Short: bytes that move (one less than asked when this is not less)
    SimWhen when = SimWhen::Request;
    int64_t at = 0;       // Time, Line, Position: where the fault comes into force
};

// Faults of the mechanics: broken hardware rather than a failing request. They hold from when a
// test sets them (SimMechanics::faults) until it clears them, across power losses.
enum class SimSwitch { Home, PaperPath, Document, Cover, Jam };
constexpr int kSimSwitches = 5;

struct SimMechanicsFaults {
    // The motor driver sticks on: a move that starts never ends (after accelerating it runs on at
    // its speed), cutting the motor power does not stop it, and the motor status stays set.
    bool motorNeverStops = false;
    // Something blocks the carriage this many steps from home (0: nothing): it goes no further
    // back, and the home sensor never sees it.
    int64_t homeBlockedAt = 0;
    // The motor is powered but does not turn: a move makes no step and does not end (the motor
    // status stays set) until the motor power is cut.
    bool motorStalls = false;
    // A sensor that reads the same whatever happens: true active (carriage at home, paper at the
    // sensor, cover open, jam), false inactive.
    std::optional<bool> stuck[kSimSwitches];

    std::optional<bool>& stuckSwitch(SimSwitch s) { return stuck[static_cast<int>(s)]; }
    const std::optional<bool>& stuckSwitch(SimSwitch s) const { return stuck[static_cast<int>(s)]; }
};

class SimFaults {
public:
    void add(const SimFault& fault);
    void clear();
    // Faults that have not struck yet (those that strike forever stay).
    size_t pending() const;

    // The first scheduled fault that strikes this request; counts it. A fault scheduled by time,
    // line or position strikes only once it is in force; with comeInOnly, only such a one (a
    // request in progress asks whether one came in meanwhile).
    std::optional<SimFault> take(SimFaultTarget target, bool in, uint16_t value, uint16_t index,
                                 bool comeInOnly = false);

    // ---- Faults waiting for a time, a line or a position
    struct Waiting {
        uint64_t id;
        SimWhen when;
        int64_t at;
    };
    std::vector<Waiting> waiting() const;
    // The fault comes into force: a device fault leaves the schedule and is answered (it happens
    // now); a request fault from now on strikes the requests it matches.
    std::optional<SimFault> comeIn(uint64_t id);

private:
    struct Entry {
        SimFault fault;
        uint64_t id = 0;
        bool inForce = false;
    };

    mutable std::mutex m_mutex;
    std::vector<Entry> m_faults;
    uint64_t m_nextId = 0;
};

}  // namespace sim
