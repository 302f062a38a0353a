// A least-squares fit of one sine of known frequency, and a constant, to a stretch of
// samples at 20000 Hz: for following a test tone's phase across blocks.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

struct SineFit {
    double amplitude = 0.0;
    double phase = 0.0;    // the fit is amplitude * sin(w * i + phase) + offset, i from 0
    double residual = 0.0; // the RMS of what the fit leaves
};

// Fits s[from, to) with i counted from 0 at s[0].
inline SineFit FitSine(const int16_t* s, std::size_t from, std::size_t to, double hz) {
    // Normal equations for a*sin + b*cos + c, solved by elimination.
    double m[3][4] = {};
    for (std::size_t i = from; i < to; ++i) {
        const double w = 2.0 * M_PI * hz * static_cast<double>(i) / 20000.0;
        const double x[3] = {std::sin(w), std::cos(w), 1.0};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                m[r][c] += x[r] * x[c];
            }
            m[r][3] += x[r] * s[i];
        }
    }
    for (int p = 0; p < 3; ++p) {
        for (int r = 0; r < 3; ++r) {
            if (r != p) {
                const double f = m[r][p] / m[p][p];
                for (int c = 0; c < 4; ++c) {
                    m[r][c] -= f * m[p][c];
                }
            }
        }
    }
    const double a = m[0][3] / m[0][0];
    const double b = m[1][3] / m[1][1];
    const double k = m[2][3] / m[2][2];
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        const double w = 2.0 * M_PI * hz * static_cast<double>(i) / 20000.0;
        const double e = s[i] - (a * std::sin(w) + b * std::cos(w) + k);
        sum += e * e;
    }
    return {std::hypot(a, b), std::atan2(b, a), std::sqrt(sum / static_cast<double>(to - from))};
}

// The RMS of what a least-squares fit of two sines of known frequencies, and a constant,
// leaves of s[from, to): near the noise for a clean stretch of a two-tone signal, and large
// wherever samples were lost or joined inside it (a loss that one tone's period would hide,
// the other's does not).
inline double TwoToneResidual(const int16_t* s, std::size_t from, std::size_t to, double hz1,
                              double hz2) {
    constexpr int n = 5;
    double m[n][n + 1] = {};
    const auto basis = [&](std::size_t i, double* x) {
        const double t = 2.0 * M_PI * static_cast<double>(i) / 20000.0;
        x[0] = std::sin(hz1 * t);
        x[1] = std::cos(hz1 * t);
        x[2] = std::sin(hz2 * t);
        x[3] = std::cos(hz2 * t);
        x[4] = 1.0;
    };
    for (std::size_t i = from; i < to; ++i) {
        double x[n];
        basis(i, x);
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c) {
                m[r][c] += x[r] * x[c];
            }
            m[r][n] += x[r] * s[i];
        }
    }
    for (int p = 0; p < n; ++p) {
        for (int r = 0; r < n; ++r) {
            if (r != p) {
                const double f = m[r][p] / m[p][p];
                for (int c = 0; c <= n; ++c) {
                    m[r][c] -= f * m[p][c];
                }
            }
        }
    }
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        double x[n];
        basis(i, x);
        double fit = 0.0;
        for (int k = 0; k < n; ++k) {
            fit += m[k][n] / m[k][k] * x[k];
        }
        sum += (s[i] - fit) * (s[i] - fit);
    }
    return std::sqrt(sum / static_cast<double>(to - from));
}
