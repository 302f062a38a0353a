// TDFT: a direct discrete Fourier transform of one block of 1000 samples against
// precomputed integer sine and cosine tables, for bins 0..255.
//
// Plain C++: no toolkit, no I/O. Every member is used from one thread (the GUI thread).
//
// How it is fast: writing an element of Samples marks the block as new. The first sum asked
// for a new block computes the cosine and sine sums of all 256 bins in one pass and keeps
// them; every later sum of the same block is read from that cache. The pass reads compact
// 16-bit copies of a quarter of the table rows (made by FillTables; the tables' symmetries
// fold the other rows onto them, and the samples of four rows are combined instead), with
// 16-bit multiply-adds into 32-bit lanes that are widened before they could wrap. It uses
// AVX2 when the processor has it (chosen at run time) and a portable loop otherwise. Every
// result equals the exact sum for every 16-bit block; a block with a value outside 16 bits
// is summed by the plain exact loop over the 32-bit tables.
#pragma once

#include "analysis/Block.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

// The layout of the compact tables that the fast pass reads (UnitDFT.cpp): groups of 32 bins,
// pairs of the folded rows 0..251, and int16 entries per group and pair (8 runs of 8 bins,
// 2 rows).
namespace dftpack {
constexpr int Groups = block::Bins / 32;
constexpr int PairCount = 126;
constexpr int PairStep = 128;
} // namespace dftpack

// The block under analysis: 1000 signed 32-bit samples. Writing through the non-const
// element access marks the block as changed; reading through a const reference does not.
class TDFTSamples {
public:
    int32_t& operator[](std::size_t j) {
        Changed = true;
        return Values[j];
    }
    int32_t operator[](std::size_t j) const { return Values[j]; }
    static constexpr std::size_t size() { return block::Samples; }
    const int32_t* data() const { return Values.data(); }
    const int32_t* begin() const { return Values.data(); }
    const int32_t* end() const { return Values.data() + Values.size(); }

private:
    friend class TDFT;
    std::array<int32_t, block::Samples> Values{};
    mutable bool Changed = true;
};

class TDFT {
public:
    TDFT();

    // Fills SinTable and CosTable (and the compact copies the fast pass reads). Called once,
    // before any sum is asked for; the tables are not written again.
    void FillTables();

    // The cosine and sine sums of the current Samples for one bin (0..255), divided by
    // Scale * Scale. Exact: the accumulator never wraps, whatever the samples hold.
    double CosSum(int bin) const {
        Refresh();
        return Out[bin];
    }
    double SinSum(int bin) const {
        Refresh();
        return Out[block::Bins + bin];
    }

    int32_t SampleCount = 0;
    int32_t BinCount = 0;
    int32_t Scale = 0;
    double AngleStep = 0.0;

    // Row j is the sample index 0..999, column i the bin 0..255.
    int32_t SinTable[block::Samples][block::Bins] = {};
    int32_t CosTable[block::Samples][block::Bins] = {};

    // The block under analysis: sample j of the block, widened with its sign.
    TDFTSamples Samples;

    // Which loop computed the sums of the current block (for tests and benchmarks).
    enum class TPath {
        None,        // no sum computed yet
        Avx2Quads,   // AVX2, the four samples of a folded row combined first (fit 16 bits)
        Avx2Split,   // AVX2, any 16-bit block (samples split into high and low parts)
        Portable,    // plain C++, any 16-bit block
        ExactScalar, // plain 64-bit loop over the 32-bit tables, any 32-bit block
    };
    TPath LastPath() const { return Path; }
    // How many blocks have been summed so far.
    long PassCount() const { return Passes; }
    // For tests and benchmarks: never use AVX2 (on), or use it when the processor has it (off,
    // the default). Returns the setting it replaces.
    bool SetPortableForTesting(bool on) {
        Samples.Changed = true;
        return std::exchange(NoAvx2, on);
    }
    // Whether the processor has AVX2 (and FMA, which the quotients use).
    static bool HasAvx2();

private:
    void Refresh() const {
        if (Samples.Changed) {
            Recompute();
        }
    }
    void Recompute() const;

    // The compact tables. Rows r and 1000 - r are equal (cosine) or opposite (sine), and
    // rows r and 500 - r differ only by a sign that depends on the bin's parity, so rows
    // 0..250 stand for all 1000. For each group of 32 bins and each pair of rows
    // (2p, 2p + 1) of rows 0..251 (row 251 is zero): eight runs of 8 bins, the cosines of the
    // even bins, of the odd bins, then the same for the sines; the two rows' entries of a bin
    // side by side.
    alignas(64) int16_t Packed[dftpack::Groups * dftpack::PairCount * dftpack::PairStep] = {};
    // The identities above hold for the filled tables (checked by FillTables).
    bool Folds = false;
    void Sum() const;
    // The exact sums of the current block (cosines of bins 0..255, then sines) and their
    // quotients.
    mutable std::array<int64_t, 2 * block::Bins> Acc{};
    mutable std::array<double, 2 * block::Bins> Out{};
    mutable TPath Path = TPath::None;
    mutable long Passes = 0;
    bool NoAvx2 = false;
};
