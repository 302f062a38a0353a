#include "analysis/UnitDFT.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The AVX2 pass is built for x86-64 with GCC or Clang; KELVARA_DFT_NO_AVX2 leaves it out.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) &&                            \
    !defined(KELVARA_DFT_NO_AVX2)
#define KELVARA_DFT_AVX2 1
#include <immintrin.h>
#endif

namespace {

// 2*pi in the widest floating type the compiler offers (80-bit extended on x86).
constexpr long double TwoPi = 6.283185307179586476925286766559005768L;

// Rounds to the nearest integer, halves to even (the default floating-point rounding mode).
int32_t RoundHalfEven(long double x) {
    return static_cast<int32_t>(std::nearbyintl(x));
}

using dftpack::Groups;
using dftpack::PairCount;
using dftpack::PairStep;
constexpr int Rows = 2 * PairCount;

// The folds below are worked out for blocks of 1000 samples and 256 bins.
static_assert(block::Samples == 1000 && block::Bins == 256);

// The folded block. Rows r and 1000 - r of the tables are equal (cosine) or opposite (sine);
// rows r and 500 - r are equal or opposite as the bin is even or odd (cosine), opposite or
// equal (sine). So each folded row r = 0..250 meets four samples,
//   a = s[r], b = s[1000 - r], c = s[500 - r], d = s[500 + r]
// (zero where the row has no such mirror: b for r = 0, c and d for r = 250, d for r = 0;
// row 251 is all zero),
// and the sums of a bin take one of four signed combinations of them, its class:
//   cosine, even bin: a + b + c + d     cosine, odd bin: a + b - c - d
//   sine, even bin:   a - b - c + d     sine, odd bin:   a - b + c - d
// Each sample of the block is used by exactly one folded row.
struct TFolded {
    int32_t a[Rows], b[Rows], c[Rows], d[Rows];
};

void Fold(const int32_t* s, TFolded& f) {
    std::fill(f.b, f.b + Rows, 0);
    std::fill(f.c, f.c + Rows, 0);
    std::fill(f.d, f.d + Rows, 0);
    std::fill(f.a, f.a + Rows, 0);
    std::copy(s, s + 251, f.a);
    for (int r = 1; r <= 250; ++r) {
        f.b[r] = s[1000 - r];
    }
    for (int r = 0; r <= 249; ++r) {
        f.c[r] = s[500 - r];
    }
    std::copy(s + 501, s + 750, f.d + 1);
}

// The runs of a group: run g holds table g / 4 (0 cosine, 1 sine), bins of parity (g / 2) % 2,
// the lower or upper 16 bins of the group as g % 2 is 0 or 1. Lane l of run g is this bin:
int RunBin(int k, int g, int l) {
    return 32 * k + 16 * (g % 2) + 2 * l + (g / 2) % 2;
}

// The four class combinations of every folded row: x[cls][r].
template <typename T> void CombineAll(const TFolded& f, T (*x)[Rows]) {
    for (int r = 0; r < Rows; ++r) {
        const int32_t ab = f.a[r] + f.b[r];
        const int32_t cd = f.c[r] + f.d[r];
        const int32_t amb = f.a[r] - f.b[r];
        const int32_t cmd = f.c[r] - f.d[r];
        x[0][r] = static_cast<T>(ab + cd);
        x[1][r] = static_cast<T>(ab - cd);
        x[2][r] = static_cast<T>(amb - cmd);
        x[3][r] = static_cast<T>(amb + cmd);
    }
}

void Unpack(const int64_t* runs, int k, int64_t* cosAcc, int64_t* sinAcc) {
    for (int g = 0; g < 8; ++g) {
        for (int l = 0; l < 8; ++l) {
            (g < 4 ? cosAcc : sinAcc)[RunBin(k, g, l)] = runs[8 * g + l];
        }
    }
}

// The portable pass, any 16-bit block.
// x[cls][r] is class cls's combination of row r, as 16-bit values when they all fit (then
// a lane adds per pair at most 2 x 1000 x 32768 = 65,536,000 in magnitude, and 32 pairs stay
// below 2^31 - 1) or as 32-bit values (at most 4 x 32768 each, 262,144,000 per pair: 8 pairs).
template <typename X>
void PassPortable(const int16_t* packed, const X (*x)[Rows], int64_t* cosAcc, int64_t* sinAcc) {
    constexpr int PairsPerWiden = sizeof(X) == 2 ? 32 : 8;
    for (int k = 0; k < Groups; ++k) {
        int64_t acc64[64] = {};
        for (int p0 = 0; p0 < PairCount; p0 += PairsPerWiden) {
            const int p1 = std::min(p0 + PairsPerWiden, PairCount);
            int32_t acc32[64] = {};
            for (int p = p0; p < p1; ++p) {
                const int16_t* t = packed + (k * PairCount + p) * PairStep;
                // Runs 2 * cls and 2 * cls + 1 hold the 16 bins of class cls.
                for (int cls = 0; cls < 4; ++cls) {
                    const int32_t x0 = x[cls][2 * p];
                    const int32_t x1 = x[cls][2 * p + 1];
                    const int16_t* tc = t + 32 * cls;
                    int32_t* ac = acc32 + 16 * cls;
                    for (int q = 0; q < 16; ++q) {
                        ac[q] += tc[2 * q] * x0 + tc[2 * q + 1] * x1;
                    }
                }
            }
            for (int q = 0; q < 64; ++q) {
                acc64[q] += acc32[q];
            }
        }
        Unpack(acc64, k, cosAcc, sinAcc);
    }
}

// The sum divided by Scale * Scale in extended precision, delivered as a double.
double Quotient(int64_t acc, int32_t scale) {
    return static_cast<double>(static_cast<long double>(acc) /
                               static_cast<long double>(scale * scale));
}

#ifdef KELVARA_DFT_AVX2

// The class of run g: 0 cosine even, 1 cosine odd, 2 sine even, 3 sine odd.
int RunClass(int g) {
    return g / 2;
}

// Splits each sample as s = 32 * (s >> 5) + (s & 31) and gives the class combinations of
// the high parts (-4096..4096) and of the low parts (-124..124), both within 16 bits.
void SplitCombine(const TFolded& f, int16_t (*high)[Rows], int16_t (*low)[Rows]) {
    TFolded h;
    TFolded l;
    for (int r = 0; r < Rows; ++r) {
        h.a[r] = f.a[r] >> 5;
        h.b[r] = f.b[r] >> 5;
        h.c[r] = f.c[r] >> 5;
        h.d[r] = f.d[r] >> 5;
        l.a[r] = f.a[r] & 31;
        l.b[r] = f.b[r] & 31;
        l.c[r] = f.c[r] & 31;
        l.d[r] = f.d[r] & 31;
    }
    CombineAll(h, high);
    CombineAll(l, low);
}

// Rows 2p and 2p + 1 of x in every 32-bit lane, row 2p in the low half (as vpmaddwd pairs).
__attribute__((target("avx2"))) inline __m256i Broadcast(const int16_t* x, int p) {
    int32_t v;
    std::memcpy(&v, x + 2 * p, sizeof v);
    return _mm256_set1_epi32(v);
}

// Adds eight 32-bit lanes, widened and multiplied by 2^shift, to eight 64-bit sums.
template <int Shift> __attribute__((target("avx2"))) inline void Widen(__m256i v, int64_t* dst) {
    __m256i* d = reinterpret_cast<__m256i*>(dst);
    const __m256i lo = _mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(v)), Shift);
    const __m256i hi =
        _mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(v, 1)), Shift);
    _mm256_store_si256(d, _mm256_add_epi64(_mm256_load_si256(d), lo));
    _mm256_store_si256(d + 1, _mm256_add_epi64(_mm256_load_si256(d + 1), hi));
}

