// The main window: its design, its handlers and the program's unit-level state.
#pragma once

#include "platform/kernel/Memory.h"
#include "platform/ui/Forms.h"
#include "platform/wavein/WaveIn.h"

#include <cstdint>
#include <span>
#include <vector>

namespace ui {
class TImage;
class TSplitter;
class TStatusBar;
} // namespace ui
namespace chart {
class TChart;
class TFastLineSeries;
} // namespace chart
class TDFT;

class TForm1 : public ui::TForm {
    Q_OBJECT
public:
    TForm1();

    // The controls that the design creates; the window owns them.
    ui::TImage* Image1 = nullptr;
    chart::TChart* ChartSpectr = nullptr;
    ui::TStatusBar* StatusBar1 = nullptr;
    ui::TSplitter* Splitter1 = nullptr;
    chart::TFastLineSeries* Series1 = nullptr;

    void FormCreate(QObject* sender);
    void FormClose(QObject* sender, ui::TCloseAction& action);

    // Starts capture when it is stopped, stops it when it runs.
    void ToggleCapture();
    void InitAnalysis();
    // Draws one block into the waveform image and copies it into the engine's samples.
    void DrawWaveform(std::span<const int16_t> blockCopy);
    // Plots the magnitudes of the engine's bins (block::Bins) on the chart.
    void PlotSpectrum();
    // The handler of the data notice (MM_WIM_DATA).
    void WimData(messages::TMessage& message);

private:
    // The samples of the block drawn last, the image's size then and the bitmap's count of
    // changes after it. A block equal to it, on an image of the same size whose bitmap nothing
    // has changed since, would paint exactly the pixels that the bitmap holds: it paints
    // nothing, and so nothing of the image is repainted.
    std::vector<int16_t> drawn_;
    int32_t drawnWidth_ = -1;
    int32_t drawnHeight_ = -1;
    uint64_t drawnChanges_ = 0;
};

// Unit-level state: all zero when the program loads.
extern TForm1* Form1;
extern TDFT* Dft;
extern double SampleRate;
extern int32_t ThisTick;
extern int32_t LastTick;
extern int32_t StageStart;
extern uint16_t Period;

// Capture state.
extern wavein::HWAVEIN WaveIn;
extern kernel::HGLOBAL BufferMemory;
extern wavein::WAVEHDR WaveHeader;
extern uint8_t WideSamples; // 1: 16-bit samples
extern uint8_t Capturing;   // 1 while capture runs
