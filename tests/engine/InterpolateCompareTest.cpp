// Resolution resampling against the code it replaced (InterpolateReference.h), sample for sample
// and answer for answer, on random lines: ratios of reductions and enlargements (the film ratios,
// small and large reduced divisors, sums that need 16, 32 and 64 bits), 8- and 16-bit samples,
// one to three samples a pixel, simplex and duplex lines, with the vector kernels and with the
// portable ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "InterpolateReference.h"
#include "engine/Interpolate.h"
#include "engine/InterpolateKernels.h"

namespace {

// Resolution pairs: the film ratios, simple ones, enlargements, reductions by less than three
// with large reduced divisors, reductions by three to eight and beyond, sums that pass 16 and 31
// bits, and random ones.
std::vector<std::pair<int, int>> Ratios(std::mt19937& rng)
{
    std::vector<std::pair<int, int>> r = {{7200, 5000}, {7200, 3600}, {7200, 1234}, {600, 300}, {600, 400},
                                          {300, 600},   {600, 600},   {1200, 1199}, {2400, 2401}, {257, 1},
                                          {258, 1},     {127, 100},   {4099, 2048}, {65537, 2},  {46623, 20000},
                                          {100, 7},     {7, 100},     {3, 2},       {2, 3},       {96, 95},
                                          // reductions by three to eight pixels, and past the windows' reach
                                          {600, 100},   {16, 5},      {3, 1},       {800, 101},   {39999, 7000}};
    std::uniform_int_distribution<int> dpi(1, 9600);
    for (int i = 0; i < 20; ++i)
        r.emplace_back(dpi(rng), dpi(rng));
    return r;
}

template <typename T>
std::vector<T> RandomSamples(std::mt19937& rng, size_t n, bool full)
{
    std::uniform_int_distribution<unsigned> value(0, std::numeric_limits<T>::max());
    std::vector<T> v(n);
    for (T& x : v)
        x = full ? std::numeric_limits<T>::max() : static_cast<T>(value(rng));
    return v;
}

class InterpolateCompare : public testing::TestWithParam<bool> {
protected:
    void SetUp() override { interpolate_kernels::UseVectorKernels(GetParam()); }
    void TearDown() override
    {
        interpolate_kernels::UseVectorKernels(true);
        InterpolateY<unsigned char>(nullptr, nullptr, 0, 0, 0, false);
        InterpolateY<unsigned short>(nullptr, nullptr, 0, 0, 0, false);
        reference::InterpolateY<unsigned char>(nullptr, nullptr, 0, 0, 0, false);
        reference::InterpolateY<unsigned short>(nullptr, nullptr, 0, 0, 0, false);
    }
};

template <typename T>
void ComparePixels(std::mt19937& rng)
{
    for (const auto& [srcdpi, tardpi] : Ratios(rng)) {
        for (int spp = 1; spp <= 3; ++spp) {
            for (int round = 0; round < 3; ++round) {
                // Lines of a few pixels to a few thousand; dst bytes not always whole pixels.
                const int pixels = round == 0 ? std::uniform_int_distribution<int>(0, 8)(rng)
                                              : std::uniform_int_distribution<int>(1, 3000)(rng);
                const int dstBytes = pixels * spp * static_cast<int>(sizeof(T)) + (round == 2 ? spp - 1 : 0);
                // Exactly the source samples the line covers: a read past them shows under the sanitizers.
                const int64_t covered = (int64_t{pixels} * srcdpi + tardpi - 1) / tardpi;
                if (covered > 200000)
                    continue;
                const std::vector<T> src = RandomSamples<T>(rng, static_cast<size_t>(covered) * spp, round == 1 && spp != 3);
                std::vector<T> got(static_cast<size_t>(dstBytes) / sizeof(T) + 1, static_cast<T>(0xA5));
                std::vector<T> want = got;
                SCOPED_TRACE(testing::Message() << srcdpi << " to " << tardpi << " dpi, " << spp << " samples a pixel, "
                                                << pixels << " pixels, " << 8 * sizeof(T) << "-bit");
                ASSERT_EQ(InterpolateX<T>(src.data(), got.data(), srcdpi, tardpi, spp, dstBytes),
                          reference::InterpolateX<T>(src.data(), want.data(), srcdpi, tardpi, spp, dstBytes));
                ASSERT_EQ(got, want);
            }
        }
    }
}

template <typename T>
void CompareLines(std::mt19937& rng)
{
    for (const auto& [srcdpi, tardpi] : Ratios(rng)) {
        for (bool duplex : {false, true}) {
            const int samples = std::uniform_int_distribution<int>(1, 700)(rng);
            const int bytes = samples * static_cast<int>(sizeof(T)) + (sizeof(T) == 2 && duplex ? 1 : 0);
            SCOPED_TRACE(testing::Message() << srcdpi << " to " << tardpi << " dpi, " << samples << " samples, "
                                            << (duplex ? "duplex" : "simplex") << ", " << 8 * sizeof(T) << "-bit");
            ASSERT_EQ(InterpolateY<T>(nullptr, nullptr, srcdpi, tardpi, bytes, duplex),
                      reference::InterpolateY<T>(nullptr, nullptr, srcdpi, tardpi, bytes, duplex));
            // Enough source lines for several output lines of the slowest side; full-scale lines now and
            // then so that the largest sums come up.
            const int calls = std::min(3000, 4 * (srcdpi / std::max(tardpi, 1) + 2) + 40);
            std::vector<T> src[2];
            int last[2] = {kInterpolateNextLine, kInterpolateNextLine};
            for (int call = 0; call < calls; ++call) {
                const int side = duplex ? call % 2 : 0;
                if (last[side] & kInterpolateNextLine)
                    src[side] = RandomSamples<T>(rng, static_cast<size_t>(samples), call % 7 == 3);
                std::vector<T> got(static_cast<size_t>(samples), static_cast<T>(0x5A));
                std::vector<T> want = got;
                const int answer = InterpolateY<T>(src[side].data(), got.data(), 0, 0, 0, false);
                ASSERT_EQ(answer, reference::InterpolateY<T>(src[side].data(), want.data(), 0, 0, 0, false)) << "call " << call;
                ASSERT_EQ(got, want) << "call " << call;
                last[side] = answer;
            }
        }
    }
}

TEST_P(InterpolateCompare, PixelsAsBeforeForEveryRatioDepthAndPixelSize)
{
    std::mt19937 rng(1218);
    ComparePixels<unsigned char>(rng);
    ComparePixels<unsigned short>(rng);
}

TEST_P(InterpolateCompare, LinesAsBeforeForEveryRatioDepthAndSide)
{
    std::mt19937 rng(1219);
    CompareLines<unsigned char>(rng);
    CompareLines<unsigned short>(rng);
}

INSTANTIATE_TEST_SUITE_P(Kernels, InterpolateCompare, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Widest" : "Portable"; });

}  // namespace
