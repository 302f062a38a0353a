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
}

void TForm1::FormClose(QObject*, ui::TCloseAction&) {}

void TForm1::InitAnalysis() {
    SampleRate = 20000.0;
    Dft->FillTables();
}

// ---- Capture -------------------------------------------------------------------------------

void TForm1::ToggleCapture() {}

// ---- Waveform ------------------------------------------------------------------------------

void TForm1::DrawWaveform(std::span<const int16_t>) {}

// ---- Spectrum ------------------------------------------------------------------------------

void TForm1::PlotSpectrum() {}

// ---- Block handler -------------------------------------------------------------------------

void TForm1::WimData(ui::TMessage&) {}
