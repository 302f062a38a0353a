// The status bar's panels: a text drawn again from what the bar kept of it looks as it did when
// first drawn, and a change of one panel's text changes that panel's pixels only.
#include "platform/ui/StatusBar.h"
#include "platform/ui/Forms.h"

#include "tests/support/StatusBarDesign.h"

#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// A window with a status bar of the main window's design.
struct Bar {
    ui::TForm form;
    ui::TStatusBar* bar;
    Bar() {
        form.SetClientSize(665, 22);
        bar = ui::AddDesignStatusBar(form);
        form.show();
    }
    QImage Shot() { return form.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

TEST(StatusBar, APanelLooksTheSameDrawnAgainFromWhatWasKept) {
    Bar a;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&a.form));
    a.bar->SetPanelText(0, QStringLiteral("Period: 50"));
    a.bar->SetPanelText(1, QStringLiteral("3"));
    const QImage first = a.Shot();
    a.bar->SetPanelText(0, QStringLiteral("Period: 51"));
    const QImage other = a.Shot();
    a.bar->SetPanelText(0, QStringLiteral("Period: 50"));
    EXPECT_EQ(a.Shot(), first) << "drawn from what was kept";

    // Only panel 0 (x 0 to 97) differs between the two periods, and it does.
    bool differs = false;
    for (int y = 0; y < first.height(); ++y) {
        for (int x = 0; x < first.width(); ++x) {
            if (first.pixel(x, y) != other.pixel(x, y)) {
                ASSERT_LT(x, 98) << x << "," << y;
                differs = true;
            }
        }
    }
    EXPECT_TRUE(differs);

    // A bar that draws the same texts for the first time shows the same pixels.
    Bar b;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&b.form));
    b.bar->SetPanelText(0, QStringLiteral("Period: 50"));
    b.bar->SetPanelText(1, QStringLiteral("3"));
    EXPECT_EQ(b.Shot(), first);
}

// What a kept look was drawn with changes, and the same text comes again: it is drawn anew, as
// a bar that draws it for the first time with those settings does.
TEST(StatusBar, AKeptLookIsDrawnAnewWhenWhatItWasDrawnWithChanges) {
    struct Case {
        const char* what;
        std::function<void(Bar&)> change;
    };
    const std::vector<Case> cases = {
        {"the window's colour", [](Bar& b) { b.form.SetColor(0x00C0FF); }},
        {"the bar's text colour",
         [](Bar& b) {
             QPalette pal = b.bar->palette();
             pal.setColor(QPalette::WindowText, Qt::red);
             b.bar->setPalette(pal);
         }},
        {"the bar's font",
         [](Bar& b) {
             QFont font(QStringLiteral("MS Sans Serif"));
             font.setPixelSize(14);
             b.bar->setFont(font);
         }},
        {"the panels' widths",
         [](Bar& b) {
             b.bar->SetPanelWidths({120, 40, 50, 50});
         }},
        {"the bar's height", [](Bar& b) { b.bar->setGeometry(0, 0, 665, 18); }},
    };
    for (const Case& c : cases) {
        Bar kept;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&kept.form));
        kept.bar->SetPanelText(0, QStringLiteral("Period: 50"));
        kept.bar->SetPanelText(1, QStringLiteral("3"));
        kept.Shot();
        kept.bar->SetPanelText(0, QStringLiteral("Period: 51"));
        kept.Shot();
        c.change(kept);
        kept.bar->SetPanelText(0, QStringLiteral("Period: 50"));
        kept.bar->SetPanelText(1, QStringLiteral("3"));

        Bar fresh;
        c.change(fresh);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh.form));
        fresh.bar->SetPanelText(0, QStringLiteral("Period: 50"));
        fresh.bar->SetPanelText(1, QStringLiteral("3"));
        const QImage a = kept.Shot();
        const QImage b = fresh.Shot();
        EXPECT_EQ(a, b) << c.what;
    }
}

} // namespace
