#include "analog/SimOptics.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <tuple>

namespace sim {

namespace {

constexpr size_t kNoiseTable = size_t{1} << 16;  // a power of two: places wrap with a mask

// A small, fast generator with a fixed sequence per seed.
class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed) {}
    uint64_t next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in (0, 1).
    double uniform() { return (static_cast<double>(next() >> 11) + 0.5) / 9007199254740992.0; }
    // Standard normal (Box-Muller).
    double normal() { return std::sqrt(-2 * std::log(uniform())) * std::cos(2 * M_PI * uniform()); }

private:
    uint64_t m_state;
};

}  // namespace

uint64_t SimOptics::UnitSeed(const std::string& serial)
{
    uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a
    for (unsigned char ch : serial)
        h = (h ^ ch) * 0x100000001B3ull;
    return h;
}

// The sensor's fixed pattern and noise depend on its constants and the unit alone: devices of the
// same sensor and unit share one set of tables, made once.
std::shared_ptr<const SimOptics::Tables> SimOptics::SharedTables(const SimSensor& sensor, const SimAnalog& analog,
                                                                 uint64_t seed)
{
    using Key = std::tuple<uint64_t, int, int, double, double, double, double, double, double, std::array<double, 3>,
                           bool>;
    const Key key{seed,          sensor.pixels, sensor.opticalBlack, sensor.fallOff,   sensor.responseSpread,
                  sensor.darkSpread, sensor.noise,  analog.whiteLevel,   analog.darkLevel, sensor.colour,
                  sensor.electronsPerCount > 0};
    static std::mutex lock;
    static std::map<Key, std::shared_ptr<const Tables>> made;
    const std::lock_guard<std::mutex> guard(lock);
    std::shared_ptr<const Tables>& tables = made[key];
    if (!tables)
        tables = MakeTables(sensor, analog, seed);
    return tables;
}

std::shared_ptr<const SimOptics::Tables> SimOptics::MakeTables(const SimSensor& sensor, const SimAnalog& analog,
                                                               uint64_t seed)
{
    auto t = std::make_shared<Tables>();
    const size_t n = static_cast<size_t>(std::max(sensor.pixels, 0));
    Random random(seed * 0x100000001B3ull + 1);
    const double centre = (static_cast<double>(n) - 1) / 2;
    const double halfWidth = std::max(centre, 1.0);
    for (int c = 0; c < 3; ++c) {
        t->response[c].resize(n);
        t->dark[c].resize(n);
        for (size_t e = 0; e < n; ++e) {
            const double u = (static_cast<double>(e) - centre) / halfWidth;
            const double light = 1 - sensor.fallOff * u * u;
            const double response = std::max(0.0, 1 + sensor.responseSpread * random.normal());
            const bool shielded = e < static_cast<size_t>(std::max(sensor.opticalBlack, 0));
            t->response[c][e] =
                shielded ? 0.0f : static_cast<float>(analog.whiteLevel * sensor.colour[c] * light * response);
            t->dark[c][e] = static_cast<float>(analog.darkLevel + sensor.darkSpread * random.normal());
        }
    }
    t->noise.resize(kNoiseTable);
    for (float& v : t->noise)
        v = static_cast<float>(sensor.noise * random.normal());
    if (sensor.electronsPerCount > 0) {
        t->shot.resize(kNoiseTable);
        for (float& v : t->shot)
            v = static_cast<float>(random.normal());
    }
    return t;
}

SimOptics::SimOptics(const SimConfig& config)
    : m_scenes(SimScenes::Build(config.scene)), m_feederSensors(config.feederSensors)
{
    const uint64_t unit = UnitSeed(config.serial);
    SimSensor transparency = config.sensor;
    if (config.transparencyFallOff >= 0)
        transparency.fallOff = config.transparencyFallOff;
    const SimSensor* sensors[kViews] = {&config.sensor, &transparency,
                                        config.feederSensors ? &config.feederFront : &config.sensor,
                                        config.feederSensors ? &config.feederRear : &config.sensor};
    for (size_t v = 0; v < kViews; ++v) {
        View& view = m_views[v];
        view.sensor = *sensors[v];
        view.analog = SensorAnalog(view.sensor, config.analog);
        // The flatbed sensor's pattern is its own under either lamp.
        view.seed = (uint64_t{view.sensor.seed} << 32 | view.sensor.seed) ^ unit;
        view.tables = SharedTables(view.sensor, view.analog, view.seed);
    }
}

size_t SimOptics::ViewOf(SimHead head, bool transparency) const
{
    if (!m_feederSensors || head == SimHead::Flatbed)
        return transparency ? 1 : 0;
    return head == SimHead::FeederFront ? 2 : 3;
}

void SimOptics::powerOn() { m_lines = 0; }

double SimOptics::rowOffset(int c, SimHead head) const
{
    const SimSensor& sensor = this->sensor(head);
    const int slot = sensor.bgr ? 2 - c : c;
    return -static_cast<double>(slot) * sensor.lineSpace / sensor.opticalDpi;
}

double SimOptics::staggerOffset(SimHead head) const
{
    const SimSensor& sensor = this->sensor(head);
    return -static_cast<double>(sensor.staggeredLine) / sensor.opticalDpi;
}

void SimOptics::setWindow(const SimReadWindow& window)
{
    m_window = window;
    m_firstElement = int64_t{window.first} - int64_t{window.transfer};
    for (View& view : m_views)
        view.windowMade = false;
    m_light.assign(window.end > window.first ? window.end - window.first : 0, 0.0f);
}

