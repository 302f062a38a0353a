// The exact tap of the capture tests: every block as the block handler copies it (the 1000
// samples of the buffer, at the moment its notice is dispatched), with the time it came; and
// what a counter signal in those blocks tells (tonegen's "counter": sample n of the stream is
// n modulo 65536), so that a lost, doubled or foreign sample anywhere shows.
#pragma once

#include <QElapsedTimer>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct Tap {
    std::vector<std::vector<int16_t>> blocks;
    std::vector<double> at; // ms since the tap's clock started
    QElapsedTimer clock;

    Tap() { clock.start(); }

    // Called by the handler with the buffer's samples, before it hands the buffer back.
    void Copy(const int16_t* samples, std::size_t count) {
        at.push_back(static_cast<double>(clock.nsecsElapsed()) / 1e6);
        blocks.emplace_back(samples, samples + count);
    }
};

// The counter's step from sample a to sample b (1 when b follows a).
inline int CounterStep(int16_t a, int16_t b) {
    return static_cast<uint16_t>(static_cast<uint16_t>(b) - static_cast<uint16_t>(a));
}

// Whether sample i of `block` is silence: the feeder of the source ran dry (a test's tone
// player on a loaded machine), and the server recorded zeros. The counter itself passes 0 once
// in 65536 samples, never twice in a row.
inline bool Silence(const std::vector<int16_t>& block, std::size_t i) {
    return block[i] == 0 &&
           ((i > 0 && block[i - 1] == 0) || (i + 1 < block.size() && block[i + 1] == 0));
}

// Where in `block` the counter first does not go on by one, into or out of silence aside; -1
// when it goes on all through.
inline long CounterBreak(const std::vector<int16_t>& block) {
    for (std::size_t i = 1; i < block.size(); ++i) {
        if (CounterStep(block[i - 1], block[i]) != 1 && !Silence(block, i - 1) &&
            !Silence(block, i)) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

// The samples missing between one block and the next.
inline int CounterGap(const std::vector<int16_t>& before, const std::vector<int16_t>& after) {
    return CounterStep(before.back(), after.front()) - 1;
}

// What the tap saw of blocks [from, end): their rate and periods, and for a counter the
// blocks that break inside and the samples missing between blocks.
struct TapFigures {
    double blocksPerSecond = 0;
    double meanPeriodMs = 0;
    double longestPeriodMs = 0;
    double period90Ms = 0;        // nine periods in ten are at most this long
    std::size_t broken = 0;       // blocks in which the counter breaks
    std::size_t silentBlocks = 0; // blocks with some silence of the source's feeder
    std::size_t silent = 0;       // joins between blocks with silence at one end
    double meanGapMs = 0;         // samples missing between blocks, as time at 20000 Hz
    double longestGapMs = 0;
    std::string periods; // every period, for the failure message
    std::string breaks;  // where the counter breaks, for the failure message

    TapFigures(const Tap& tap, std::size_t from, bool counter) {
        const std::size_t n = tap.blocks.size() - from;
        const double span = tap.at.back() - tap.at[from];
        blocksPerSecond = static_cast<double>(n - 1) * 1000.0 / span;
        meanPeriodMs = span / static_cast<double>(n - 1);
        double gaps = 0;
        std::vector<double> sorted;
        for (std::size_t i = from + 1; i < tap.blocks.size(); ++i) {
            const double period = tap.at[i] - tap.at[i - 1];
            longestPeriodMs = std::max(longestPeriodMs, period);
            sorted.push_back(period);
            periods += std::to_string(static_cast<int>(period + 0.5));
            periods += ' ';
            const std::vector<int16_t>& a = tap.blocks[i - 1];
            const std::vector<int16_t>& b = tap.blocks[i];
            if (counter && (Silence(a, a.size() - 1) || Silence(b, 0))) {
                ++silent;
            } else if (counter) {
                const double gap = CounterGap(tap.blocks[i - 1], tap.blocks[i]) / 20.0;
                gaps += gap;
                longestGapMs = std::max(longestGapMs, gap);
            }
        }
        std::sort(sorted.begin(), sorted.end());
        period90Ms = sorted[sorted.size() * 9 / 10];
        meanGapMs = gaps / static_cast<double>(n - 1 - silent);
        for (std::size_t i = from; counter && i < tap.blocks.size(); ++i) {
            for (std::size_t k = 0; k < tap.blocks[i].size(); ++k) {
                if (Silence(tap.blocks[i], k)) {
                    ++silentBlocks;
                    break;
                }
            }
            const long at = CounterBreak(tap.blocks[i]);
            if (at < 0) {
                continue;
            }
            ++broken;
            breaks += "block ";
            breaks += std::to_string(i);
            breaks += " at ";
            breaks += std::to_string(at);
            breaks += ":";
            for (long k = std::max(0l, at - 3); k < std::min(1000l, at + 3); ++k) {
                breaks += ' ';
                breaks += std::to_string(tap.blocks[i][static_cast<std::size_t>(k)]);
            }
            breaks += "\n";
        }
    }
};
