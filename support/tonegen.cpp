// Test signal generator: writes a sine of FREQ Hz with AMPLITUDE (of 32767) as raw signed
// 16-bit little-endian mono samples at 20000 Hz to standard output, without end. The reader
// (pacat playing into a clocked sink) sets the pace. FREQ 0 or AMPLITUDE 0 gives silence.
// FREQ "counter" gives a counter instead: sample n is n modulo 65536 (as a signed 16-bit
// value), so that every sample tells where in the stream it came from. FREQ "F1+F2" gives two
// tones, of half the amplitude each, for sources that the server converts (a counter does not
// survive that): a lost or doubled stretch of samples that one tone's period hides, the
// other's shows.
//
//     tonegen FREQ [AMPLITUDE]
//     tonegen F1+F2 [AMPLITUDE]
//     tonegen counter
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: tonegen FREQ [AMPLITUDE]\n");
        return 2;
    }
    const bool counter = std::string_view(argv[1]) == "counter";
    const std::string_view arg(argv[1]);
    const std::size_t plus = arg.find('+');
    const double freq = counter ? 0.0 : std::atof(argv[1]);
    const double freq2 = plus == std::string_view::npos ? 0.0 : std::atof(argv[1] + plus + 1);
    const double amplitude =
        (argc > 2 ? std::atof(argv[2]) : 8000.0) / (plus == std::string_view::npos ? 1.0 : 2.0);
    constexpr double rate = 20000.0;
    constexpr double pi = 3.14159265358979323846;
    int16_t block[2000];
    uint64_t n = 0;
    for (;;) {
        for (auto& s : block) {
            if (counter) {
                s = static_cast<int16_t>(static_cast<uint16_t>(n++ & 0xffffu));
                continue;
            }
            // The phase from the sample count, so that it does not drift over a long run.
            const auto at = static_cast<double>(n++);
            const double phase = 2.0 * pi * std::fmod(freq * at, rate) / rate;
            const double phase2 = 2.0 * pi * std::fmod(freq2 * at, rate) / rate;
            const long v = std::lround(amplitude * (std::sin(phase) + std::sin(phase2)));
            s = static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
        }
        const char* p = reinterpret_cast<const char*>(block);
        std::size_t left = sizeof block;
        while (left > 0) {
            const ssize_t w = ::write(1, p, left);
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                return 0; // the reader went away
            }
            p += w;
            left -= static_cast<std::size_t>(w);
        }
    }
}
