#include "UnitDFT.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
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

constexpr int Groups = 8;     // groups of 32 bins
constexpr int Pairs = 251;    // pairs of rows 0..501
constexpr int PairStep = 128; // int16 entries per group and pair: 32 bins x 2 rows x 2 tables
// Pairs summed in 32-bit lanes before they are widened to 64 bits. A lane adds, per pair,
// at most 2 rows x 2 samples x 1000 x 32768 = 131,072,000 in magnitude, so 16 pairs stay
// below 2^31 - 1 = 2,147,483,647 (16 x 131,072,000 = 2,097,152,000).
constexpr int PairsPerWiden = 16;

// Sample rows of the folded block: A[r] = s[r] for r = 0..500, B[r] = s[1000 - r] for
// r = 1..499, zero elsewhere (rows 0, 500 and 501 have no mirror). Then
//   cosine acc = sum over r of CosTable[r] * (A[r] + B[r]),
//   sine acc   = sum over r of SinTable[r] * (A[r] - B[r]).
struct TFolded {
    int32_t A[2 * Pairs];
    int32_t B[2 * Pairs];
};

void Fold(const int32_t* s, TFolded& f) {
    for (int r = 0; r < 2 * Pairs; ++r) {
        f.A[r] = r <= 500 ? s[r] : 0;
        f.B[r] = (r >= 1 && r <= 499) ? s[1000 - r] : 0;
    }
}

// Two 16-bit values in one 32-bit word, the first in the low half (as vpmaddwd pairs them).
int32_t Pack16(int32_t lo, int32_t hi) {
    return static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) |
                                (static_cast<uint32_t>(lo) & 0xFFFFu));
}

void PassPortable(const int16_t* packed, const TFolded& f, int64_t* cosAcc, int64_t* sinAcc) {
    for (int k = 0; k < Groups; ++k) {
        int64_t c64[32] = {};
        int64_t s64[32] = {};
        for (int p0 = 0; p0 < Pairs; p0 += PairsPerWiden) {
            const int p1 = std::min(p0 + PairsPerWiden, Pairs);
            int32_t c32[32] = {};
            int32_t s32[32] = {};
            for (int p = p0; p < p1; ++p) {
                const int16_t* t = packed + (k * Pairs + p) * PairStep;
                const int32_t u0 = f.A[2 * p] + f.B[2 * p];
                const int32_t u1 = f.A[2 * p + 1] + f.B[2 * p + 1];
                const int32_t v0 = f.A[2 * p] - f.B[2 * p];
                const int32_t v1 = f.A[2 * p + 1] - f.B[2 * p + 1];
                for (int q = 0; q < 32; ++q) {
                    c32[q] += t[2 * q] * u0 + t[2 * q + 1] * u1;
                    s32[q] += t[64 + 2 * q] * v0 + t[64 + 2 * q + 1] * v1;
                }
            }
            for (int q = 0; q < 32; ++q) {
                c64[q] += c32[q];
                s64[q] += s32[q];
            }
        }
        std::copy(c64, c64 + 32, cosAcc + 32 * k);
        std::copy(s64, s64 + 32, sinAcc + 32 * k);
    }
}

#ifdef KELVARA_DFT_AVX2

// Adds eight 32-bit lanes, widened, to eight 64-bit sums.
__attribute__((target("avx2"))) inline void Widen(__m256i v, int64_t* dst) {
    __m256i* d = reinterpret_cast<__m256i*>(dst);
    const __m256i lo = _mm256_cvtepi32_epi64(_mm256_castsi256_si128(v));
    const __m256i hi = _mm256_cvtepi32_epi64(_mm256_extracti128_si256(v, 1));
    _mm256_store_si256(d, _mm256_add_epi64(_mm256_load_si256(d), lo));
    _mm256_store_si256(d + 1, _mm256_add_epi64(_mm256_load_si256(d + 1), hi));
}