// One pass for all bins when every class combination fits 16 bits: w[i] holds the 16-bit
// rows of class i's combination; one multiply-add per run and pair.
__attribute__((target("avx2"))) void PassAvx2Quads(const int16_t* packed, const int16_t (*w)[Rows],
                                                   int64_t* cosAcc, int64_t* sinAcc) {
    // A lane adds per pair at most 2 rows x 1000 x 32768 = 65,536,000 in magnitude, so 32
    // pairs stay below 2^31 - 1 (2,097,152,000).
    constexpr int PairsPerWiden = 32;
    for (int k = 0; k < Groups; ++k) {
        alignas(32) int64_t acc64[64] = {};
        for (int p0 = 0; p0 < PairCount; p0 += PairsPerWiden) {
            const int p1 = std::min(p0 + PairsPerWiden, PairCount);
            __m256i acc[8];
            for (auto& v : acc) {
                v = _mm256_setzero_si256();
            }
            for (int p = p0; p < p1; ++p) {
                const __m256i* t =
                    reinterpret_cast<const __m256i*>(packed + (k * PairCount + p) * PairStep);
                const __m256i x[4] = {Broadcast(w[0], p), Broadcast(w[1], p), Broadcast(w[2], p),
                                      Broadcast(w[3], p)};
#pragma GCC unroll 8
                for (int g = 0; g < 8; ++g) {
                    acc[g] = _mm256_add_epi32(
                        acc[g], _mm256_madd_epi16(_mm256_load_si256(t + g), x[RunClass(g)]));
                }
            }
#pragma GCC unroll 8
            for (int g = 0; g < 8; ++g) {
                Widen<0>(acc[g], acc64 + 8 * g);
            }
        }
        Unpack(acc64, k, cosAcc, sinAcc);
    }
}

