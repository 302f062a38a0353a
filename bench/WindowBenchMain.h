// The entry of a benchmark program that runs the real main window on Qt's offscreen platform.
#pragma once

#include "platform/ui/Application.h"

#include <QApplication>
#include <QString>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

// Blocks cycled through, so that every iteration is a new block.
constexpr int BlockCount = 16;

// A 1000 Hz tone of amplitude 8000 plus a little noise: what the live script plays.
inline std::vector<std::vector<int16_t>> ToneBlocks() {
    std::vector<std::vector<int16_t>> blocks(BlockCount, std::vector<int16_t>(1000));
    uint32_t seed = 5;
    int phase = 0;
    for (auto& b : blocks) {
        for (auto& sample : b) {
            seed = seed * 1664525u + 1013904223u;
            const int noise = static_cast<int>(seed >> 16) % 401 - 200;
            sample = static_cast<int16_t>(
                std::lround(8000 * std::sin(2 * M_PI * 1000.0 * phase / 20000.0)) + noise);
            ++phase;
        }
    }
    return blocks;
}

// Runs the benchmarks given on the command line with `reporter`, the toolkit started on the
// offscreen platform (unless QT_QPA_PLATFORM says otherwise) and living in this call, so that it
// ends before the program's static objects do; `cleanUp` runs while it still lives.
inline int RunWindowBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter,
                               const std::function<void()>& cleanUp) {
    // The offscreen platform cannot pass size hints to a window manager; it says so at every
    // show of the fixed-size window.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (!text.contains(QLatin1String("propagateSizeHints"))) {
            std::fprintf(stderr, "%s%s\n",
                         type == QtDebugMsg ? "" : "Qt: ", text.toLocal8Bit().constData());
        }
    });
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    ui::Application->Initialize();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    cleanUp();
    return 0;
}
