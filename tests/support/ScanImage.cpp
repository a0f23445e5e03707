/*
 * Renders a simulated scene into an interleaved image with known flaws. RenderScan samples the
 * scene into one float plane per output channel, blurs the planes, then adds noise while
 * ScanImage::set rounds each value into bytes. Working in floats until that last step means
 * quantisation happens once.
 */
#include "ScanImage.h"

#include <algorithm>
#include <cmath>
#include <random>

ScanImage ScanImage::Make(int width, int height, int channels, int bits, double xDpi, double yDpi)
{
    // The dimensions must be set before the buffer is sized, as bytesPerLine reads them: 10 pixels
    // of 3 channels at 16 bits make 60 bytes a line.
    ScanImage image;
    image.width = width, image.height = height, image.channels = channels, image.bits = bits;
    image.xDpi = xDpi, image.yDpi = yDpi;
    image.bytes.assign(image.bytesPerLine() * height, 0);
    return image;
}

void ScanImage::set(int x, int y, int c, double value)
{
    // There is no range check: x, y and c must lie within the image.
    const size_t i = y * bytesPerLine() + (static_cast<size_t>(x) * channels + c) * bytesPerSample();
    const double full = bits == 16 ? 65535 : 255;
    // At 16 bits 0.5 becomes 32767.5, rounded to 32768 and stored low byte first as 00 80.
    const auto v = static_cast<uint32_t>(std::lround(std::clamp(value, 0.0, 1.0) * full));
    bytes[i] = static_cast<uint8_t>(v);
    if (bits == 16)
        bytes[i + 1] = static_cast<uint8_t>(v >> 8);
}

namespace {

// Convolves n samples spaced step apart with the kernel (odd length), the ends held.
void Convolve(float* data, int n, std::ptrdiff_t step, const std::vector<float>& kernel, std::vector<float>& work)
{
    const int r = static_cast<int>(kernel.size() / 2);
    // The input is copied first because results overwrite data while later samples still need the
    // old neighbours.
    work.resize(n);
    for (int i = 0; i < n; ++i)
        work[i] = data[i * step];
    for (int i = 0; i < n; ++i) {
        float sum = 0;
        for (int k = -r; k <= r; ++k)
            sum += kernel[k + r] * work[std::clamp(i + k, 0, n - 1)];
        data[i * step] = sum;
    }
}

}  // namespace

ScanImage RenderScan(const sim::SimScene& scene, const SyntheticScan& how)
{
    const int w = how.width, h = how.height, nc = how.channels;
    const double px = how.xScale / how.xDpi, py = how.yScale / how.yDpi;
    // Planes of the scene's values; a gray scan sees the mean of the three channels.
    std::vector<float> planes(static_cast<size_t>(nc) * w * h);
    std::vector<float> row(w);
    for (int j = 0; j < h; ++j) {
        const double y0 = how.y + j * py;
        for (int c = 0; c < 3; ++c) {
            scene.sampleRow(c, y0, y0 + py, how.x, px, px, w, row.data());
            // Planes lie one after another, h rows each. Gray puts all three channels into plane
            // 0: channel 0 starts the sum afresh and each adds a third.
            float* out = &planes[(static_cast<size_t>(nc == 3 ? c : 0) * h + j) * w];
            for (int i = 0; i < w; ++i)
                out[i] = nc == 3 ? row[i] : (c == 0 ? 0 : out[i]) + row[i] / 3;
        }
    }
    if (how.blur > 0) {
        // The kernel reaches three sigma to each side: a blur of 0.5 gives r = 2 and five weights.
        const int r = static_cast<int>(std::ceil(3 * how.blur));
        std::vector<float> kernel(2 * r + 1);
        double sum = 0;
        for (int k = -r; k <= r; ++k)
            sum += kernel[k + r] = static_cast<float>(std::exp(-0.5 * k * k / (how.blur * how.blur)));
        // Weights summing to 1 keep flat areas at their level.
        for (float& k : kernel)
            k = static_cast<float>(k / sum);
        std::vector<float> work;
        for (int c = 0; c < nc; ++c) {
            float* plane = &planes[static_cast<size_t>(c) * w * h];
            // A Gaussian is separable, so a pass along the rows and one down the columns equal the
            // full two-dimensional blur.
            for (int j = 0; j < h; ++j)
                Convolve(plane + static_cast<size_t>(j) * w, w, 1, kernel, work);
            for (int i = 0; i < w; ++i)
                Convolve(plane + i, h, w, kernel, work);
        }
    }
    // Noise drawn from a table of normal deviates by a cheap generator, seeded: the same scan
    // every run.
    std::mt19937 random(how.seed);
    std::normal_distribution<double> normal(0, how.noise);
    std::vector<float> deviates(how.noise > 0 ? 4096 : 0);
    for (float& d : deviates)
        d = static_cast<float>(normal(random));
    uint64_t state = how.seed * 0x9E3779B97F4A7C15ull + 1;
    auto noise = [&]() -> float {
        if (deviates.empty())
            return 0;
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The top 12 of 64 bits give an index from 0 to 4095, exactly the table's size; a change
        // to one needs a change to the other.
        return deviates[state >> 52];
    };
    ScanImage image = ScanImage::Make(w, h, nc, how.bits, how.xDpi, how.yDpi);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            for (int c = 0; c < nc; ++c)
                image.set(i, j, c, planes[(static_cast<size_t>(c) * h + j) * w + i] + noise());
    return image;
}
