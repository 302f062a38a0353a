// The block: the unit of capture, drawing and analysis. One buffer of mono 16-bit samples,
// 50 ms of sound, analysed for the bins 0..255 (bin k: k whole cycles per block).
//
// Plain C++, here beside the engine that is defined over it: the analysis uses only the
// standard library, and the main window, which captures and draws the block, uses the
// analysis; the platform layer below them takes its sizes from its callers.
#pragma once

#include <cstdint>

namespace block {

// Samples per second.
constexpr int32_t Rate = 20000;
// Samples per block: 50 ms at Rate.
constexpr int32_t Samples = 1000;
// The analysed frequencies, 0 to 5100 Hz in steps of Rate / Samples = 20 Hz.
constexpr int32_t Bins = 256;
// Bytes per sample: signed 16-bit.
constexpr int32_t SampleBytes = 2;
// The capture buffer: one block.
constexpr int32_t BufferBytes = Samples * SampleBytes;

} // namespace block
