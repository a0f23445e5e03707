/*
 * Turns a scanner model's property list into a SimConfig, stopping at the first value it refuses.
 * Each HardwareReader wraps one dictionary, remembers the keys it was asked for and shares a
 * single fault text with the sections made from it, so a fault in one section silences the reads
 * that follow in the others. ReadSimHardware fills a copy of the configuration and hands it over
 * once the whole tree has passed. Its order matters: the front end is read before the sensors, and
 * the flatbed sensor before the lamps, because the later checks use the earlier values. ForModel
 * sets the defaults first, then looks up the model's text, parses it and lays the values found
 * over them. The lamp warm-up curves and the merging of a sensor's own levels with the model's are
 * plain calculations beside this.
 */
#include "SimConfig.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <tuple>
#include <vector>

#include "SimModelTable.h"
#include "analog/SimFrontEnd.h"

namespace sim {

namespace {

using platform::PlistValue;

// The parts that a "Part" key can name. A new front end needs an entry here as well as a case in
// FrontEndName, or frontEnd() refuses its name.
constexpr FrontEndType kFrontEnds[] = {FrontEndType::WM8199, FrontEndType::AD9826, FrontEndType::ES8140,
                                       FrontEndType::HT82V36};

// Reads the values of one dictionary of the simulator data; the first fault stops it.
class HardwareReader {
public:
    // Keeps a pointer to the dictionary, not a copy, so the dictionary has to outlive the reader.
    HardwareReader(const PlistValue& dict, std::string path) : m_dict(&dict), m_path(std::move(path)) {}

    // A section of this dictionary (absent: a reader that finds nothing).
    HardwareReader section(const char* key)
    {
        const PlistValue* v = Find(key);
        if (v && !v->isDictionary())
            Fail(key, "is not a dictionary");
        // The path grows with the nesting so that a fault names its place: "Scene." and then
        // "Scene.Bed." make a fault on Glass read "Scene.Bed.Glass has a negative size". Both arms
        // of the conditional are lvalues, so the reader points at the real dictionary or at the
        // static empty one and not at a temporary.
        HardwareReader reader(v && v->isDictionary() ? *v : kEmpty, m_path + key + ".");
        reader.m_error = m_error;  // one fault for the whole tree
        return reader;
    }