// One pass for all bins, any 16-bit block. Each sample is split as s = 32 * (s >> 5) +
// (s & 31); the class combinations of the high parts lie in -4096..4096 and those of the low
// parts in -124..124, so both fit 16 bits: hi[i] and lo[i] hold them for class i, and
// a run takes two multiply-adds per pair. Cosine runs and sine runs go in two sweeps so that
// the sixteen sums of a sweep stay in registers.
__attribute__((target("avx2"))) void PassAvx2Split(const int16_t* packed, const int16_t (*hi)[Rows],
                                                   const int16_t (*lo)[Rows], int64_t* cosAcc,
                                                   int64_t* sinAcc) {
    // Per pair a lane adds at most 2 x 1000 x 4096 = 8,192,000 (high parts) or
    // 2 x 1000 x 124 = 248,000 (low parts) in magnitude: all 126 pairs stay below 2^31 - 1.
    for (int k = 0; k < Groups; ++k) {
        alignas(32) int64_t acc64[64] = {};
        for (int sweep = 0; sweep < 2; ++sweep) {
            __m256i accHi[4];
            __m256i accLo[4];
            for (int g = 0; g < 4; ++g) {
                accHi[g] = _mm256_setzero_si256();
                accLo[g] = _mm256_setzero_si256();
            }
            const int c0 = 2 * sweep; // the classes of runs 4 * sweep + 0, 1 and + 2, 3
            for (int p = 0; p < PairCount; ++p) {
                const __m256i* t =
                    reinterpret_cast<const __m256i*>(packed + (k * PairCount + p) * PairStep) +
                    4 * sweep;
                const __m256i h0 = Broadcast(hi[c0], p);
                const __m256i h1 = Broadcast(hi[c0 + 1], p);
                const __m256i l0 = Broadcast(lo[c0], p);
                const __m256i l1 = Broadcast(lo[c0 + 1], p);
#pragma GCC unroll 4
                for (int g = 0; g < 4; ++g) {
                    const __m256i v = _mm256_load_si256(t + g);
                    accHi[g] = _mm256_add_epi32(accHi[g], _mm256_madd_epi16(v, g < 2 ? h0 : h1));
                    accLo[g] = _mm256_add_epi32(accLo[g], _mm256_madd_epi16(v, g < 2 ? l0 : l1));
                }
            }
#pragma GCC unroll 4
            for (int g = 0; g < 4; ++g) {
                Widen<5>(accHi[g], acc64 + 8 * (4 * sweep + g));
                Widen<0>(accLo[g], acc64 + 8 * (4 * sweep + g));
            }
        }
        Unpack(acc64, k, cosAcc, sinAcc);
    }
}

