/*
 * Checks the sine and cosine sums of a 1000-sample, 256-bin transform against tables and sums
 * worked out here independently. Except for the constructor test, the tests share the one engine
 * with filled tables, so each test that asks for sums first writes all 1000 samples and relies on
 * nothing an earlier one left. The plain tests cover the tables and the values of the sums; the
 * DftPaths tests run once per mode and also check which loop made a pass and how often one was
 * made. References are accumulated in 64-bit integers and divided once, so results can be compared
 * for equality.
 */
#include "analysis/UnitDFT.h"
#include "support/DftEngine.h"
#include "support/ScopedSeam.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

namespace {

// The exact sum, in 64-bit integers, divided by 10^6.
double ExactSum(const TDFT& e, const int32_t (&table)[1000][256], int bin) {
    // Even 1000 samples of INT32_MIN times entries of 1000 add up to about 2.1e15, far inside 64
    // bits, so the sum cannot overflow.
    int64_t acc = 0;
    for (int j = 0; j < 1000; ++j) {
        acc += static_cast<int64_t>(e.Samples[j]) * table[j][bin];
    }
    // The quotient is formed in long double and only then rounded to double. That order decides
    // the last bit in rare cases, which ManyBlocksAgreeWithTheExtendedDivision looks for.
    return static_cast<double>(static_cast<long double>(acc) / 1000000.0L);
}

// Needs an engine of its own, because the shared one already has its tables filled.
TEST(Dft, ConstructorSetsCountsAndZeroTables) {
    const auto e = std::make_unique<TDFT>();
    EXPECT_EQ(e->SampleCount, 1000);
    EXPECT_EQ(e->BinCount, 256);
    EXPECT_EQ(e->Scale, 1000);
    EXPECT_EQ(e->AngleStep, 0.006283185307179587);
    ASSERT_EQ(e->Samples.size(), 1000u);
    EXPECT_EQ(e->CosSum(17), 0.0) << "unfilled tables give zero sums";
    // A loud sample shows that the zero sums come from the empty tables and not from an empty
    // block. It is cleared again before the loop below expects zeros.
    e->Samples[3] = 32767;
    EXPECT_EQ(e->CosSum(0), 0.0);
    EXPECT_EQ(e->SinSum(255), 0.0);
    e->Samples[3] = 0;
    for (int j = 0; j < 1000; ++j) {
        EXPECT_EQ(e->Samples[j], 0);
        EXPECT_EQ(e->CosTable[j][17], 0);
        EXPECT_EQ(e->SinTable[j][17], 0);
    }
}

// One expected pair of entries: j is the sample's row, i the bin's column, and the sine stands
// before the cosine.
struct Entry {
    int j;
    int i;
    int32_t sin;
    int32_t cos;
};

TEST(Dft, WorkedTableEntries) {
    // An entry depends on i * j modulo 1000. For {947, 254} the product 240538 leaves 538, and
    // 1000 times its sine is about -236.499, so it must round to -236: a slightly wrong angle
    // would show here.
    const Entry entries[] = {
        {0, 0, 0, 1000},    {0, 200, 0, 1000},      {500, 0, 0, 1000},      {1, 1, 6, 1000},
        {999, 1, -6, 1000}, {7, 3, 132, 991},       {1, 83, 498, 867},      {1, 84, 504, 864},
        {1, 100, 588, 809}, {1, 125, 707, 707},     {1, 250, 1000, 0},      {4, 125, 0, -1000},
        {3, 250, -1000, 0}, {999, 255, -1000, -31}, {947, 254, -236, -972}, {981, 248, 972, -236},
    };
    const TDFT& e = Engine();
    for (const auto& t : entries) {
        SCOPED_TRACE(testing::Message() << "j=" << t.j << " i=" << t.i);
        EXPECT_EQ(e.SinTable[t.j][t.i], t.sin);
        EXPECT_EQ(e.CosTable[t.j][t.i], t.cos);
    }
}

TEST(Dft, EveryEntryIsTheRoundedReducedAngle) {
    const TDFT& e = Engine();
    for (int j = 0; j < 1000; ++j) {
        for (int i = 0; i < 256; ++i) {
            // A full turn is 1000 steps, so whole turns drop out. The largest product, 255 * 999 =
            // 254745, fits an int.
            const int m = (i * j) % 1000;
            const long double x = 2.0L * 3.141592653589793238462643383279502884L * m / 1000.0L;
            // Unreduced angle in extended precision, as the table is defined.
            const long double y = static_cast<long double>(i * j) * e.AngleStep;
            ASSERT_EQ(e.SinTable[j][i], std::nearbyintl(1000.0L * std::sin(x)));
            ASSERT_EQ(e.CosTable[j][i], std::nearbyintl(1000.0L * std::cos(x)));
            ASSERT_EQ(e.SinTable[j][i], std::nearbyintl(1000.0L * std::sin(y)));
            ASSERT_EQ(e.CosTable[j][i], std::nearbyintl(1000.0L * std::cos(y)));
        }
    }
}

TEST(Dft, TablesAreSymmetricInTheResidue) {
    const TDFT& e = Engine();
    // Residues m and 1000 - m: sines opposite, cosines equal (bin 1 walks every residue).
    for (int m = 1; m < 1000; ++m) {
        EXPECT_EQ(e.SinTable[m][1], -e.SinTable[1000 - m][1]);
        EXPECT_EQ(e.CosTable[m][1], e.CosTable[1000 - m][1]);
    }
    // Residues m and 500 - m: sines equal, cosines opposite.
    for (int m = 0; m <= 500; ++m) {
        // At m = 250 both sides are the same row, so the cosine check below compares an entry with
        // its own negative and thereby demands 0.
        EXPECT_EQ(e.SinTable[m][1], e.SinTable[500 - m][1]);
        EXPECT_EQ(e.CosTable[m][1], -e.CosTable[500 - m][1]);
    }
}

struct SumCase {
    const char* name;
    // Takes the engine so that a block can be a column of its own tables. It reads the tables
    // only, not the samples, since the block is half written while it runs.
    int32_t (*sample)(const TDFT&, int j);
    int bin;
    double cos;
    double sin;
};

// The expected values are the integer sums over 10^6. All ones at bin 0 give 1000 rows * 1 * 1000
// / 10^6 = 1. A column times itself gives about 500, not exactly 500, because the entries are
// rounded; column 250 holds only 1000, 0 and -1000 and gives exactly 500.
const SumCase kSumCases[] = {
    {"zeros", [](const TDFT&, int) { return 0; }, 37, 0.0, 0.0},
    {"all ones", [](const TDFT&, int) { return 1; }, 0, 1.0, 0.0},
    {"all 2147", [](const TDFT&, int) { return 2147; }, 0, 2147.0, 0.0},
    // Louder than the 32-bit accumulator could hold: the sums stay exact.
    {"all 2148", [](const TDFT&, int) { return 2148; }, 0, 2148.0, 0.0},
    {"all -2148", [](const TDFT&, int) { return -2148; }, 0, -2148.0, 0.0},
    {"all -32768", [](const TDFT&, int) { return -32768; }, 0, -32768.0, 0.0},
    {"cosine column 10", [](const TDFT& e, int j) { return e.CosTable[j][10]; }, 10, 500.04228,
     0.0},
    {"sine column 10", [](const TDFT& e, int j) { return e.SinTable[j][10]; }, 10, 0.0, 500.04228},
    {"cosine column 1", [](const TDFT& e, int j) { return e.CosTable[j][1]; }, 1, 500.042224, 0.0},
    {"cosine column 250", [](const TDFT& e, int j) { return e.CosTable[j][250]; }, 250, 500.0, 0.0},
    {"4 x cosine column 10", [](const TDFT& e, int j) { return 4 * e.CosTable[j][10]; }, 10,
     2000.16912, 0.0},
    {"5 x cosine column 10", [](const TDFT& e, int j) { return 5 * e.CosTable[j][10]; }, 10,
     2500.2114, 0.0},
};

TEST(Dft, SumsOfKnownBlocks) {
    TDFT& e = Engine();
    for (const auto& c : kSumCases) {
        SCOPED_TRACE(c.name);
        for (int j = 0; j < 1000; ++j) {
            e.Samples[j] = c.sample(e, j);
        }
        EXPECT_DOUBLE_EQ(e.CosSum(c.bin), c.cos);
        EXPECT_DOUBLE_EQ(e.SinSum(c.bin), c.sin);
        // Column 0 of the sine table is all zeros, so this holds for whatever block is loaded.
        EXPECT_EQ(e.SinSum(0), 0.0);
        EXPECT_EQ(e.CosSum(c.bin), e.CosSum(c.bin)) << "asking again changes nothing";
    }
}

TEST(Dft, SumsAreExactForLoudAndQuietBlocks) {
    TDFT& e = Engine();
    // A fixed seed gives the same blocks in every run, so a failure can be repeated.
    uint32_t seed = 12345;
    const int32_t amplitudes[] = {1, 100, 2147, 2148, 30000, 32767};
    for (int32_t a : amplitudes) {
        for (int j = 0; j < 1000; ++j) {
            seed = seed * 1664525u + 1013904223u;
            // The high bits give a size from 0 to a. The low bit gives the sign, and as multiplier
            // and increment are both odd it flips at each step, so the signs alternate.
            e.Samples[j] = static_cast<int32_t>(seed >> 16) % (a + 1) * ((seed & 1) ? 1 : -1);
        }
        // -32768 is the one 16-bit value the formula above cannot produce, so the loudest block
        // gets it by hand. For the other amplitudes the product is 0.
        e.Samples[3] = -32768 * (a == 32767);
        for (int bin = 0; bin < 256; ++bin) {
            ASSERT_EQ(e.CosSum(bin), ExactSum(e, e.CosTable, bin)) << "a=" << a << " bin=" << bin;
            ASSERT_EQ(e.SinSum(bin), ExactSum(e, e.SinTable, bin)) << "a=" << a << " bin=" << bin;
        }
    }
}

TEST(Dft, QuietBlocksGiveThe32BitResult) {
    // Within +-2147 the wrapping 32-bit accumulator never wraps: both agree exactly.
    TDFT& e = Engine();
    for (int j = 0; j < 1000; ++j) {
        // The remainder runs from 0 to 4294, so the samples stay within -2147 to 2147. The largest
        // possible sum is then 2147 * 1000 * 1000 = 2147000000, just below 2^31.
        e.Samples[j] = (j * 7919) % 4295 - 2147;
    }
    for (int bin = 0; bin < 256; ++bin) {
        // Unsigned, because its wrapping is defined; the cast to int32_t below gives the sign
        // back.
        uint32_t acc = 0;
        for (int j = 0; j < 1000; ++j) {
            acc += static_cast<uint32_t>(e.Samples[j]) * static_cast<uint32_t>(e.CosTable[j][bin]);
        }
        const double wrapped = static_cast<double>(static_cast<int32_t>(acc) / 1000000.0L);
        ASSERT_EQ(e.CosSum(bin), wrapped) << "bin=" << bin;
    }
}

// ---- The fast pass: every path against the exact sums ------------------------------------

enum class Mode { Auto, Portable };

// Runs each test on the shared engine in the mode of its parameter. ExpectExact checks the values
// and Expected names the loop that should have made them.
class DftPaths : public testing::TestWithParam<Mode> {
protected:
    // Set before the test body starts and given back when the fixture goes, so the forced mode
    // does not leak into the plain tests that use the same engine.
    const seam::Scoped portable{Engine(), &TDFT::SetPortableForTesting,
                                GetParam() == Mode::Portable};

