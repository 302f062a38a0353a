// The faces the window is drawn with, as the toolkit resolves them on this system: the status
// bar in DejaVu Sans, the chart's labels and title in Liberation Sans, both proportional, as in
// the README's pictures. Run once with the system's fonts and once with only the fonts of the
// package's font dependencies (tests/app/with_fonts_of.sh), as on a fresh system.
#include "platform/chart/Chart.h"
#include "platform/ui/StatusBar.h"
#include "tests/app/MainWindowTest.h"

#include <QFontInfo>

#include <gtest/gtest.h>

#include <string>

namespace {

using FontFaceTest = testform::MainWindowTest;

TEST_F(FontFaceTest, StatusBarAndChartTextUseTheProportionalFaces) {
    const QFontInfo bar(Form1->StatusBar1->font());
    EXPECT_EQ(bar.family().toStdString(), "DejaVu Sans");
    EXPECT_FALSE(bar.fixedPitch()) << bar.family().toStdString();
    EXPECT_EQ(bar.pixelSize(), 11);

    const chart::TChart* c = Form1->ChartSpectr;
    struct Text {
        const char* what;
        chart::TChartFont font;
    };
    const Text texts[] = {
        {"left labels", c->LeftAxis().LabelsFont},
        {"bottom labels", c->BottomAxis().LabelsFont},
        {"top labels", c->TopAxis().LabelsFont},
        {"bottom title", c->BottomAxis().Title.Font},
    };
    for (const Text& t : texts) {
        SCOPED_TRACE(t.what);
        const QFontInfo info(chart::ToQFont(t.font));
        EXPECT_EQ(info.family().toStdString(), "Liberation Sans");
        EXPECT_FALSE(info.fixedPitch()) << info.family().toStdString();
    }
}

} // namespace