// One pass for all bins. With Summed, x holds the 16-bit pairs of A + B and y those of
// A - B; otherwise x holds those of A and y those of B.
template <bool Summed>
__attribute__((target("avx2"))) void PassAvx2(const int16_t* packed, const int32_t* x,
                                              const int32_t* y, int64_t* cosAcc, int64_t* sinAcc) {
    for (int k = 0; k < Groups; ++k) {
        alignas(32) int64_t c64[32] = {};
        alignas(32) int64_t s64[32] = {};
        for (int p0 = 0; p0 < Pairs; p0 += PairsPerWiden) {
            const int p1 = std::min(p0 + PairsPerWiden, Pairs);
            __m256i c0 = _mm256_setzero_si256(), c1 = c0, c2 = c0, c3 = c0;
            __m256i s0 = c0, s1 = c0, s2 = c0, s3 = c0;
            for (int p = p0; p < p1; ++p) {
                const __m256i* t =
                    reinterpret_cast<const __m256i*>(packed + (k * Pairs + p) * PairStep);
                const __m256i a = _mm256_set1_epi32(x[p]);
                const __m256i b = _mm256_set1_epi32(y[p]);
                if constexpr (Summed) {
                    c0 = _mm256_add_epi32(c0, _mm256_madd_epi16(_mm256_load_si256(t + 0), a));
                    c1 = _mm256_add_epi32(c1, _mm256_madd_epi16(_mm256_load_si256(t + 1), a));
                    c2 = _mm256_add_epi32(c2, _mm256_madd_epi16(_mm256_load_si256(t + 2), a));
                    c3 = _mm256_add_epi32(c3, _mm256_madd_epi16(_mm256_load_si256(t + 3), a));
                    s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_load_si256(t + 4), b));
                    s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_load_si256(t + 5), b));
                    s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_load_si256(t + 6), b));
                    s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_load_si256(t + 7), b));
                } else {
                    __m256i v;
                    v = _mm256_load_si256(t + 0);
                    c0 = _mm256_add_epi32(
                        c0, _mm256_add_epi32(_mm256_madd_epi16(v, a), _mm256_madd_epi16(v, b)));
                    v = _mm256_load_si256(t + 1);
                    c1 = _mm256_add_epi32(
                        c1, _mm256_add_epi32(_mm256_madd_epi16(v, a), _mm256_madd_epi16(v, b)));
                    v = _mm256_load_si256(t + 2);
                    c2 = _mm256_add_epi32(
                        c2, _mm256_add_epi32(_mm256_madd_epi16(v, a), _mm256_madd_epi16(v, b)));
                    v = _mm256_load_si256(t + 3);
                    c3 = _mm256_add_epi32(
                        c3, _mm256_add_epi32(_mm256_madd_epi16(v, a), _mm256_madd_epi16(v, b)));
                    v = _mm256_load_si256(t + 4);
                    s0 = _mm256_add_epi32(
                        s0, _mm256_sub_epi32(_mm256_madd_epi16(v, a), _mm256_madd_epi16(v, b)));
                    v = _mm256_load_si256(t + 5);
                    s1 = _mm256_add_epi32(
                        s1, _mm256_sub_epi32(_mm256_madd_epi16(v, a), _mm256_madd_epi16(v, b)));
                    v = _mm256_load_si256(t + 6);
                    s2 = _mm256_add_epi32(
                        s2, _mm256_sub_epi32(_mm256_madd_epi16(v, a), _mm256_madd_epi16(v, b)));
                    v = _mm256_load_si256(t + 7);
                    s3 = _mm256_add_epi32(
                        s3, _mm256_sub_epi32(_mm256_madd_epi16(v, a), _mm256_madd_epi16(v, b)));
                }
            }
            Widen(c0, c64);
            Widen(c1, c64 + 8);
            Widen(c2, c64 + 16);
            Widen(c3, c64 + 24);
            Widen(s0, s64);
            Widen(s1, s64 + 8);
            Widen(s2, s64 + 16);
            Widen(s3, s64 + 24);
        }
        std::copy(c64, c64 + 32, cosAcc + 32 * k);
        std::copy(s64, s64 + 32, sinAcc + 32 * k);
    }
}

#endif

} // namespace

TDFT::TDFT() {
    BinCount = 256;
    SampleCount = 1000;
    Scale = 1000;
    AngleStep = static_cast<double>(TwoPi / static_cast<long double>(SampleCount));
}

