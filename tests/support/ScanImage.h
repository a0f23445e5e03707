// A scanned image as a scan test holds it (8 or 16 bits a sample, 16-bit samples little-endian;
// gray, or R, G, B interleaved), with its resolution tags, and a synthetic scanner that renders a
// simulated scene straight into one (area sampling, then a blur, noise and quantisation), so the
// chart measures can be checked against what was rendered.
#pragma once

#include <cstdint>
#include <vector>

#include "mechanics/SimScene.h"

struct ScanImage {
    int width = 0, height = 0;
    int channels = 1;  // 1 gray, 3 colour
    int bits = 8;      // 8 or 16
    double xDpi = 0, yDpi = 0;
    std::vector<uint8_t> bytes;

    static ScanImage Make(int width, int height, int channels, int bits, double xDpi, double yDpi);

    int bytesPerSample() const { return bits / 8; }
    size_t bytesPerLine() const { return static_cast<size_t>(width) * channels * bytesPerSample(); }
    // A sample as a fraction of full scale.
    double at(int x, int y, int c) const
    {
        const size_t i = y * bytesPerLine() + (static_cast<size_t>(x) * channels + c) * bytesPerSample();
        return bits == 16 ? (bytes[i] | bytes[i + 1] << 8) / 65535.0 : bytes[i] / 255.0;
    }
    // Stores a fraction of full scale, rounded and clamped.
    void set(int x, int y, int c, double value);
};

// How the synthetic scanner sees the scene.
struct SyntheticScan {
    double x = 0, y = 0;       // scene position (inches) of the first pixel's top-left corner
    int width = 0, height = 0; // pixels
    double xDpi = 300, yDpi = 300;  // the image's resolution tags
    // The true pixel pitch is scale / dpi: a scan slightly off its tagged resolution.
    double xScale = 1, yScale = 1;
    double blur = 0;   // Gaussian point spread, sigma in pixels
    double noise = 0;  // Gaussian noise, sigma as a fraction of full scale
    int channels = 3, bits = 16;
    uint32_t seed = 1;
};

ScanImage RenderScan(const sim::SimScene& scene, const SyntheticScan& how);
