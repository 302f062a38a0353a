// TDFT: a direct discrete Fourier transform of one block of 1000 samples against
// precomputed integer sine and cosine tables, for bins 0..255.
//
// Plain C++: no toolkit, no I/O. Every member is used from one thread (the GUI thread).
#pragma once

#include <cstdint>
#include <vector>

class TDFT {
public:
    TDFT();

    // Fills SinTable and CosTable. Called once, before any sum is asked for.
    void FillTables();

    // The cosine and sine sums of the current Samples for one bin (0..255), divided by
    // Scale * Scale. Exact: the accumulator never wraps, whatever the samples hold.
    double CosSum(int bin) const;
    double SinSum(int bin) const;

    int32_t SampleCount = 0;
    int32_t BinCount = 0;
    int32_t Scale = 0;
    double AngleStep = 0.0;

    // Row j is the sample index 0..999, column i the bin 0..255.
    int32_t SinTable[1000][256] = {};
    int32_t CosTable[1000][256] = {};

    // The block under analysis: sample j of the block, widened with its sign.
    std::vector<int32_t> Samples;
};