    // An integer, or a string holding one (decimal, or hexadecimal after "0x").
    template <class T>
    void number(const char* key, T& out, int64_t min, int64_t max)
    {
        // An absent key leaves out as it was, which is how defaults survive. The same happens for
        // every key once a fault is recorded, since Find then returns null.
        const PlistValue* v = Find(key);
        if (!v)
            return;
        int64_t value = 0;
        if (v->type() == PlistValue::Type::Integer) {
            value = v->integer();
        } else if (v->isString() && !v->string().empty()) {
            const std::string& s = v->string();
            // "0x1F" skips two characters and reads 1F in base 16, giving 31. A bare "0x" is too
            // short to count as hexadecimal; it is read as decimal, stops at the x and is refused.
            const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
            char* end = nullptr;
            value = std::strtoll(s.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
            // The whole string has to be the number, so "12ab" is refused. strtoll would skip
            // leading blanks by itself, hence the separate test of the first character.
            if (*end != '\0' || std::isspace(static_cast<unsigned char>(s[hex ? 2 : 0])))
                return Fail(key, "is not a number");
        } else {
            return Fail(key, "is not a number");
        }
        // Tested in 64 bits before the cast, so that a value too large for T is refused and not
        // cut down to fit.
        if (value < min || value > max)
            return Fail(key, "is out of range");
        out = static_cast<T>(value);
    }

    // An integer or a real; true when the key is there.
    bool real(const char* key, double& out)
    {
        const PlistValue* v = Find(key);
        if (!v)
            return false;
        if (v->type() == PlistValue::Type::Integer)
            out = static_cast<double>(v->integer());
        else if (v->type() == PlistValue::Type::Real)
            out = v->real();
        else
            Fail(key, "is not a number");
        // True means that the key was found, even when its type was just refused; a caller that
        // goes on to use the value has to ask failed() as well.
        return true;
    }

    void flag(const char* key, bool& out)
    {
        if (const PlistValue* v = Find(key)) {
            if (v->type() != PlistValue::Type::Boolean)
                return Fail(key, "is not a boolean");
            out = v->integer() != 0;
        }
    }

    // An array of count integers (what says which), each a position in units of 1/unit inch;
    // true when present.
    bool positions(const char* key, double* out, size_t count, int unit, const char* what)
    {
        const PlistValue* v = Find(key);
        if (!v)
            return false;
        if (!v->isArray() || v->size() != count) {
            Fail(key, (std::string("is not an array of ") + what).c_str());
            return false;
        }
        // The array is written item by item, so a fault halfway leaves the first items changed.
        // Callers therefore pass a local array or a configuration that is dropped on failure.
        for (size_t i = 0; i < count; ++i) {
            const PlistValue& item = v->items()[i];
            if (item.type() != PlistValue::Type::Integer || item.integer() < -1'000'000 || item.integer() > 1'000'000) {
                Fail(key, "holds a value that is not a position");
                return false;
            }
            // With a unit of 1200, the integer 10200 becomes 8.5 inches.
            out[i] = static_cast<double>(item.integer()) / unit;
        }
        return true;
    }
    // An array of count numbers (integers or reals) from min to max; true when present.
    bool reals(const char* key, double* out, size_t count, double min, double max)
    {
        const PlistValue* v = Find(key);
        if (!v)
            return false;
        if (!v->isArray() || v->size() != count) {
            Fail(key, ("is not an array of " + std::to_string(count) + " numbers").c_str());
            return false;
        }
        for (size_t i = 0; i < count; ++i) {
            const PlistValue& item = v->items()[i];
            const bool integer = item.type() == PlistValue::Type::Integer;
            if (!integer && item.type() != PlistValue::Type::Real) {
                Fail(key, "holds a value that is not a number");
                return false;
            }
            const double value = integer ? static_cast<double>(item.integer()) : item.real();
            // Written as a negated "inside the range", so that a NaN, which fails both
            // comparisons, is refused too.
            if (!(value >= min && value <= max)) {
                Fail(key, "holds a value out of range");
                return false;
            }
            out[i] = value;
        }
        return true;
    }
    bool rect(const char* key, SimRect& out, int unit)
    {
        // Read into a local array first: out changes only when all four values are good. A width
        // or height of zero is accepted, a negative one is not.
        double v[4] = {};
        if (!positions(key, v, 4, unit, "x, y, width, height"))
            return false;
        if (v[2] < 0 || v[3] < 0) {
            Fail(key, "has a negative size");
            return false;
        }
        out = {v[0], v[1], v[2], v[3]};
        return true;
    }

    void text(const char* key, std::string& out)
    {
        if (const PlistValue* v = Find(key)) {
            if (!v->isString())
                return Fail(key, "is not a string");
            out = v->string();
        }
    }

    void frontEnd(const char* key, FrontEndType& out)
    {
        // The name starts empty, so an absent key, or a fault in text(), leaves the front end as
        // it was.
        std::string name;
        text(key, name);
        if (name.empty())
            return;
        for (FrontEndType type : kFrontEnds)
            if (name == FrontEndName(type))
                return void(out = type);
        Fail(key, "names no front end");
    }

    // Refuses the keys of this dictionary that nothing asked for (a misspelt key).
    void finish()
    {
        // Has to run after the last read or section() of this dictionary: a key not asked for by
        // then counts as unknown, even if code further down would have read it.
        for (const std::string& key : m_dict->keys())
            if (std::find(m_asked.begin(), m_asked.end(), key) == m_asked.end())
                return Fail(key.c_str(), "is not a key of the simulator data");
    }

    // A fault of the values together rather than of one of them.
    void refuse(const std::string& why)
    {
        // The text is stored as given, without the path in front, so the caller names the key
        // itself.
        if (!failed())
            *m_error = why;
    }

    // Refuses a dictionary that holds keys but not this one, which the others depend on (after
    // finish, so that a misspelt key is named as such).
    void require(const char* key, bool found)
    {
        // An absent section reads from the empty dictionary and passes. One that holds, say, a
        // Page but no Glass is refused.
        if (!found && !m_dict->keys().empty())
            Fail(key, "is missing");
    }

    // The first fault of this reader or of any of its sections.
    bool failed() const { return !m_error->empty(); }
    const std::string& error() const { return *m_error; }

private:
    const PlistValue* Find(const char* key)
    {
        // Noted before the lookup, whether or not the key is there, because finish() compares the
        // dictionary's keys with this list.
        m_asked.emplace_back(key);
        return failed() ? nullptr : m_dict->find(key);
    }
    void Fail(const char* key, const char* why)
    {
        // Keeps the first fault; later ones are dropped, as they may only follow from it.
        if (!failed())
            *m_error = m_path + key + " " + why;
    }

    // Static because readers of absent sections keep a pointer to it.
    static inline const PlistValue kEmpty = PlistValue::MakeDictionary({}, {});
    const PlistValue* m_dict;
    std::string m_path;
    std::vector<std::string> m_asked;
    // Shared, not copied: section() puts the parent's pointer in place of the child's own, so a
    // fault found at any depth shows in failed() of the top reader.
    std::shared_ptr<std::string> m_error = std::make_shared<std::string>();
};

// The scenes' layout: positions in the units that "Unit" gives (dots per inch).
void ReadScene(HardwareReader& scene, SimSceneLayout& layout)
{
    // Read before the rectangles and positions, since each of them is divided by it; the minimum
    // of 1 keeps that division defined.
    int unit = 1200;
    scene.number("Unit", unit, 1, 100'000);

    HardwareReader bed = scene.section("Bed");
    SimSceneLayout::Bed& b = layout.bed;
    b.present = bed.rect("Glass", b.glass, unit);
    bed.rect("Strip", b.strip, unit);
    bed.rect("VerticalMark", b.verticalMark, unit);
    bed.rect("HorizontalMark", b.horizontalMark, unit);
    bed.rect("Page", b.page, unit);
    bed.finish();
    bed.require("Glass", b.present);

    HardwareReader film = scene.section("FilmHolder");
    SimSceneLayout::FilmHolder& f = layout.film;
    f.present = film.rect("Window", f.window, unit);
    // Serves both frames in turn. It is copied out only when positions() succeeds, so a frame that
    // is not given keeps its place in the layout.
    double corner[2] = {};
    if (film.positions("PositiveFrame", corner, 2, unit, "x, y"))
        f.positiveX = corner[0], f.positiveY = corner[1];
    if (film.positions("NegativeFrame", corner, 2, unit, "x, y"))
        f.negativeX = corner[0], f.negativeY = corner[1];
    film.finish();
    film.require("Window", f.present);

    HardwareReader feeder = scene.section("Feeder");
    SimSceneLayout::Feeder& d = layout.feeder;
    double sheet[3] = {};
    d.present = feeder.positions("Sheet", sheet, 3, unit, "left, width, length");
    // Without a Sheet the array is still zero, so these three become 0 and present is false.
    d.sheetLeft = sheet[0], d.sheetWidth = sheet[1], d.sheetLength = sheet[2];
    feeder.flag("RearMirrored", d.rearMirrored);
    feeder.finish();
    feeder.require("Sheet", d.present);
    scene.finish();
}

// One sensor's constants (the flatbed's in "Sensor", a feeder's contact sensor in a section of
// its own).
void ReadSensor(HardwareReader& reader, SimSensor& sensor)
{
    // Keys not given keep what the sensor already holds. The reals are taken here without a range,
    // so the caller has to run CheckSensorConstants afterwards.
    reader.number("OpticalDpi", sensor.opticalDpi, 1, 100'000);
    reader.number("Pixels", sensor.pixels, 1, 1'000'000);
    reader.number("LineSpace", sensor.lineSpace, -10'000, 10'000);
    reader.number("StaggeredLine", sensor.staggeredLine, -10'000, 10'000);
    reader.flag("PixelBGR", sensor.bgr);
    reader.number("OpticalBlack", sensor.opticalBlack, 0, 1'000'000);
    reader.real("Blur", sensor.blur);
    reader.real("FallOff", sensor.fallOff);
    reader.real("ResponseSpread", sensor.responseSpread);
    reader.real("DarkSpread", sensor.darkSpread);
    reader.real("Noise", sensor.noise);
    reader.real("ElectronsPerCount", sensor.electronsPerCount);
    reader.real("NonLinearity", sensor.nonLinearity);
    reader.real("Saturation", sensor.saturation);
    reader.number("Seed", sensor.seed, 0, 0xFFFF'FFFF);
    reader.real("DarkLevel", sensor.darkLevel);
    reader.real("WhiteLevel", sensor.whiteLevel);
    reader.real("ReferenceExposureUs", sensor.referenceExposureUs);
    reader.reals("Colour", sensor.colour.data(), 3, 0.05, 2);
    // Closes the dictionary here; a key read by the caller after this would already have been
    // refused.
    reader.finish();
}

}  // namespace

double SimWarmUp::warmed(double w, double t) const
{
    // The gap to full warmth shrinks exponentially: from cold (w = 0), after t = seconds, the
    // warmth is 1 - 1/e, about 0.63. A negative time counts as 0 and gives w back, and a time
    // constant of 0 means warm at once.
    return seconds > 0 ? 1 - (1 - w) * std::exp(-std::max(t, 0.0) / seconds) : 1.0;
}

double SimWarmUp::cooled(double w, double t) const
{
    // A warm tube (w = 1) is down to 1/e, about 0.37, after coolSeconds in the dark. A time
    // constant of 0 means cold at once.
    return coolSeconds > 0 ? w * std::exp(-std::max(t, 0.0) / coolSeconds) : 0.0;
}

double SimWarmUp::level(int c, double t, double w) const
{
    // The swing is added on top of the warm-up, so the level can pass 1: with a drift of 0.02 and
    // a period of 120 s it peaks at +0.02 after 30 s. The test of driftSeconds guards the
    // division.
    const double swing = drift != 0 && driftSeconds > 0 ? drift * std::sin(2 * M_PI * t / driftSeconds) : 0.0;
    // The warmth closes the gap between the colour's start and 1: a start of 0.6 at warmth 0.5
    // gives 1 - 0.4 * 0.5 = 0.8. A colour index outside 0 to 2 takes the nearest one.
    return 1 - (1 - start[static_cast<size_t>(std::clamp(c, 0, 2))]) * (1 - warmed(w, t)) + swing;
}

SimAnalog SensorAnalog(const SimSensor& sensor, const SimAnalog& analog)
{
    SimAnalog a = analog;
    // Zero is a real level and replaces the model's; -1 over a model level of 4000 keeps the 4000.
    if (sensor.darkLevel >= 0)
        a.darkLevel = sensor.darkLevel;
    if (sensor.whiteLevel >= 0)
        a.whiteLevel = sensor.whiteLevel;
    return a;
}

const char* FrontEndName(FrontEndType type)
{
    // These names are also the spellings that the "Part" key accepts, so changing one changes
    // which data files can be read.
    switch (type) {
    case FrontEndType::WM8199: return "WM8199";
    case FrontEndType::AD9826: return "AD9826";
    case FrontEndType::ES8140: return "ES8140";
    case FrontEndType::HT82V36: return "HT82V36";
    }
    return "?";
}

bool ReadSimHardware(const PlistValue& hardware, SimConfig& config, std::string* error)
{
    if (!hardware.isDictionary()) {
        if (error)
            *error = "not a dictionary";
        return false;
    }
    // Work goes into a copy, so a refusal halfway leaves the caller's config untouched.
    SimConfig c = config;
    HardwareReader top(hardware, "");
    top.number("Release", c.release, 0, 0xFFFF);
    top.text("Serial", c.serial);
    top.flag("HighSpeed", c.highSpeed);

    HardwareReader frontEnd = top.section("FrontEnd");
    frontEnd.frontEnd("Part", c.frontEnd);
    frontEnd.real("DarkLevel", c.analog.darkLevel);
    // Needs Part read first, as the test uses the front end chosen by the data or, without the
    // key, the one already in the config.
    if (frontEnd.real("CountsPerOffsetCode", c.analog.countsPerOffsetCode) && c.frontEnd == FrontEndType::ES8140)
        frontEnd.refuse("FrontEnd.CountsPerOffsetCode is the ES8140's own step, not the model's");
    frontEnd.real("ZeroDarkCode", c.analog.zeroDarkCode);
    frontEnd.real("WhiteLevel", c.analog.whiteLevel);
    frontEnd.flag("Inverted", c.analog.inverted);
    frontEnd.finish();
    std::string why;
    // Checked after the whole section is in, because the constants are judged together and against
    // the part.
    if (!frontEnd.failed() && !CheckFrontEndConstants(c.frontEnd, c.analog, &why))
        frontEnd.refuse(why);

    HardwareReader sensor = top.section("Sensor");
    ReadSensor(sensor, c.sensor);
    // Skipped after an earlier fault, so that constants left half read are not judged.
    if (!sensor.failed() && !frontEnd.failed() && !CheckSensorConstants(c.sensor, c.frontEnd, c.analog, &why))
        sensor.refuse(why);
    // A duplex feeder's contact sensors: each a part of its own, every key given.
    const PlistValue* front = hardware.find("FeederFrontSensor");
    // Looked up directly because section() gives a usable reader for an absent key too and so
    // cannot tell whether the sensor was given.
    const PlistValue* rear = hardware.find("FeederRearSensor");
    HardwareReader feederFront = top.section("FeederFrontSensor");
    HardwareReader feederRear = top.section("FeederRearSensor");
    if (front || rear) {
        c.feederSensors = true;
        // Both sensors start again from SimSensor's defaults, so nothing in the config passed in
        // carries over into them.
        c.feederFront = {};
        c.feederRear = {};
        ReadSensor(feederFront, c.feederFront);
        ReadSensor(feederRear, c.feederRear);
        for (const auto& [reader, part, name] :
             {std::tuple{&feederFront, &c.feederFront, "FeederFrontSensor"}, {&feederRear, &c.feederRear, "FeederRearSensor"}}) {
            if (reader->failed() || frontEnd.failed())
                continue;
            // The two sensors come as a pair: with just the front one given, the first pass
            // refuses with "FeederRearSensor is missing".
            if (!(front && rear))
                reader->refuse(std::string(front ? "FeederRearSensor" : "FeederFrontSensor") + " is missing");
            else if (!CheckSensorConstants(*part, c.frontEnd, c.analog, &why))
                reader->refuse(std::string(name) + ": " + why);
        }
    }

    HardwareReader motor = top.section("Motor");
    motor.number("StepsPerInch", c.motor.stepsPerInch, 1, 1'000'000);
    motor.number("FeederSensorSteps", c.motor.feederSensorSteps, 1, 1'000'000);
    motor.number("FeederExitSteps", c.motor.feederExitSteps, 1, 1'000'000);
    motor.number("FeederScanSteps", c.motor.feederScanSteps, 0, 1'000'000);
    motor.number("FeederStepsPerInch", c.motor.feederStepsPerInch, 0, 1'000'000);
    motor.finish();

    HardwareReader gpio = top.section("Gpio");
    // Each row holds a reference into c.gpio, so the loop below writes straight into the
    // configuration. A new wire needs a row here, or its keys are refused by finish().
    const struct {
        const char* pin;
        const char* activeLow;
        SimGpioWire& wire;
    } wires[] = {{"CoverPin", "CoverActiveLow", c.gpio.cover},
                 {"DocumentPin", "DocumentActiveLow", c.gpio.document},
                 {"BusPowerPin", "BusPowerActiveLow", c.gpio.busPower},
                 {"TransparencyReadyPin", "TransparencyReadyActiveLow", c.gpio.transparencyReady},
                 {"FlatbedMotorPin", "FlatbedMotorActiveLow", c.gpio.flatbedMotor},
                 {"FeederMotorPin", "FeederMotorActiveLow", c.gpio.feederMotor},
                 {"DocumentOnHomePin", "DocumentOnHomeActiveLow", c.gpio.documentOnHome},
                 {"DuplexGrayPin", "DuplexGrayActiveLow", c.gpio.duplexGray},
                 {"RearSidePin", "RearSideActiveLow", c.gpio.rearSide}};
    for (const auto& w : wires) {
        gpio.number(w.pin, w.wire.pin, 0, 24);
        gpio.flag(w.activeLow, w.wire.activeLow);
    }
    gpio.finish();

    HardwareReader lamps = top.section("Lamps");
    lamps.flag("TransparencyUnit", c.transparencyUnit);
    if (lamps.real("TransparencyFallOff", c.transparencyFallOff) && !lamps.failed()) {
        // The transparency lamp lights the same sensor with another fall-off, so a copy of the
        // flatbed's sensor with that fall-off has to pass the sensor check as well. This is why
        // the Sensor section is read before the lamps.
        SimSensor lit = c.sensor;
        lit.fallOff = c.transparencyFallOff;
        // A fall-off that is given has to lie in the range, so a negative one, meaning the
        // sensor's own, comes about by leaving the key out.
        if (!(c.transparencyFallOff >= 0 && c.transparencyFallOff <= 0.9))
            lamps.refuse("Lamps.TransparencyFallOff is outside 0 to 0.9");
        else if (!sensor.failed() && !frontEnd.failed() && !CheckSensorConstants(lit, c.frontEnd, c.analog, &why))
            lamps.refuse("Lamps.TransparencyFallOff: " + why);
    }
    lamps.reals("WarmUpStart", c.lampWarmUp.start.data(), 3, 0.05, 1);
    lamps.real("WarmUpSeconds", c.lampWarmUp.seconds);
    lamps.real("Drift", c.lampWarmUp.drift);
    lamps.real("DriftSeconds", c.lampWarmUp.driftSeconds);
    lamps.real("CoolSeconds", c.lampWarmUp.coolSeconds);
    // These four tests look at the resulting values and not at the keys, so they also cover values
    // that came in with the config.
    if (!lamps.failed() && !(c.lampWarmUp.seconds >= 0 && c.lampWarmUp.seconds <= 600))
        lamps.refuse("Lamps.WarmUpSeconds is outside 0 to 600");
    if (!lamps.failed() && !(c.lampWarmUp.drift >= 0 && c.lampWarmUp.drift <= 0.05))
        lamps.refuse("Lamps.Drift is outside 0 to 0.05");
    if (!lamps.failed() && !(c.lampWarmUp.driftSeconds >= 1 && c.lampWarmUp.driftSeconds <= 100000))
        lamps.refuse("Lamps.DriftSeconds is outside 1 to 100000");
    if (!lamps.failed() && !(c.lampWarmUp.coolSeconds >= 0 && c.lampWarmUp.coolSeconds <= 3600))
        lamps.refuse("Lamps.CoolSeconds is outside 0 to 3600");
    lamps.finish();

    HardwareReader memory = top.section("Memory");
    // The limit is 4 GiB, shifted in 64 bits because it does not fit in an int.
    memory.number("DramBytes", c.dramBytes, 1, int64_t{1} << 32);
    memory.number("ImageFifoBytes", c.imageFifoBytes, 1, int64_t{1} << 30);
    memory.flag("SecondChip", c.secondChip);
    memory.finish();

    HardwareReader scene = top.section("Scene");
    ReadScene(scene, c.scene);

    HardwareReader flash = top.section("Flash");
    flash.number("Bytes", c.flashBytes, 0, 1 << 24);
    flash.number("ProgramUs", c.flashProgramUs, 0, 100'000'000);
    flash.number("EraseUs", c.flashEraseUs, 0, 100'000'000);
    flash.finish();
    // Last of all, since each section() call above is what marks its section's key as known.
    top.finish();

    // The fault is shared, so this one test covers all the sections.
    if (top.failed()) {
        if (error)
            *error = top.error();
        return false;
    }
    config = std::move(c);
    return true;
}

const char* SimHardwareText(const char* model)
{
    // The name has to match exactly, case included. The text returned belongs to the table, so the
    // caller does not free it.
    for (const SimModelHardware& row : kSimModelHardware)
        if (std::strcmp(row.model, model) == 0)
            return row.plist;
    return "";
}

SimConfig SimConfig::ForModel(const SimModel& model)
{
    SimConfig config;
    config.name = model.name;
    config.vendorId = model.vendorId;
    config.productId = model.productId;
    config.product = model.product;
    // The release and serial number of a model whose data gives none; a Release or Serial key
    // replaces them below.
    config.release = 0x400;
    config.serial = "1000001";
    const char* text = SimHardwareText(model.name.c_str());
    // Text that does not parse leaves the defaults set above in place.
    if (const std::optional<PlistValue> hardware = platform::ParsePropertyList(text, std::strlen(text)))
        ReadSimHardware(*hardware, config);
    return config;
}

}  // namespace sim
