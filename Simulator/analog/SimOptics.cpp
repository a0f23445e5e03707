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

// The sensor's fixed pattern and noise depend on its constants alone: devices of the same sensor
// share one set of tables, made once.
std::shared_ptr<const SimOptics::Tables> SimOptics::SharedTables(const SimSensor& sensor, const SimAnalog& analog)
{
    using Key = std::tuple<uint32_t, int, int, double, double, double, double, double, double>;
    const Key key{sensor.seed,         sensor.pixels,     sensor.opticalBlack, sensor.fallOff, sensor.responseSpread,
                  sensor.darkSpread,   sensor.noise,      analog.whiteLevel,   analog.darkLevel};
    static std::mutex lock;
    static std::map<Key, std::shared_ptr<const Tables>> made;
    const std::lock_guard<std::mutex> guard(lock);
    std::shared_ptr<const Tables>& tables = made[key];
    if (!tables)
        tables = MakeTables(sensor, analog);
    return tables;
}

std::shared_ptr<const SimOptics::Tables> SimOptics::MakeTables(const SimSensor& sensor, const SimAnalog& analog)
{
    auto t = std::make_shared<Tables>();
    const size_t n = static_cast<size_t>(std::max(sensor.pixels, 0));
    Random random(uint64_t{sensor.seed} * 0x100000001B3ull + 1);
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
            t->response[c][e] = shielded ? 0.0f : static_cast<float>(analog.whiteLevel * light * response);
            t->dark[c][e] = static_cast<float>(analog.darkLevel + sensor.darkSpread * random.normal());
        }
    }
    t->noise.resize(kNoiseTable);
    for (float& v : t->noise)
        v = static_cast<float>(sensor.noise * random.normal());
    return t;
}

SimOptics::SimOptics(const SimConfig& config)
    : m_sensor(config.sensor),
      m_analog(config.analog),
      m_scenes(SimScenes::Build(config.scene)),
      m_tables(SharedTables(config.sensor, config.analog))
{
}

void SimOptics::powerOn() { m_lines = 0; }

double SimOptics::rowOffset(int c) const
{
    const int slot = m_sensor.bgr ? 2 - c : c;
    return -static_cast<double>(slot) * m_sensor.lineSpace / m_sensor.opticalDpi;
}

double SimOptics::staggerOffset() const { return -static_cast<double>(m_sensor.staggeredLine) / m_sensor.opticalDpi; }

void SimOptics::setWindow(const SimReadWindow& window)
{
    m_window = window;
    m_firstElement = int64_t{window.first} - int64_t{window.transfer};
    const size_t count = window.end > window.first ? window.end - window.first : 0;
    const int64_t elements = static_cast<int64_t>(m_tables->response[0].size());
    for (int c = 0; c < 3; ++c) {
        m_windowResponse[c].assign(count, 0.0f);
        m_windowDark[c].assign(count, static_cast<float>(m_analog.darkLevel));
        for (size_t i = 0; i < count; ++i) {
            const int64_t e = m_firstElement + static_cast<int64_t>(i);
            if (e >= 0 && e < elements) {
                m_windowResponse[c][i] = m_tables->response[c][static_cast<size_t>(e)];
                m_windowDark[c][i] = m_tables->dark[c][static_cast<size_t>(e)];
            }
        }
    }
    m_light.assign(count, 0.0f);
}

void SimOptics::senseLine(const SimLook& look, std::array<std::vector<float>, 3>& rows, unsigned rowMask)
{
    const size_t count = m_light.size();
    const uint64_t line = m_lines++;
    Random place(uint64_t{m_sensor.seed} ^ (line * 0xD1B54A32D192ED03ull));
    const double dpi = m_sensor.opticalDpi;
    // The aperture and the lens's spread as one box of their variance, in elements.
    const double box = std::sqrt(1 + 12 * m_sensor.blur * m_sensor.blur);
    // Along the travel the element takes in what passed it during the line, or its box when it
    // moved less: moving lines then tile the scene without gaps or overlaps.
    const double half = std::max(std::fabs(look.y1 - look.y0), box / dpi) / 2;
    const double yLow = (look.y0 + look.y1) / 2 - half;
    const double yHigh = (look.y0 + look.y1) / 2 + half;
    const double width = box / dpi;
    const float saturation = static_cast<float>(m_sensor.saturation);
    const bool staggered = m_sensor.staggeredLine != 0;

    for (int c = 0; c < 3; ++c) {
        const size_t start = static_cast<size_t>(place.next());  // drawn for every row: the same noise whatever the mask
        if (!(rowMask >> c & 1))
            continue;
        std::vector<float>& out = rows[c];
        out.resize(count);
        const float* response = m_windowResponse[c].data();
        const float* dark = m_windowDark[c].data();
        float* light = m_light.data();
        if (look.scene && count > 0) {
            const double offset = rowOffset(c);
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
                sample(1 - even, 2, staggerOffset());
            }
        } else {
            std::fill(light, light + count, 0.0f);
        }
        // The noise table read from its place on, in runs up to its end.
        float* signal = out.data();
        for (size_t i = 0, at = start & (kNoiseTable - 1); i < count; i += std::min(count - i, kNoiseTable - at), at = 0) {
            const size_t run = std::min(count - i, kNoiseTable - at);
            const float* noise = m_tables->noise.data() + at;
            const float *l = light + i, *r = response + i, *d = dark + i;
            float* to = signal + i;
            for (size_t k = 0; k < run; ++k)
                to[k] = d[k] + std::min(l[k], saturation) * r[k] + noise[k];
        }
    }
}

}  // namespace sim