// The 512 quotients acc / 10^6, each equal to Quotient(acc, 1000). The double quotient q is
// the exact quotient x rounded once; Quotient rounds x to 64 bits first and then to 53. The
// two agree unless x lies within a 64-bit half-unit (1/4096 of q's unit) of a midpoint
// between doubles. With the exact residual e = q * 10^6 - acc (one fused multiply-add; e is
// a small multiple of q's unit / 2^6), x = q - e / 10^6 lies ulp/2 - |e| / 10^6 from the
// nearest midpoint, so |e| < 0.49 * 10^6 * ulp(q) proves agreement. Other lanes, zero and
// powers of two (whose lower neighbour is closer) take the extended division.
__attribute__((target("avx2,fma"))) void QuotientsAvx2(const int64_t* acc, double* out) {
    // |acc| < 2^51: adding 1.5 * 2^52 to the bits gives the double 1.5 * 2^52 + acc exactly.
    const __m256i magicBits = _mm256_set1_epi64x(0x4338000000000000LL);
    const __m256d magic = _mm256_set1_pd(6755399441055744.0);
    const __m256d d = _mm256_set1_pd(1000000.0);
    const __m256d limit = _mm256_set1_pd(490000.0);
    const __m256i expMask = _mm256_set1_epi64x(0x7FF0000000000000LL);
    const __m256i fracMask = _mm256_set1_epi64x(0x000FFFFFFFFFFFFFLL);
    const __m256i ulpShift = _mm256_set1_epi64x(52LL << 52);
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFFLL));
    const __m256i zero = _mm256_setzero_si256();
    for (int i = 0; i < 512; i += 4) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(acc + i));
        const __m256d x = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(a, magicBits)), magic);
        const __m256d q = _mm256_div_pd(x, d);
        const __m256d e = _mm256_fmsub_pd(q, d, x);
        const __m256i qb = _mm256_castpd_si256(q);
        const __m256d ulp =
            _mm256_castsi256_pd(_mm256_sub_epi64(_mm256_and_si256(qb, expMask), ulpShift));
        const __m256d near =
            _mm256_cmp_pd(_mm256_and_pd(e, absMask), _mm256_mul_pd(limit, ulp), _CMP_LT_OQ);
        const __m256i pow2 = _mm256_cmpeq_epi64(_mm256_and_si256(qb, fracMask), zero);
        const int safe = _mm256_movemask_pd(near) & ~_mm256_movemask_pd(_mm256_castsi256_pd(pow2));
        _mm256_storeu_pd(out + i, q);
        if (safe != 0xF) {
            for (int l = 0; l < 4; ++l) {
                if (!(safe & (1 << l))) {
                    out[i + l] = Quotient(acc[i + l], 1000);
                }
            }
        }
    }
}

#endif

} // namespace

TDFT::TDFT() {
    BinCount = block::Bins;
    SampleCount = block::Samples;
    Scale = 1000;
    AngleStep = static_cast<double>(TwoPi / static_cast<long double>(SampleCount));
}

bool TDFT::HasAvx2() {
#ifdef KELVARA_DFT_AVX2
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
#else
    return false;
#endif
}

void TDFT::FillTables() {
    // An entry depends only on m = (i * j) mod 1000, and no exact value lies within 0.001
    // of a rounding tie, so one turn of 1000 reduced angles gives every entry of both
    // tables, exactly as the unreduced angle i * j * AngleStep would.
    int32_t sinTurn[block::Samples];
    int32_t cosTurn[block::Samples];
    for (int m = 0; m < block::Samples; ++m) {
        const long double x = TwoPi * m / static_cast<long double>(block::Samples);
        sinTurn[m] = RoundHalfEven(Scale * std::sin(x));
        cosTurn[m] = RoundHalfEven(Scale * std::cos(x));
    }
    for (int j = 0; j < block::Samples; ++j) {
        int m = 0; // (i * j) mod 1000, stepped by j for each bin
        for (int i = 0; i < block::Bins; ++i) {
            SinTable[j][i] = sinTurn[m];
            CosTable[j][i] = cosTurn[m];
            m += j;
            if (m >= block::Samples) {
                m -= block::Samples;
            }
        }
    }
    // The folds the fast pass relies on (see TFolded); they follow from the symmetries of
    // sine and cosine and from rounding halves to even, and are checked here all the same.
    Folds = true;
    for (int r = 1; r < 500 && Folds; ++r) {
        for (int i = 0; i < 256; ++i) {
            const int sign = i % 2 == 0 ? 1 : -1;
            Folds = Folds && CosTable[1000 - r][i] == CosTable[r][i] &&
                    SinTable[1000 - r][i] == -SinTable[r][i] &&
                    CosTable[500 - r][i] == sign * CosTable[r][i] &&
                    SinTable[500 - r][i] == -sign * SinTable[r][i];
        }
    }
    for (int i = 0; i < 256; ++i) {
        Folds = Folds && SinTable[0][i] == 0 && SinTable[500][i] == 0 &&
                CosTable[500][i] == (i % 2 == 0 ? 1 : -1) * CosTable[0][i];
    }
    // The compact copies; every entry lies in -1000..1000 and fits 16 bits.
    for (int k = 0; k < Groups; ++k) {
        for (int p = 0; p < PairCount; ++p) {
            int16_t* t = Packed + (k * PairCount + p) * PairStep;
            for (int g = 0; g < 8; ++g) {
                for (int l = 0; l < 8; ++l) {
                    for (int h = 0; h < 2; ++h) {
                        const int r = 2 * p + h;
                        const int bin = RunBin(k, g, l);
                        const auto& table = g < 4 ? CosTable : SinTable;
                        t[16 * g + 2 * l + h] = static_cast<int16_t>(r <= 250 ? table[r][bin] : 0);
                    }
                }
            }
        }
    }
    Samples.Changed = true;
}

