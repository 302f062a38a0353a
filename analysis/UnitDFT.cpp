#include "UnitDFT.h"

#include <cmath>

namespace {

// 2*pi in the widest floating type the compiler offers (80-bit extended on x86).
constexpr long double TwoPi = 6.283185307179586476925286766559005768L;

// Rounds to the nearest integer, halves to even (the default floating-point rounding mode).
int32_t RoundHalfEven(long double x) {
    return static_cast<int32_t>(std::nearbyintl(x));
}

} // namespace

TDFT::TDFT() {
    BinCount = 256;
    SampleCount = 1000;
    Scale = 1000;
    AngleStep = static_cast<double>(TwoPi / static_cast<long double>(SampleCount));
    Samples.assign(1000, 0);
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
}

namespace {

double Sum(const std::vector<int32_t>& samples, const int32_t (&table)[1000][256], int bin,
           int32_t scale) {
    const auto d = static_cast<long double>(scale * scale);
    // 1000 products of at most 32768 * 1000 in magnitude: far inside 64 bits.
    int64_t acc = 0;
    for (int j = 0; j < 1000; ++j) {
        acc += static_cast<int64_t>(samples[j]) * table[j][bin];
    }
    return static_cast<double>(static_cast<long double>(acc) / d);
}

} // namespace

double TDFT::CosSum(int bin) const {
    return Sum(Samples, CosTable, bin, Scale);
}

double TDFT::SinSum(int bin) const {
    return Sum(Samples, SinTable, bin, Scale);
}
