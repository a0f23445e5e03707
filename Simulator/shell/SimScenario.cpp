/*
 * Turns the text of a scenario into sheets and faults, then puts them on a device. Text is cut at
 * its separators into trimmed views, words are looked up in tables, and numbers are checked
 * against their field's range; the first mistake stops the parsing and leaves its reason in error.
 * Parsing touches no device, so a caller can reject bad text before ApplyScenario() loads the tray
 * and then schedules the faults. The views point into the caller's text and are used only during
 * the call.
 */
#include "shell/SimScenario.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "shell/SimDevice.h"
#include "shell/SimScanner.h"

namespace sim {

namespace {

constexpr double kLongestSheetInches = 100;
// Milliseconds a time may lie ahead: a virtual year.
constexpr int64_t kLongestDelayMs = 365ll * 24 * 3600 * 1000;

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Gives at least one part, which ParseFault() relies on when it takes the first. Empty parts are
// kept: "a,,b" gives "a", "" and "b", so a doubled or trailing separator reaches the parsers and
// is refused there.
std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const size_t at = text.find(separator);
        parts.push_back(Trim(text.substr(0, at)));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

std::optional<int64_t> Integer(std::string_view text)
{
    const std::string s(text);
    // strtoll would skip a leading space and accept a plus sign, so both are refused first. Empty
    // text is too, as it would otherwise read as 0.
    if (s.empty() || s.front() == ' ' || s.front() == '+')
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    // Base 0 takes 0x1F as 31. Text that is not used up, such as "12ab", leaves end before the
    // terminator, and a value beyond 64 bits sets errno.
    const long long value = std::strtoll(s.c_str(), &end, 0);
    if (*end != '\0' || errno != 0)
        return std::nullopt;
    return value;
}

template <class T>
std::optional<T> Named(std::string_view name, const std::pair<const char*, T>* table, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (name == table[i].first)
            return table[i].second;
    return std::nullopt;
}

const std::pair<const char*, SimSheetKind> kSheetKinds[] = {
    {"chart", SimSheetKind::Chart}, {"calibration", SimSheetKind::Calibration}, {"sided", SimSheetKind::Sided}};

const std::pair<const char*, SimFaultKind> kFaultKinds[] = {
    {"fail", SimFaultKind::Fail},
    {"short", SimFaultKind::Short},
    {"no-marker", SimFaultKind::NoMarker},
    {"timeout", SimFaultKind::Timeout},
    {"unplug", SimFaultKind::Unplug},
    {"power-loss", SimFaultKind::PowerLoss},
    {"stays-busy", SimFaultKind::StaysBusy},
    {"program-fails", SimFaultKind::ProgramFails},
    {"no-done-bit", SimFaultKind::NoDoneBit},
    {"never-lights", SimFaultKind::NeverLights},
    {"halt", SimFaultKind::Halt},
    {"stops-producing", SimFaultKind::StopsProducing},
    {"transfer-busy", SimFaultKind::TransferBusy},
    {"jam", SimFaultKind::Jam},
    {"cover-open", SimFaultKind::CoverOpen},
    {"transparency-not-ready", SimFaultKind::TransparencyNotReady},
    {"lamp-fails", SimFaultKind::LampFails},
    {"motor-stalls", SimFaultKind::MotorStalls},
};

const std::pair<const char*, SimFaultTarget> kTargets[] = {
    {"control", SimFaultTarget::Control}, {"bulk-out", SimFaultTarget::BulkOut}, {"bulk-in", SimFaultTarget::BulkIn},
    {"flash", SimFaultTarget::Flash},     {"spi", SimFaultTarget::Spi},          {"lamp", SimFaultTarget::Lamp},
    {"device", SimFaultTarget::Device}};

// The kinds that strike the device itself, not a request.
bool DeviceOnly(SimFaultKind kind)
{
    // A kind added to SimFaultKind counts as a request fault until it is listed here, and
    // ParseFault() then refuses it with the device target.
    switch (kind) {
    case SimFaultKind::StopsProducing:
    case SimFaultKind::TransferBusy:
    case SimFaultKind::Jam:
    case SimFaultKind::CoverOpen:
    case SimFaultKind::TransparencyNotReady:
    case SimFaultKind::LampFails:
    case SimFaultKind::MotorStalls:
        return true;
    default:
        return false;
    }
}

std::optional<SimTraySheet> ParseSheet(std::string_view text, std::string& error)
{
    const size_t colon = text.find(':');
    const std::string_view name = Trim(text.substr(0, colon));
    SimTraySheet sheet;
    const std::optional<SimSheetKind> kind = Named(name, kSheetKinds, std::size(kSheetKinds));
    if (!kind) {
        error = "\"" + std::string(name) + "\" is no sheet kind (chart, calibration, sided)";
        return std::nullopt;
    }
    sheet.kind = *kind;
    // Without a colon inches stays 0, which ApplyScenario() replaces with the feeder's own length.
    // A colon with nothing after it is refused below.
    if (colon == std::string_view::npos)
        return sheet;
    const std::string length(Trim(text.substr(colon + 1)));
    char* end = nullptr;
    const double inches = length.empty() ? 0 : std::strtod(length.c_str(), &end);
    // An empty length is tested first because end is still null then. strtod also reads "nan",
    // which the range comparisons would let through, hence the isfinite test.
    if (length.empty() || *end != '\0' || !std::isfinite(inches) || inches <= 0 || inches > kLongestSheetInches) {
        error = "\"" + length + "\" is no sheet length in inches (above 0, at most 100)";
        return std::nullopt;
    }
    sheet.inches = inches;
    return sheet;
}

bool SetField(SimFault& fault, std::string_view name, std::string_view value, bool& whenSet, std::string& error)
{
    const auto bad = [&](const char* what) {
        error = std::string(name) + "=" + std::string(value) + ": " + what;
        return false;
    };
    if (name == "dir") {
        if (value == "in")
            fault.direction = 1;
        else if (value == "out")
            fault.direction = 0;
        else
            return bad("in or out");
        return true;
    }
    const std::optional<int64_t> n = Integer(value);
    if (!n)
        return bad("not a whole number");
    const auto inRange = [&](int64_t low, int64_t high) { return *n >= low && *n <= high; };
    constexpr int64_t kIntMax = std::numeric_limits<int>::max();
    if (name == "command" || name == "index") {
        if (!inRange(-1, 0xFFFF))
            return bad("-1 (any) or 0 to 0xFFFF");
        (name == "command" ? fault.command : fault.index) = static_cast<int>(*n);
    } else if (name == "skip") {
        if (!inRange(0, kIntMax))
            return bad("0 or more");
        fault.skip = static_cast<int>(*n);
    } else if (name == "times") {
        if (*n != -1 && !inRange(1, kIntMax))
            return bad("-1 (every one) or 1 or more");
        fault.times = static_cast<int>(*n);
    } else if (name == "length") {
        if (!inRange(0, std::numeric_limits<uint32_t>::max()))
            return bad("a byte count");
        fault.length = static_cast<uint32_t>(*n);
    } else if (name == "time" || name == "line" || name == "position") {
        // Catches two different moments, such as time=5,line=3; the same name twice is already
        // caught in ParseFault().
        if (whenSet)
            return bad("a second moment (time, line, position)");
        whenSet = true;
        if (name == "time") {
            if (!inRange(0, kLongestDelayMs))
                return bad("milliseconds from 0 to a year");
            fault.when = SimWhen::Time;
            // Milliseconds become microseconds: time=250 is held as 250000. The limit of a year
            // keeps the product near 3.2e13, far inside 64 bits.
            fault.at = *n * 1000;
        } else {
            if (!inRange(0, std::numeric_limits<int64_t>::max()))
                return bad("0 or more");
            fault.when = name == "line" ? SimWhen::Line : SimWhen::Position;
            fault.at = *n;
        }
    } else {
        error = "\"" + std::string(name) + "\" is no field (command, index, dir, skip, times, length, time, line, "
                "position)";
        return false;
    }
    return true;
}

std::optional<SimFault> ParseFault(std::string_view text, std::string& error)
{
    const std::vector<std::string_view> parts = Split(text, ',');
    const std::string_view head = parts.front();
    const size_t colon = head.find(':');
    if (colon == std::string_view::npos) {
        error = "\"" + std::string(head) + "\" is not <kind>:<target>";
        return std::nullopt;
    }
    SimFault fault;
    const std::string_view kindName = Trim(head.substr(0, colon));
    const std::string_view targetName = Trim(head.substr(colon + 1));
    const std::optional<SimFaultKind> kind = Named(kindName, kFaultKinds, std::size(kFaultKinds));
    if (!kind) {
        error = "\"" + std::string(kindName) + "\" is no fault kind";
        return std::nullopt;
    }
    const std::optional<SimFaultTarget> target = Named(targetName, kTargets, std::size(kTargets));
    if (!target) {
        error = "\"" + std::string(targetName) + "\" is no target (control, bulk-out, bulk-in, flash, spi, lamp, device)";
        return std::nullopt;
    }
    // Kind and target must agree: jam:device passes, while jam:control and fail:device are
    // refused. Unplug and power-loss pass with either sort of target.
    if (DeviceOnly(*kind) != (*target == SimFaultTarget::Device) && *kind != SimFaultKind::Unplug &&
        *kind != SimFaultKind::PowerLoss) {
        error = std::string(kindName) + (DeviceOnly(*kind) ? " strikes the device only" : " strikes a request, not the device");
        return std::nullopt;
    }
    fault.kind = *kind;
    fault.target = *target;
    bool whenSet = false;
    std::vector<std::string_view> seen;
    for (size_t i = 1; i < parts.size(); ++i) {
        const size_t equals = parts[i].find('=');
        if (equals == std::string_view::npos) {
            error = "\"" + std::string(parts[i]) + "\" is not <field>=<value>";
            return std::nullopt;
        }
        const std::string_view name = Trim(parts[i].substr(0, equals));
        for (std::string_view s : seen) {
            // Compared by name, so line=3,line=4 is refused rather than the later value winning.
            if (s == name) {
                error = std::string(name) + " is given twice";
                return std::nullopt;
            }
        }
        seen.push_back(name);
        if (!SetField(fault, name, Trim(parts[i].substr(equals + 1)), whenSet, error))
            return std::nullopt;
    }
    return fault;
}

}  // namespace

std::optional<std::vector<SimTraySheet>> ParseTray(std::string_view text, std::string& error)
{
    std::vector<SimTraySheet> sheets;
    // Split() would give one empty part for empty text, and ParseSheet() would refuse it as an
    // unknown kind.
    if (Trim(text).empty())
        return sheets;
    for (std::string_view part : Split(text, ',')) {
        std::optional<SimTraySheet> sheet = ParseSheet(part, error);
        if (!sheet)
            return std::nullopt;
        sheets.push_back(*sheet);
    }
    return sheets;
}

std::optional<std::vector<SimFault>> ParseFaults(std::string_view text, std::string& error)
{
    std::vector<SimFault> faults;
    if (Trim(text).empty())
        return faults;
    for (std::string_view part : Split(text, ';')) {
        std::optional<SimFault> fault = ParseFault(part, error);
        if (!fault) {
            // Counted from 1: with two faults accepted, a mistake in the next is reported as fault
            // 3.
            error = "fault " + std::to_string(faults.size() + 1) + ": " + error;
            return std::nullopt;
        }
        faults.push_back(*fault);
    }
    return faults;
}

bool ApplyScenario(SimDevice& device, const std::vector<SimTraySheet>& sheets, const std::vector<SimFault>& faults,
                   platform::Micros now, std::string& error)
{
    const SimConfig& config = device.config();
    // A feeder without a step rate of its own uses the motor's. The rate must be above 0 only when
    // there are sheets to measure.
    const int perInch = config.motor.feederStepsPerInch > 0 ? config.motor.feederStepsPerInch : config.motor.stepsPerInch;
    // Tested before anything is changed, so a refusal leaves both tray and fault list as they
    // were. Faults alone need no feeder.
    if (!sheets.empty() && (!config.scene.feeder.present || perInch <= 0)) {
        error = "the scanner has no feeder to put sheets in";
        return false;
    }
    if (!sheets.empty()) {
        device.withScanner([&](SimScanner& scanner) {
            for (const SimTraySheet& sheet : sheets) {
                const double inches = sheet.inches > 0 ? sheet.inches : config.scene.feeder.sheetLength;
                // Rounded, not cut off: at 100 steps per inch, 0.29 inches comes out just under 29
                // and would otherwise become 28 steps.
                scanner.mechanics().loadSheet(static_cast<uint64_t>(std::llround(inches * perInch)), sheet.kind);
            }
            return 0;
        });
    }
    // Each fault is copied, so the caller's list keeps its relative times and can be applied again
    // at another moment. With now at 2000000, a time of 250 ms (at 250000) is scheduled at
    // 2250000; line and position values go in unchanged.
    for (SimFault fault : faults) {
        if (fault.when == SimWhen::Time)
            fault.at += static_cast<int64_t>(now);
        device.faults().add(fault);
    }
    return true;
}

}  // namespace sim
