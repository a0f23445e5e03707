// The loops of resolution resampling (Interpolate.cpp), each as AVX2 code where the processor has
// it and as portable code otherwise, chosen once; both give the same samples.
//
// Across lines a sum line is started (acc = src x w), added to (acc += src x w) and finished
// (dst = (acc + src x w) / D), in 16-bit sums for 8-bit samples whose largest sum fits them and
// 32-bit sums otherwise. Within a line 8-bit samples go through byte windows: a block of eight
// output samples takes its source samples from a 16-byte window by shuffles, one per tap, each
// tap with its weight; the windows, shuffles and weights of one repeat of the ratio are a table
// made once per scan. Reductions by three and more of gray lines take each output sample from a
// window of eight source samples, multiplied and added as 16-bit words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace interpolate_kernels {

// n / D for every 16-bit sum n up to the largest: (n x magic) >> (16 + shift), or n itself (whole).
struct Divide16 {
    uint16_t magic = 0;
    int shift = 0;
    bool whole = false;
};

// Finds the 16-bit magic number of D exact for every n up to largest (at most 0xFFFF); false when
// there is none.
bool MakeDivide16(uint32_t d, uint32_t largest, Divide16& out);

// n / D for 32-bit sums below 2^31: by the reciprocal, corrected by one.
struct Divide32 {
    float inverse = 0;
    uint32_t divisor = 1;
};

inline uint32_t Quotient(uint32_t n, const Divide32& d)
{
    uint32_t q = static_cast<uint32_t>(static_cast<float>(n) * d.inverse);
    const int64_t r = int64_t{n} - int64_t{q} * d.divisor;
    if (r < 0)
        --q;
    else if (r >= int64_t{d.divisor})
        ++q;
    return q;
}

// ---- Across lines ----------------------------------------------------------------------------------

void Start16(uint16_t* acc, const uint8_t* src, size_t n, uint16_t w);
void Add16(uint16_t* acc, const uint8_t* src, size_t n, uint16_t w);
void Finish16(uint8_t* dst, const uint16_t* acc, const uint8_t* src, size_t n, uint16_t w, const Divide16& d);

void Start32(uint32_t* acc, const uint8_t* src, size_t n, uint32_t w);
void Add32(uint32_t* acc, const uint8_t* src, size_t n, uint32_t w);
void Finish32(uint8_t* dst, const uint32_t* acc, const uint8_t* src, size_t n, uint32_t w, const Divide32& d);
void Start32(uint32_t* acc, const uint16_t* src, size_t n, uint32_t w);
void Add32(uint32_t* acc, const uint16_t* src, size_t n, uint32_t w);
void Finish32(uint16_t* dst, const uint32_t* acc, const uint16_t* src, size_t n, uint32_t w, const Divide32& d);

// ---- Within a line, 8-bit samples ------------------------------------------------------------------

// One repeat of the ratio as pairs of blocks of `lane` output samples (2 to 8; a block's taps must
// fit its 16-byte window): for pair q, the windows of its two blocks (source samples from the
// repeat's first) and per tap 32 bytes of shuffle control and 16 weights (8 per block, those
// past the lane unused).
struct ByteWindows {
    bool usable = false;
    int lane = 8;
    int taps = 0;
    size_t repeatOut = 0;  // output samples of a repeat (a multiple of 2 x lane)
    size_t repeatSrc = 0;  // source samples of a repeat
    std::vector<uint32_t> base;     // two per pair
    std::vector<uint8_t> controls;  // pairs x taps x 32
    std::vector<uint16_t> weights;  // pairs x taps x 16
    Divide16 divide;
};

// The same for 16-bit samples: a block of up to four output samples in 32-bit lanes takes its
// source samples from a 16-byte window (eight samples); the sums, below 2^31, are divided by the
// reciprocal, corrected by one.
struct WordWindows {
    bool usable = false;
    int lane = 4;
    int taps = 0;
    size_t repeatOut = 0;
    size_t repeatSrc = 0;
    std::vector<uint32_t> base;     // two per pair, in samples
    std::vector<uint8_t> controls;  // pairs x taps x 32
    std::vector<uint32_t> weights;  // pairs x taps x 8
    Divide32 divide;
};

size_t ResampleWords(uint16_t* dst, const uint16_t* src, const WordWindows& w, size_t outSamples, size_t srcSamples);

// ---- Within a line, reductions by three and more, one sample a pixel -------------------------------

// Each output sample takes up to eight consecutive source samples from its first one (base) with a
// weight each (those past its taps 0): one repeat of the ratio (tardpi output samples, srcdpi source
// samples further on) as a table made once per scan. The weights, below 2^15, multiply-add 16-bit
// samples (16-bit ones less 32768, the sum getting 32768 x D back); the sums, below 2^31, are
// divided by the reciprocal, corrected by one.
struct ReduceWindows {
    bool usable = false;
    size_t repeatOut = 0;
    size_t repeatSrc = 0;
    std::vector<uint32_t> base;     // per output sample of a repeat, from the repeat's first source sample
    std::vector<uint16_t> weights;  // per output sample of a repeat, eight
    Divide32 divide;
};

// Output samples [0, returned) of dst from src by the windows, in whole groups of eight, as far as
// they fit the output (outSamples) and every window's eight samples fit the source (srcSamples); 0
// without AVX2 or with the portable kernels chosen.
size_t ReduceBytes(uint8_t* dst, const uint8_t* src, const ReduceWindows& w, size_t outSamples, size_t srcSamples);
size_t ReduceWords(uint16_t* dst, const uint16_t* src, const ReduceWindows& w, size_t outSamples, size_t srcSamples);

// Output samples [0, returned) of dst from src by the windows, as far as whole pairs fit both the
// output (outSamples; the last 8-byte store of a pair may reach 8 - lane samples past the pair,
// which the next pair writes) and the source (srcSamples); 0 without AVX2 or with the portable
// kernels chosen.
size_t ResampleBytes(uint8_t* dst, const uint8_t* src, const ByteWindows& w, size_t outSamples, size_t srcSamples);

// Tests: off, the portable kernels serve from now on; on, the widest the processor has again.
void UseVectorKernels(bool on);

}  // namespace interpolate_kernels
