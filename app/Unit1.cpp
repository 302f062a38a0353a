#include "app/Unit1.h"

#include "analysis/Block.h"
#include "analysis/UnitDFT.h"
#include "platform/chart/Chart.h"
#include "platform/kernel/Tick.h"
#include "platform/ui/Image.h"
#include "platform/ui/Splitter.h"
#include "platform/ui/StatusBar.h"

#include <QFont>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

TForm1* Form1 = nullptr;
TDFT* Dft = nullptr;
double SampleRate = 0.0;
int32_t ThisTick = 0;
int32_t LastTick = 0;
int32_t StageStart = 0;
uint16_t Period = 0;
wavein::HWAVEIN WaveIn = nullptr;
kernel::HGLOBAL BufferMemory = nullptr;
wavein::WAVEHDR WaveHeader;
uint8_t WideSamples = 0;
uint8_t Capturing = 0;

namespace {

// The design's fonts: a negative height is the character height in pixels.
QFont DesignFont(const char* family, int height) {
    QFont font(QString::fromLatin1(family));
    font.setPixelSize(-height);
    return font;
}

// a / n (n > 0) rounded to the nearest integer, halves to even: what rounding the quotient
// formed in 80-bit extended precision gives. That quotient is off by at most 2^-33 for any
// 32-bit a, far less than the 1/(2n) by which a quotient that is not a half lies from the
// nearest half, so both roundings agree; this one needs no floating point.
int32_t RoundQuotient(int32_t a, int32_t n) {
    int32_t q = a / n;
    const int32_t r = a % n; // takes the sign of a
    const int64_t twice = 2 * static_cast<int64_t>(r < 0 ? -r : r);
    if (twice > n || (twice == n && (q & 1) != 0)) {
        q += a < 0 ? -1 : 1;
    }
    return q;
}

// `f` in whole hertz as "%.0Lf" writes it (halves to even). A whole number below 2^53, as
// every bin's frequency is, is written straight from its integer.
void FrequencyLabel(long double f, char* out, std::size_t size) {
    if (!std::signbit(f) && f < 9007199254740992.0L && f == std::floor(f)) {
        const auto r = std::to_chars(out, out + size - 1, static_cast<int64_t>(f));
        *r.ptr = '\0';
        return;
    }
    std::snprintf(out, size, "%.0Lf", f);
}

// The bins' labels depend on the sample rate alone: they are written once for each rate (the
// rate's bits compared, so that 0 and -0 stay apart).
struct LabelMemo {
    std::optional<uint64_t> madeFor;
    std::array<std::string, block::Bins> labels;
};
LabelMemo binLabels;

const std::array<std::string, block::Bins>& BinLabels(double rate) {
    std::optional<uint64_t>& madeFor = binLabels.madeFor;
    std::array<std::string, block::Bins>& labels = binLabels.labels;
    const auto bits = std::bit_cast<uint64_t>(rate);
    if (madeFor != bits) {
        for (int k = 0; k < block::Bins; ++k) {
            // Whole cycles per block times blocks per second.
            const long double f =
                static_cast<long double>(k) * rate / static_cast<long double>(block::Samples);
            char label[32];
            FrequencyLabel(f, label, sizeof label);
            labels[static_cast<size_t>(k)] = label;
        }
        madeFor = bits;
    }
    return labels;
}

} // namespace