void SimOptics::MakeWindow(View& view) const
{
    const size_t count = m_light.size();
    const int64_t elements = static_cast<int64_t>(view.tables->response[0].size());
    for (int c = 0; c < 3; ++c) {
        view.windowResponse[c].assign(count, 0.0f);
        view.windowDark[c].assign(count, static_cast<float>(view.analog.darkLevel));
        for (size_t i = 0; i < count; ++i) {
            const int64_t e = m_firstElement + static_cast<int64_t>(i);
            if (e >= 0 && e < elements) {
                view.windowResponse[c][i] = view.tables->response[c][static_cast<size_t>(e)];
                view.windowDark[c][i] = view.tables->dark[c][static_cast<size_t>(e)];
            }
        }
    }
    view.windowMade = true;
}

void SimOptics::senseLine(const SimLook& look, std::array<std::vector<float>, 3>& rows, unsigned rowMask)
{
    const size_t count = m_light.size();
    const uint64_t line = m_lines++;
    View& view = m_views[ViewOf(look.head, look.transparency)];
    if (!view.windowMade)
        MakeWindow(view);
    const SimSensor& sensor = view.sensor;
    Random place(view.seed ^ (line * 0xD1B54A32D192ED03ull));
    const double dpi = sensor.opticalDpi;
    // The aperture and the lens's spread as one box of their variance, in elements.
    const double box = std::sqrt(1 + 12 * sensor.blur * sensor.blur);
    // Along the travel the element takes in what passed it during the line, or its box when it
    // moved less: moving lines then tile the scene without gaps or overlaps.
    const double half = std::max(std::fabs(look.y1 - look.y0), box / dpi) / 2;
    const double yLow = (look.y0 + look.y1) / 2 - half;
    const double yHigh = (look.y0 + look.y1) / 2 + half;
    const double width = box / dpi;
    // The charge an element holds at most; the bend of the response below it; the charge's noise
    // per count of charge (as a variance).
    const float full = static_cast<float>(sensor.saturation * view.analog.whiteLevel);
    const float bend = static_cast<float>(sensor.nonLinearity) / full;
    const bool shotNoise = !view.tables->shot.empty();
    const float perCount = shotNoise ? static_cast<float>(1 / sensor.electronsPerCount) : 0.0f;
    const bool staggered = sensor.staggeredLine != 0;

    for (int c = 0; c < 3; ++c) {
        // Drawn for every row: the same noise whatever the mask.
        const size_t start = static_cast<size_t>(place.next());
        const size_t shotStart = static_cast<size_t>(place.next());
        if (!(rowMask >> c & 1))
            continue;
        std::vector<float>& out = rows[c];
        out.resize(count);
        const float* response = view.windowResponse[c].data();
        const float* dark = view.windowDark[c].data();
        float* light = m_light.data();
        if (look.scene && count > 0) {
            const double offset = rowOffset(c, look.head);
            // Elements of one parity from index first on, every step-th, at y shifted by shift.
            const auto sample = [&](size_t first, size_t step, double shift) {
                if (first >= count)
                    return;
                const int n = static_cast<int>((count - first + step - 1) / step);
                const double e0 = static_cast<double>(m_firstElement + static_cast<int64_t>(first));
                look.scene->sampleRow(c, yLow + offset + shift, yHigh + offset + shift, (e0 + 0.5) / dpi - width / 2,
                                      static_cast<double>(step) / dpi, width, n, light + first,
                                      static_cast<std::ptrdiff_t>(step));
            };
            if (!staggered) {
                sample(0, 1, 0);
            } else {
                const size_t even = static_cast<size_t>(m_firstElement & 1);  // first index of an even element
                sample(even, 2, 0);
                sample(1 - even, 2, staggerOffset(look.head));
            }
        } else {
            std::fill(light, light + count, 0.0f);
        }
        // The charge follows the row's exposure and the lamp's light.
        const double exposure = look.exposureUs[c];
        const float charge = static_cast<float>(
            look.light[c] * (sensor.referenceExposureUs > 0 && exposure >= 0 ? exposure / sensor.referenceExposureUs : 1.0));
        // The noise table read from its place on, in runs up to its end.
        float* signal = out.data();
        for (size_t i = 0, at = start & (kNoiseTable - 1); i < count; i += std::min(count - i, kNoiseTable - at), at = 0) {
            const size_t run = std::min(count - i, kNoiseTable - at);
            const float* noise = view.tables->noise.data() + at;
            const float *l = light + i, *r = response + i, *d = dark + i;
            float* to = signal + i;
            if (!shotNoise) {
                for (size_t k = 0; k < run; ++k) {
                    const float q = std::min(l[k] * r[k] * charge, full);
                    to[k] = d[k] + q - bend * q * q + noise[k];
                }
                continue;
            }
            // The charge's noise from its own table, at its own place (wrapping with the mask).
            const float* shot = view.tables->shot.data();
            const size_t shotAt = (shotStart + i) & (kNoiseTable - 1);
            const size_t first = std::min(run, kNoiseTable - shotAt);
            const auto add = [&](size_t from, size_t to_, const float* deviate) {
                for (size_t k = from; k < to_; ++k) {
                    const float q = std::min(l[k] * r[k] * charge, full);
                    to[k] = d[k] + q - bend * q * q + noise[k] + std::sqrt(q * perCount) * deviate[k - from];
                }
            };
            add(0, first, shot + shotAt);
            add(first, run, shot);
        }
    }
}

}  // namespace sim