bool TDFT::HasAvx2() {
#ifdef KELVARA_DFT_AVX2
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

void TDFT::FillTables() {
    // An entry depends only on m = (i * j) mod 1000, and no exact value lies within 0.001
    // of a rounding tie, so one turn of 1000 reduced angles gives every entry of both
    // tables, exactly as the unreduced angle i * j * AngleStep would.
    int32_t sinTurn[1000];
    int32_t cosTurn[1000];
    for (int m = 0; m < 1000; ++m) {
        const long double x = TwoPi * m / 1000.0L;
        sinTurn[m] = RoundHalfEven(Scale * std::sin(x));
        cosTurn[m] = RoundHalfEven(Scale * std::cos(x));
    }
    for (int j = 0; j < 1000; ++j) {
        int m = 0; // (i * j) mod 1000, stepped by j for each bin
        for (int i = 0; i < 256; ++i) {
            SinTable[j][i] = sinTurn[m];
            CosTable[j][i] = cosTurn[m];
            m += j;
            if (m >= 1000) {
                m -= 1000;
            }
        }
    }
    // The compact copies; every entry lies in -1000..1000 and fits 16 bits.
    for (int k = 0; k < Groups; ++k) {
        for (int p = 0; p < Pairs; ++p) {
            int16_t* t = Packed + (k * Pairs + p) * PairStep;
            for (int q = 0; q < 32; ++q) {
                for (int h = 0; h < 2; ++h) {
                    const int r = 2 * p + h;
                    const int bin = 32 * k + q;
                    t[2 * q + h] = static_cast<int16_t>(r <= 500 ? CosTable[r][bin] : 0);
                    t[64 + 2 * q + h] = static_cast<int16_t>(r <= 500 ? SinTable[r][bin] : 0);
                }
            }
        }
    }
    Samples.Changed = true;
}

void TDFT::Refresh() const {
    if (!Samples.Changed) {
        return;
    }
    Samples.Changed = false;
    ++Passes;
    const int32_t* s = Samples.data();
    const auto [lo, hi] = std::minmax_element(s, s + 1000);
    if (*lo < -32768 || *hi > 32767) {
        // Not a 16-bit block: the plain loop, exact for any 32-bit samples.
        Path = TPath::ExactScalar;
        CosAcc.fill(0);
        SinAcc.fill(0);
        for (int j = 0; j < 1000; ++j) {
            const int64_t v = s[j];
            for (int i = 0; i < 256; ++i) {
                CosAcc[i] += v * CosTable[j][i];
                SinAcc[i] += v * SinTable[j][i];
            }
        }
        return;
    }
    TFolded f;
    Fold(s, f);
#ifdef KELVARA_DFT_AVX2
    if (!NoAvx2 && HasAvx2()) {
        alignas(32) int32_t x[Pairs];
        alignas(32) int32_t y[Pairs];
        bool fits = true;
        for (int r = 0; r < 2 * Pairs; ++r) {
            const int32_t u = f.A[r] + f.B[r];
            const int32_t v = f.A[r] - f.B[r];
            fits = fits && u >= -32768 && u <= 32767 && v >= -32768 && v <= 32767;
        }
        if (fits) {
            for (int p = 0; p < Pairs; ++p) {
                x[p] = Pack16(f.A[2 * p] + f.B[2 * p], f.A[2 * p + 1] + f.B[2 * p + 1]);
                y[p] = Pack16(f.A[2 * p] - f.B[2 * p], f.A[2 * p + 1] - f.B[2 * p + 1]);
            }
            Path = TPath::Avx2Pairs;
            PassAvx2<true>(Packed, x, y, CosAcc.data(), SinAcc.data());
        } else {
            for (int p = 0; p < Pairs; ++p) {
                x[p] = Pack16(f.A[2 * p], f.A[2 * p + 1]);
                y[p] = Pack16(f.B[2 * p], f.B[2 * p + 1]);
            }
            Path = TPath::Avx2Full;
            PassAvx2<false>(Packed, x, y, CosAcc.data(), SinAcc.data());
        }
        return;
    }
#endif
    Path = TPath::Portable;
    PassPortable(Packed, f, CosAcc.data(), SinAcc.data());
}

namespace {

// The sum divided by Scale * Scale in extended precision, delivered as a double.
double Quotient(int64_t acc, int32_t scale) {
    return static_cast<double>(static_cast<long double>(acc) /
                               static_cast<long double>(scale * scale));
}

} // namespace

double TDFT::CosSum(int bin) const {
    Refresh();
    return Quotient(CosAcc[bin], Scale);
}

double TDFT::SinSum(int bin) const {
    Refresh();
    return Quotient(SinAcc[bin], Scale);
}