TForm1::TForm1() {
    // The window design.
    SetPosition(282, 148);
    SetBorderStyle(ui::TBorderStyle::bsSingle);
    SetClientSize(665, 517);
    SetColor(ui::clBtnFace);
    setFont(DesignFont("MS Sans Serif", -11));

    Image1 = new ui::TImage(this);
    Image1->setObjectName("Image1");
    Image1->SetDesignBounds(0, 0, 665, 244);
    Image1->SetAlign(ui::TAlign::alClient);

    Splitter1 = new ui::TSplitter(this);
    Splitter1->setObjectName("Splitter1");
    Splitter1->SetDesignBounds(0, 244, 665, 4);
    Splitter1->MinSize = 80;
    Splitter1->SetAlign(ui::TAlign::alBottom);

    ChartSpectr = new chart::TChart(this);
    ChartSpectr->setObjectName("ChartSpectr");
    ChartSpectr->SetDesignBounds(0, 248, 665, 247);
    ChartSpectr->SetAlign(ui::TAlign::alBottom);
    {
        // Flat, without bevel, title or legend (this chart draws none of them). The panel's
        // own colour shows only without the gradient; the clear back wall is not filled.
        chart::TChart* c = ChartSpectr;
        c->SetColor(0x132B13);
        c->SetGradient({true, ui::clBlack, 2113054, chart::TGradientDirection::gdTopBottom});
        chart::TChartWall wall = c->BackWall();
        wall.BrushStyle = chart::TBrushStyle::bsClear;
        wall.Color = ui::clBlack;
        wall.Pen.Visible = false;
        c->SetBackWall(wall);
        chart::TChartPen frame = c->Frame();
        frame.Visible = false;
        c->SetFrame(frame);
        c->SetMargins({4, 4, 2, 2});
        c->SetClipPoints(true);

        chart::TChartAxis left = c->LeftAxis();
        left.Automatic = false;
        left.AutomaticMaximum = false;
        left.AutomaticMinimum = false;
        left.Minimum = -10.0;
        left.Maximum = 500.0;
        left.Axis.Visible = false;
        left.LabelStyle = chart::TAxisLabelStyle::talValue;
        left.AxisValuesFormat = "##0.##";
        left.LabelsFont = {"Arial", -15, ui::clGreen};
        left.Grid.Color = 2965549;
        left.Grid.Style = chart::TPenStyle::psDashDotDot;
        left.Grid.SmallDots = true;
        left.Ticks.Visible = false;
        left.MinorTicks.Visible = false;
        c->SetLeftAxis(left);

        chart::TChartAxis bottom = c->BottomAxis();
        bottom.Axis.Color = 16384;
        bottom.LabelsAngle = 90;
        bottom.LabelsFont = {"Arial", -15, ui::clGreen};
        bottom.Grid.Color = 3362866;
        bottom.Grid.SmallDots = true;
        bottom.Ticks.Visible = false;
        bottom.MinorTicks.Visible = false;
        bottom.Title.Caption = "Spectr";
        bottom.Title.Font = {"Arial", -11, ui::clWhite};
        c->SetBottomAxis(bottom);

        chart::TChartAxis top = c->TopAxis();
        top.Axis.Visible = false;
        top.Grid.Visible = false;
        top.LabelStyle = chart::TAxisLabelStyle::talValue;
        top.LabelsSeparation = 20;
        top.LabelsFont = {"Arial", -15, ui::clOlive};
        top.MinorTicks.Visible = false;
        c->SetTopAxis(top);
    }

    Series1 = new chart::TFastLineSeries(ChartSpectr);
    Series1->SetHorizAxis(chart::THorizAxis::aBothHorizAxis);
    Series1->SetSeriesColor(ui::clYellow);
    Series1->SetLinePen({ui::clYellow, 1});
    Series1->MarksVisible = false;
    Series1->XValues = {chart::TChartValueOrder::loAscending, 1.0};
    Series1->YValues = {chart::TChartValueOrder::loNone, 1.0};

    StatusBar1 = new ui::TStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->SetDesignBounds(0, 495, 665, 22);
    StatusBar1->SetPanelWidths({100, 50, 50, 50});
    StatusBar1->SizeGrip = false;
    StatusBar1->SetAlign(ui::TAlign::alBottom);

    BindMessage(0x3C0, [this](messages::TMessage& m) { WimData(m); });
    OnCreate = [this](QObject* sender) { FormCreate(sender); };
    OnClose = [this](QObject* sender, ui::TCloseAction& action) { FormClose(sender, action); };
}