    // Every sum of every bin equals the exact sum of the current block.
    static void ExpectExact(const char* what) {
        // A failed ASSERT leaves only this helper, so the calling test goes on to its next check;
        // `what` tells which block failed.
        const TDFT& e = Engine();
        for (int bin = 0; bin < 256; ++bin) {
            ASSERT_EQ(e.CosSum(bin), ExactSum(e, e.CosTable, bin)) << what << " bin=" << bin;
            ASSERT_EQ(e.SinSum(bin), ExactSum(e, e.SinTable, bin)) << what << " bin=" << bin;
        }
    }

    // The path a 16-bit block takes: quiet or loud on AVX2, else the portable loop.
    static TDFT::TPath Expected(bool quiet) {
        // Without AVX2 the Auto run expects the portable loop too, so the tests also pass on such
        // a machine.
        if (GetParam() == Mode::Portable || !TDFT::HasAvx2()) {
            return TDFT::TPath::Portable;
        }
        return quiet ? TDFT::TPath::Avx2Quads : TDFT::TPath::Avx2Split;
    }
};

// A block with the path it should take. Four samples of 8191 add up to 32764 and fit; four of 8192
// make 32768, one too many, while four of -8192 make -32768, which still fits.
struct BlockCase {
    const char* name;
    int32_t (*sample)(int j);
    bool quiet; // every signed sum of the four samples of a folded row fits 16 bits
};

// A hash of the index instead of a running generator: the sample functions get only j and keep no
// state, yet must give the same block each time.
uint32_t Noise(int j) {
    uint32_t x = static_cast<uint32_t>(j) * 2654435761u + 12345u;
    x ^= x >> 15;
    x *= 2246822519u;
    return x ^ (x >> 13);
}

const BlockCase kBlocks[] = {
    {"all -32768", [](int) { return -32768; }, false},
    {"all 32767", [](int) { return 32767; }, false},
    {"alternating 32767 / -32768", [](int j) { return j % 2 ? -32768 : 32767; }, false},
    {"alternating -32768 / 32767", [](int j) { return j % 2 ? 32767 : -32768; }, false},
    {"-32768 every fourth", [](int j) { return j % 4 == 1 ? -32768 : 0; }, false},
    {"noise, full range", [](int j) { return static_cast<int32_t>(Noise(j) % 65536) - 32768; },
     false},
    {"noise, +-8191", [](int j) { return static_cast<int32_t>(Noise(j) % 16383) - 8191; }, true},
    {"all 8192: a combination is 32768", [](int) { return 8192; }, false},
    {"all -8192: a combination is -32768", [](int) { return -8192; }, true},
    {"tone at bin 37, amplitude 6000",
     [](int j) { return static_cast<int32_t>(std::lround(6000 * std::sin(0.2324778563 * j))); },
     true},
    {"impulse at 500", [](int j) { return j == 500 ? -32768 : 0; }, false},
    {"odd samples -1", [](int j) { return j % 2 ? -1 : 0; }, true},
};

TEST_P(DftPaths, SixteenBitBlocksGiveTheExactSums) {
    TDFT& e = Engine();
    for (const auto& c : kBlocks) {
        for (int j = 0; j < 1000; ++j) {
            e.Samples[j] = c.sample(j);
        }
        ExpectExact(c.name);
        // Read after the sums have been asked for, so that it speaks of the pass over this block
        // and not the one before.
        EXPECT_EQ(e.LastPath(), Expected(c.quiet)) << c.name;
    }
}

TEST_P(DftPaths, BlocksBeyondSixteenBitsTakeTheExactLoop) {
    TDFT& e = Engine();
    // Starts with the first value outside 16 bits on either side. One such sample among quiet ones
    // must be enough to send the block to the exact loop, in both modes.
    const int32_t loud[] = {32768, -32769, 40000, INT32_MAX, INT32_MIN};
    for (int32_t v : loud) {
        for (int j = 0; j < 1000; ++j) {
            e.Samples[j] = (j * 7) % 2001 - 1000;
        }
        e.Samples[123] = v;
        ExpectExact("one sample beyond 16 bits");
        EXPECT_EQ(e.LastPath(), TDFT::TPath::ExactScalar) << v;
    }
    for (int j = 0; j < 1000; ++j) {
        e.Samples[j] = j % 2 ? INT32_MIN : INT32_MAX;
    }
    ExpectExact("alternating 32-bit extremes");
}

TEST_P(DftPaths, ChangingOneSampleAfterTheSumsGivesNewSums) {
    TDFT& e = Engine();
    for (int j = 0; j < 1000; ++j) {
        e.Samples[j] = static_cast<int32_t>(Noise(j) % 2001) - 1000;
    }
    const double before = e.CosSum(5);
    // Taken after the first sum, when this block's pass is already made, so the 512 sums below
    // must add none.
    long passes = e.PassCount();
    for (int bin = 0; bin < 256; ++bin) {
        e.CosSum(bin);
        e.SinSum(bin);
    }
    EXPECT_EQ(e.PassCount(), passes) << "the sums of one block come from one pass";
    // Const access reads without marking the block changed.
    const TDFT& view = e;
    int64_t total = 0;
    for (int j = 0; j < 1000; ++j) {
        total += view.Samples[j];
    }
    for (int32_t v : view.Samples) {
        total -= v;
    }
    EXPECT_EQ(total, 0);
    EXPECT_EQ(e.CosSum(5), before);
    EXPECT_EQ(e.PassCount(), passes);

    // 0, 250, 500 and 750 are rows that the tables' symmetries map onto themselves; the others lie
    // next to such rows, where a folding loop could drop or double a sample.
    for (int j : {0, 250, 251, 499, 500, 501, 749, 750, 999}) {
        SCOPED_TRACE(j);
        const int32_t old = view.Samples[j];
        e.Samples[j] = old + 700;
        ExpectExact("one sample changed");
        EXPECT_EQ(e.PassCount(), passes + 1);
        // Writing the old value back counts as a change like any other: a second pass is expected,
        // even though the sums return to what they were.
        e.Samples[j] = old;
        ExpectExact("changed back");
        EXPECT_EQ(e.CosSum(5), before);
        EXPECT_EQ(e.PassCount(), passes + 2);
        passes += 2;
    }
}

TEST_P(DftPaths, ManyBlocksAgreeWithTheExtendedDivision) {
    // The quotients of 600 blocks x 512 sums against the exact sum divided in extended
    // precision. Some of them are the rare sums whose double quotient, taken directly,
    // differs in the last bit from the extended one.
    TDFT& e = Engine();
    int hard = 0;
    uint32_t seed = 99;
    for (int block = 0; block < 600; ++block) {
        const int32_t amp = block % 3 == 0 ? 32768 : block % 3 == 1 ? 8000 : 300;
        for (int j = 0; j < 1000; ++j) {
            seed = seed * 1664525u + 1013904223u;
            // Gives -amp to amp - 1, so the loudest blocks span exactly the 16-bit range.
            e.Samples[j] = static_cast<int32_t>(seed % (2u * amp)) - amp;
        }
        for (int bin = 0; bin < 256; ++bin) {
            for (int sine = 0; sine < 2; ++sine) {
                int64_t acc = 0;
                const auto& table = sine ? e.SinTable : e.CosTable;
                for (int j = 0; j < 1000; ++j) {
                    acc += static_cast<int64_t>(e.Samples.data()[j]) * table[j][bin];
                }
                const double want = static_cast<double>(static_cast<long double>(acc) / 1000000.0L);
                ASSERT_EQ(sine ? e.SinSum(bin) : e.CosSum(bin), want)
                    << "acc=" << acc << " block=" << block << " bin=" << bin;
                // The sum stays below 2^53 and converts to double without loss, so a difference
                // can come only from the extended quotient being rounded a second time.
                hard += static_cast<double>(acc) / 1e6 != want;
            }
        }
    }
    // Where long double is no wider than double the two divisions are the same and the count stays
    // 0, so there is nothing to demand.
    if (sizeof(long double) > sizeof(double)) {
        EXPECT_GT(hard, 0) << "the blocks reach no sum where the two divisions differ";
    }
}

// Auto leaves the choice of loop to the engine, Portable forces it; the function below puts the
// mode's name into the test's name.
INSTANTIATE_TEST_SUITE_P(Dft, DftPaths, testing::Values(Mode::Auto, Mode::Portable),
                         [](const testing::TestParamInfo<Mode>& mode) {
                             return mode.param == Mode::Auto ? "Auto" : "Portable";
                         });

} // namespace