void TDFT::Sum() const {
    const int32_t* s = Samples.data();
    // A sample fits 16 bits when s + 32768 lies in 0..65535.
    uint32_t bits = 0;
    for (int j = 0; j < block::Samples; ++j) {
        bits |= static_cast<uint32_t>(s[j]) + 32768u;
    }
    if (bits > 0xFFFFu || !Folds) {
        // Not a 16-bit block (or tables the folds do not fit): the plain loop, exact for any
        // 32-bit samples.
        Path = TPath::ExactScalar;
        Acc.fill(0);
        for (int j = 0; j < block::Samples; ++j) {
            const int64_t v = s[j];
            for (int i = 0; i < block::Bins; ++i) {
                Acc[i] += v * CosTable[j][i];
                Acc[block::Bins + i] += v * SinTable[j][i];
            }
        }
        return;
    }
    TFolded f;
    Fold(s, f);
    // Whether every class combination fits 16 bits: v fits when v + 32768 lies in 0..65535,
    // so an OR of those sums stays below 65536.
    alignas(32) int32_t x[4][Rows];
    CombineAll(f, x);
    uint32_t bits16 = 0;
    for (int cls = 0; cls < 4; ++cls) {
        for (int r = 0; r < Rows; ++r) {
            bits16 |= static_cast<uint32_t>(x[cls][r]) + 32768u;
        }
    }
    const bool fits = bits16 <= 0xFFFFu;
    alignas(32) int16_t w[4][Rows];
    if (fits) {
        for (int cls = 0; cls < 4; ++cls) {
            for (int r = 0; r < Rows; ++r) {
                w[cls][r] = static_cast<int16_t>(x[cls][r]);
            }
        }
    }
#ifdef KELVARA_DFT_AVX2
    if (!NoAvx2 && HasAvx2()) {
        if (fits) {
            Path = TPath::Avx2Quads;
            PassAvx2Quads(Packed, w, Acc.data(), Acc.data() + block::Bins);
            return;
        }
        alignas(32) int16_t wLow[4][Rows];
        SplitCombine(f, w, wLow);
        Path = TPath::Avx2Split;
        PassAvx2Split(Packed, w, wLow, Acc.data(), Acc.data() + block::Bins);
        return;
    }
#endif
    Path = TPath::Portable;
    if (fits) {
        PassPortable(Packed, w, Acc.data(), Acc.data() + block::Bins);
    } else {
        PassPortable(Packed, x, Acc.data(), Acc.data() + block::Bins);
    }
}

void TDFT::Recompute() const {
    Samples.Changed = false;
    ++Passes;
    Sum();
#ifdef KELVARA_DFT_AVX2
    if (Path != TPath::Portable && Path != TPath::ExactScalar && Scale == 1000) {
        QuotientsAvx2(Acc.data(), Out.data());
        return;
    }
#endif
    for (int i = 0; i < 2 * block::Bins; ++i) {
        Out[i] = Quotient(Acc[i], Scale);
    }
}