void TForm1::FormCreate(QObject*) {
    Form1->SetCaption(QStringLiteral("Kelvara"));
    Form1->SetDoubleBuffered(true);
    Form1->SetWidth(1008);

    // The waveform bitmap: the image control's size now, in screen pixels, black all over.
    ui::TBitmap* bitmap = Image1->Picture()->Bitmap();
    bitmap->SetWidth(Image1->Width());
    bitmap->SetHeight(Image1->Height());
    ui::TCanvas* canvas = bitmap->Canvas();
    canvas->Pen()->Style = ui::TPenStyle::psSolid;
    canvas->Brush()->Style = ui::TBrushStyle::bsSolid;
    canvas->Brush()->Color = ui::clBlack;
    canvas->FillRect(0, 0, Image1->Width(), Image1->Height());

    Dft = new TDFT();
    InitAnalysis();
    ThisTick = 0;
    LastTick = 0;
    StageStart = 0;
    ToggleCapture();
}

void TForm1::FormClose(QObject*, ui::TCloseAction&) {
    // The first close stops capture. A window system can deliver more close requests before
    // the loop ends (two WM_DELETE_WINDOW in a row, a second click on the close box while the
    // program is busy); they find capture stopped and leave it so, since toggling it would
    // open the device again at exit. So does a close after a creation that an error ended
    // before capture started.
    if (Capturing != 0) {
        ToggleCapture();
    }
}

void TForm1::InitAnalysis() {
    SampleRate = block::Rate;
    Dft->FillTables();
}

// ---- Capture -------------------------------------------------------------------------------

// Starts capture when it is stopped and stops it when it runs. No result changes what is done:
// when the device cannot be opened, `WaveIn` stays null, every later device call fails with an
// invalid handle, and no notice ever arrives.
void TForm1::ToggleCapture() {
    Capturing ^= 1;
    if (Capturing != 0) {
        WideSamples = 1;
        wavein::WAVEFORMATEX format;
        format.wFormatTag = wavein::WAVE_FORMAT_PCM;
        format.nChannels = 1;
        format.nSamplesPerSec = block::Rate;
        format.wBitsPerSample = static_cast<uint16_t>(8 * WideSamples + 8);
        format.nBlockAlign = static_cast<uint16_t>((format.wBitsPerSample / 8) * format.nChannels);
        format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
        format.cbSize = 0;
        wavein::waveInOpen(&WaveIn, wavein::WAVE_MAPPER, &format,
                           reinterpret_cast<wavein::DWORD_PTR>(Handle()), 0,
                           wavein::CALLBACK_WINDOW);
        const auto length = static_cast<uint16_t>(format.nBlockAlign * block::Samples);
        BufferMemory = kernel::GlobalAlloc(kernel::GMEM_FIXED, length);
        WaveHeader.lpData = static_cast<char*>(kernel::GlobalLock(BufferMemory));
        WaveHeader.dwBufferLength = length;
        WaveHeader.dwFlags = wavein::WHDR_BEGINLOOP;
        wavein::waveInPrepareHeader(WaveIn, &WaveHeader, sizeof(wavein::WAVEHDR));
        wavein::waveInAddBuffer(WaveIn, &WaveHeader, sizeof(wavein::WAVEHDR));
        wavein::waveInStart(WaveIn);
    } else {
        // The reset returns the queued buffer with a data notice that is handled after this
        // point, when the buffer is gone: WimData drops it unread.
        wavein::waveInReset(WaveIn);
        wavein::waveInUnprepareHeader(WaveIn, &WaveHeader, sizeof(wavein::WAVEHDR));
        wavein::waveInClose(WaveIn);
        kernel::GlobalUnlock(BufferMemory);
        kernel::GlobalFree(BufferMemory);
    }
}

// ---- Waveform ------------------------------------------------------------------------------

