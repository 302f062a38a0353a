// The status bar moved between two screens of different scales: the looks it kept on the first
// are drawn anew on the second, as a bar that starts there draws them.
#include "platform/ui/StatusBar.h"

#include "tests/support/StatusBarDesign.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// The offscreen platform with two screens side by side (tests/ui/two_screens.json), the second
// scaled by 2. The toolkit reads both when the test entry makes the application object, so they
// are set before main() runs.
const bool twoScreens = qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" KELVARA_TWO_SCREENS) &&
                        qputenv("QT_SCREEN_SCALE_FACTORS", "One=1;Two=2");

// A window with a status bar of the main window's design, on `screen`.
struct Bar {
    QWidget form;
    ui::TStatusBar* bar;
    explicit Bar(QScreen* screen) {
        form.resize(665, 22);
        bar = ui::AddDesignStatusBar(form);
        form.winId();
        form.windowHandle()->setScreen(screen);
        form.move(screen->geometry().topLeft());
        form.show();
    }
    void Texts(const QString& period) {
        bar->SetPanelText(0, period);
        bar->SetPanelText(1, QStringLiteral("3"));
    }
    QImage Shot() { return form.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

TEST(StatusBarScale, LooksKeptAtOneScaleAreDrawnAnewAtAnother) {
    ASSERT_TRUE(twoScreens);
    const QList<QScreen*> screens = QGuiApplication::screens();
    ASSERT_EQ(screens.size(), 2);

    Bar moved(screens[0]);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&moved.form));
    ASSERT_EQ(moved.bar->devicePixelRatioF(), 1.0);
    moved.Texts(QStringLiteral("Period: 50"));
    moved.Shot();
    moved.Texts(QStringLiteral("Period: 51"));
    moved.Shot();
    moved.form.windowHandle()->setScreen(screens[1]);
    moved.form.move(screens[1]->geometry().topLeft());
    ASSERT_TRUE(QTest::qWaitFor([&] { return moved.bar->devicePixelRatioF() == 2.0; }));
    // The platform keeps the window's size in device pixels across the move; given its size
    // in units again, the bar's panels have the sizes of the looks it kept.
    QTest::qWait(20);
    moved.form.resize(665, 22);
    QTest::qWait(20);
    ASSERT_EQ(moved.form.size(), QSize(665, 22));
    moved.Texts(QStringLiteral("Period: 50"));

    Bar fresh(screens[1]);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh.form));
    ASSERT_EQ(fresh.bar->devicePixelRatioF(), 2.0);
    fresh.Texts(QStringLiteral("Period: 50"));

    const QImage a = moved.Shot();
    const QImage b = fresh.Shot();
    ASSERT_EQ(a.size(), QSize(1330, 44));
    EXPECT_EQ(a, b) << "the looks kept at scale 1 are shown at scale 2";
}

} // namespace
