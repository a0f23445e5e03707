// Resolution resampling by area weighting (box resampling), for 8- and 16-bit samples.
//
// The chip scans at resolutions of its own and the host asks for any resolution. A source element
// covers tardpi units and an output element srcdpi units (their lengths in inches times
// srcdpi x tardpi); an output element is the length-weighted mean of the source elements it
// overlaps, truncated to an integer. Going down averages, going up repeats elements.
//
// InterpolateY works across lines: a stream of source lines in, a stream of output lines out.
// It keeps its state in process-wide statics, one set per sample type, so it serves one scan at a
// time in the whole process and all calls for that scan must come from one thread.
//
// InterpolateX works within one line of pixels and keeps no state.
#pragma once

#include <concepts>

template <typename T>
concept InterpolateSample = std::same_as<T, unsigned char> || std::same_as<T, unsigned short>;

// Answer bits of InterpolateY for a call with a source line.
inline constexpr int kInterpolateNextLine = 1;   // the source line is used up: pass the next one
inline constexpr int kInterpolateLineReady = 2;  // an output line is in dst
// A refused call. Negative so that a caller can tell it apart, and its two low bits read
// "source line used up, no output line": a read loop that only tests the bits moves on to the
// next source line instead of passing the same one again forever, delivers nothing, and ends
// when its source lines end.
inline constexpr int kInterpolateRefused = -3;
static_assert((kInterpolateRefused & 3) == kInterpolateNextLine);

// Across lines. With src null: set up for a scan and answer 0. bytes is the line length in bytes
// (16-bit lines use bytes / 2 samples; a stray odd byte is never touched); duplex interleaves two
// sides, front and rear, which then alternate call by call. With bytes 0 or less it only releases
// the state (the end of a scan) and answers 0. A set-up with a resolution of 0 or less, no whole
// sample per line, or no memory for the accumulation lines answers kInterpolateRefused and leaves
// the state released.
//
// With src not null: takes one source line of the length set up (srcdpi, tardpi, bytes and
// duplex are not used) and may write one output line of the same length to dst. Answers
// kInterpolateNextLine (1), kInterpolateLineReady (2) or both (3). A call while nothing is set up,
// or with dst null or sharing memory with src, answers kInterpolateRefused and writes nothing; in
// duplex mode it still passes the turn to the other side, so that the sides stay in step with the
// caller.
template <InterpolateSample T>
int InterpolateY(const T* src, T* dst, int srcdpi, int tardpi, int bytes, bool duplex);

// Within a line. Writes dstBytes / sizeof(T) / spp whole pixels of spp samples (1 to 3) to dst
// and reads as many source pixels as they cover: the output count x srcdpi / tardpi, plus one
// when the division leaves a remainder. A trailing partial pixel of dst is left alone. Answers
// false, writing nothing, for a resolution of 0 or less, spp outside 1 to 3, a negative dstBytes
// or a null line.
template <InterpolateSample T>
bool InterpolateX(const T* src, T* dst, int srcdpi, int tardpi, int spp, int dstBytes);