void TForm1::DrawWaveform(std::span<const int16_t> blockCopy) {
    // Our own copy of the block, at most as long as the engine's samples.
    std::array<int16_t, block::Samples> samples;
    const int32_t n = static_cast<int32_t>(std::min(blockCopy.size(), samples.size()));
    std::copy_n(blockCopy.begin(), n, samples.begin());

    // The previous block reaches the screen first.
    Image1->Repaint();

    ui::TBitmap* bitmap = Image1->Picture()->Bitmap();
    const std::span<const int16_t> drawing(samples.data(), static_cast<size_t>(n));
    if (Image1->Width() == drawnWidth_ && Image1->Height() == drawnHeight_ &&
        bitmap->Changes() == drawnChanges_ && std::ranges::equal(drawing, drawn_)) {
        for (int32_t j = 0; j < n; ++j) {
            Dft->Samples[j] = samples[j];
        }
        return;
    }
    drawn_.assign(drawing.begin(), drawing.end());
    drawnWidth_ = Image1->Width();
    drawnHeight_ = Image1->Height();

    // W and H: the image control's size in screen pixels, read afresh at every use.
    ui::TCanvas* canvas = Image1->Picture()->Bitmap()->Canvas();
    canvas->Pen()->Color = ui::clGreen;
    canvas->Brush()->Color = ui::clBlack;
    // The image's area (not the bitmap's) black with a green frame.
    canvas->Rectangle(0, 0, Image1->Width(), Image1->Height());
    canvas->MoveTo(0, Image1->Height());
    for (int32_t j = 0; j < n; ++j) {
        const int32_t s = samples[j];
        const int32_t x = RoundQuotient(Image1->Width() * j, n);
        // Integer divisions truncate toward zero.
        const int32_t y = (Image1->Height() * s) / 32768 + Image1->Height() / 2;
        canvas->LineTo(x, y);
        Dft->Samples[j] = s;
    }
    drawnChanges_ = bitmap->Changes();
}

// ---- Spectrum ------------------------------------------------------------------------------

void TForm1::PlotSpectrum() {
    chart::TFastLineSeries* series = ChartSpectr->Series(0);
    const std::array<std::string, block::Bins>& labels = BinLabels(SampleRate);
    for (int k = 0; k < block::Bins; ++k) {
        const double c = Dft->CosSum(k);
        const double s = Dft->SinSum(k);
        const long double cl = c;
        const long double sl = s;
        double m = static_cast<double>(sqrtl(cl * cl + sl * sl));
        if (k == 0) {
            m = 0.0; // the constant component is always plotted at 0
        }
        series->AddXY(static_cast<double>(k), m, labels[static_cast<size_t>(k)], chart::clTeeColor);
    }
}

// ---- Block handler -------------------------------------------------------------------------

// One data notice: the device has returned the buffer holding one block. The buffer goes back
// to the device only at the hand-back below, so everything before it lengthens the period and
// the gap between blocks.
void TForm1::WimData(messages::TMessage& message) {
    // A notice that the stop's reset produced, or that was already queued when capture
    // stopped, comes after the buffer was released: it is dropped unread. Capture runs once,
    // from the window's creation to its first close, so a notice that finds it running
    // answers its one buffer.
    if (Capturing == 0) {
        return;
    }
    // The counter's readings, held bit for bit in the signed tick variables.
    const auto tick = [] { return static_cast<int32_t>(kernel::GetTickCount()); };
    const auto stageTime = [&] { return QString::number(kernel::TickSpan(StageStart, tick())); };

    ThisTick = tick();
    Period = static_cast<uint16_t>(kernel::TickSpan(LastTick, ThisTick));
    LastTick = ThisTick;

    auto* header = reinterpret_cast<wavein::WAVEHDR*>(message.LParam);
    if (WideSamples != 0) {
        // The block copy: one block, whatever the header says was recorded.
        const auto copy = std::make_unique<int16_t[]>(block::Samples);
        std::memcpy(copy.get(), header->lpData, block::BufferBytes);

        Series1->Clear();

        StageStart = tick();
        DrawWaveform(std::span<const int16_t>(copy.get(), block::Samples));
        StatusBar1->SetPanelText(1, stageTime());

        StageStart = tick();
        PlotSpectrum();
        StatusBar1->SetPanelText(2, stageTime());

        StatusBar1->SetPanelText(0, QStringLiteral("Period: ") + QString::number(Period));
    }

    // The hand-back: the same buffer goes back to the device, not prepared again, while
    // capture runs. A close handled while the block was in hand has stopped it and released
    // the buffer; then nothing goes back.
    if (Capturing != 0) {
        wavein::waveInAddBuffer(WaveIn, header, sizeof(wavein::WAVEHDR));
    }

    // Paint the invalid area now, the new trace among it.
    Update();
}
