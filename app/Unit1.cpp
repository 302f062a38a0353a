#include "Unit1.h"

#include "Chart.h"
#include "Image.h"
#include "Splitter.h"
#include "StatusBar.h"
#include "UnitDFT.h"

#include <QFont>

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

    StatusBar1 = new ui::TStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->SetDesignBounds(0, 495, 665, 22);
    StatusBar1->SetPanelWidths({100, 50, 50, 50});
    StatusBar1->SizeGrip = false;
    StatusBar1->SetAlign(ui::TAlign::alBottom);

    BindMessage(0x3C0, [this](ui::TMessage& m) { WimData(m); });
    OnCreate = [this](QObject* sender) { FormCreate(sender); };
    OnClose = [this](QObject* sender, ui::TCloseAction& action) { FormClose(sender, action); };
}

void TForm1::FormCreate(QObject*) {
    Form1->SetCaption(QStringLiteral("Kelvara"));
    Form1->SetDoubleBuffered(true);
    Form1->SetWidth(1008);
    Dft = new TDFT();
    InitAnalysis();
    ThisTick = 0;
    LastTick = 0;
    StageStart = 0;
    ToggleCapture();
}

void TForm1::FormClose(QObject*, ui::TCloseAction&) {
    ToggleCapture();
}

void TForm1::InitAnalysis() {
    SampleRate = 20000.0;
    Dft->FillTables();
}

// ---- Capture -------------------------------------------------------------------------------

// Starts capture when it is stopped and stops it when it runs. No result is examined: when the
// device cannot be opened, `WaveIn` stays null, every later device call fails with an invalid
// handle, and no notice ever arrives.
void TForm1::ToggleCapture() {
    Capturing ^= 1;
    if (Capturing != 0) {
        WideSamples = 1;
        wavein::WAVEFORMATEX format;
        format.wFormatTag = wavein::WAVE_FORMAT_PCM;
        format.nChannels = 1;
        format.nSamplesPerSec = 20000;
        format.wBitsPerSample = static_cast<uint16_t>(8 * WideSamples + 8);
        format.nBlockAlign = static_cast<uint16_t>((format.wBitsPerSample / 8) * format.nChannels);
        format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
        format.cbSize = 0;
        wavein::waveInOpen(&WaveIn, wavein::WAVE_MAPPER, &format,
                           reinterpret_cast<wavein::DWORD_PTR>(Handle()), 0,
                           wavein::CALLBACK_WINDOW);
        const auto length = static_cast<uint16_t>(format.nBlockAlign * 1000);
        BufferMemory = kernel::GlobalAlloc(kernel::GMEM_FIXED, length);
        WaveHeader.lpData = static_cast<char*>(kernel::GlobalLock(BufferMemory));
        WaveHeader.dwBufferLength = length;
        WaveHeader.dwFlags = wavein::WHDR_BEGINLOOP;
        wavein::waveInPrepareHeader(WaveIn, &WaveHeader, sizeof(wavein::WAVEHDR));
        wavein::waveInAddBuffer(WaveIn, &WaveHeader, sizeof(wavein::WAVEHDR));
        wavein::waveInStart(WaveIn);
    } else {
        // The reset returns the queued buffer with a data notice that is handled after this
        // point, when the buffer is gone: WimData drops notices while Capturing is 0.
        wavein::waveInReset(WaveIn);
        wavein::waveInUnprepareHeader(WaveIn, &WaveHeader, sizeof(wavein::WAVEHDR));
        wavein::waveInClose(WaveIn);
        kernel::GlobalUnlock(BufferMemory);
        kernel::GlobalFree(BufferMemory);
    }
}

// ---- Waveform ------------------------------------------------------------------------------

void TForm1::DrawWaveform(std::span<const int16_t>) {}

// ---- Spectrum ------------------------------------------------------------------------------

void TForm1::PlotSpectrum() {}

// ---- Block handler -------------------------------------------------------------------------

void TForm1::WimData(ui::TMessage&) {}
