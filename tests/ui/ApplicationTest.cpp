#include "platform/ui/Application.h"
#include "platform/ui/Forms.h"
#include "support/ScopedSeam.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

TEST(Form, DispatchesPostedMessagesByNumber) {
    ui::TForm form;
    int seen = 0;
    messages::LPARAM lParam = 0;
    form.BindMessage(0x3C0, [&](messages::TMessage& m) {
        ++seen;
        lParam = m.LParam;
    });
    ASSERT_TRUE(messages::PostMessage(form.Handle(), 0x3C0, 0, 1234));
    ASSERT_TRUE(messages::PostMessage(form.Handle(), 0x3BE, 0, 0)); // no handler: ignored
    EXPECT_EQ(seen, 0) << "posted, not sent";
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(lParam, 1234);
    EXPECT_FALSE(messages::PostMessage(nullptr, 0x3C0, 0, 0));
}

TEST(Form, ErrorInHandlerIsReportedAndTheProgramGoesOn) {
    ui::TForm form;
    QString reported;
    const seam::Scoped report(*ui::Application, &ui::TApplication::SetExceptionReportForTesting,
                              [&](const QString& m) { reported = m; });
    int after = 0;
    form.BindMessage(0x400, [](messages::TMessage&) { throw std::runtime_error("Out of memory"); });
    form.BindMessage(0x401, [&](messages::TMessage&) { ++after; });
    messages::PostMessage(form.Handle(), 0x400, 0, 0);
    messages::PostMessage(form.Handle(), 0x401, 0, 0);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(reported, "Out of memory");
    EXPECT_EQ(after, 1);

    reported.clear();
    form.OnCreate = [](QObject*) { throw std::runtime_error("create failed"); };
    form.DoCreate();
    EXPECT_EQ(reported, "create failed");
}

// Every handler of a window is guarded alike: an error that escapes it is reported on standard
// error after the program's name and to the report handler, and the window goes on.
TEST(Form, ErrorsEscapingAnyHandlerGetTheStandardReport) {
    QString reported;
    const seam::Scoped report(*ui::Application, &ui::TApplication::SetExceptionReportForTesting,
                              [&](const QString& m) { reported = m; });
    struct Case {
        const char* handler;
        std::function<void(ui::TForm&)> raise;
        const char* message;
    };
    const auto message = [](ui::TForm& form) {
        messages::PostMessage(form.Handle(), 0x400, 0, 0);
        QCoreApplication::sendPostedEvents();
    };
    const Case cases[] = {
        {"message", message, "Out of memory"},
        {"create", [](ui::TForm& form) { form.DoCreate(); }, "create failed"},
        {"close", [](ui::TForm& form) { form.close(); }, "close failed"},
    };
    for (const Case& c : cases) {
        for (const bool standard : {true, false}) {
            SCOPED_TRACE(std::string(c.handler) + (standard ? ", std::exception" : ", other"));
            const auto fail = [&] {
                if (standard) {
                    throw std::runtime_error(c.message);
                }
                throw 42;
            };
            ui::TForm form;
            form.BindMessage(0x400, [&](messages::TMessage&) { fail(); });
            form.OnCreate = [&](QObject*) { fail(); };
            form.OnClose = [&](QObject*, ui::TCloseAction&) { fail(); };
            form.show();
            reported.clear();
            testing::internal::CaptureStderr();
            c.raise(form);
            const std::string err = testing::internal::GetCapturedStderr();
            const std::string text = standard ? c.message : "Unknown error";
            EXPECT_EQ(reported.toStdString(), text);
            EXPECT_EQ(err, "kelvara: " + text + "\n");
        }
    }
}

// When the toolkit says that the display's connection is gone, the program writes its one line
// instead of the toolkit's, runs the main window's close handler on the GUI thread (which stops
// capture) and ends with status 1, whichever thread the toolkit found the loss on; a GUI thread
// that does not answer delays the end by half a second at most. Each case runs in a child
// process of its own (a death test), since the program ends.
TEST(ApplicationDeathTest, LostDisplayEndsWithOneLineAfterTheCloseHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto mainWindow = [](ui::TForm& form) {
        form.OnClose = [](QObject*, ui::TCloseAction&) {
            std::fputs("close handler\n", stderr);
            std::fflush(stderr);
        };
        ui::Application->SetMainFormForTesting(&form);
        // A program that does not end by itself ends here, with another status.
        QTimer::singleShot(5000, [] { std::_Exit(4); });
    };
    // Lines of others (Qt's own notes at start-up) may come first, never the toolkit's line
    // about the connection and nothing after the close handler's.
    const char* const stopped = "^([^T][^\n]*\n)*"
                                "kelvara: the connection to the display was lost\n"
                                "close handler\n$";
    const char* const unanswered = "^([^T][^\n]*\n)*"
                                   "kelvara: the connection to the display was lost\n$";

    // X11: found on the GUI thread, inside the message loop.
    EXPECT_EXIT(
        {
            ui::TForm form;
            mainWindow(form);
            QMetaObject::invokeMethod(
                &form,
                [] { qWarning("The X11 connection broke (error 1). Did the X11 server die?"); },
                Qt::QueuedConnection);
            QCoreApplication::exec();
        },
        testing::ExitedWithCode(1), stopped);
    // Wayland: found on the toolkit's event thread while the GUI thread runs its loop.
    EXPECT_EXIT(
        {
            ui::TForm form;
            mainWindow(form);
            std::thread eventThread(
                [] { qWarning("The Wayland connection broke. Did the Wayland compositor die?"); });
            eventThread.detach();
            QCoreApplication::exec();
        },
        testing::ExitedWithCode(1), stopped);
    // Both at once: one line, one close.
    EXPECT_EXIT(
        {
            ui::TForm form;
            mainWindow(form);
            std::thread eventThread([] {
                qWarning("The Wayland connection experienced a fatal error: Protocol error");
            });
            eventThread.detach();
            qWarning("The Wayland connection broke. Did the Wayland compositor die?");
        },
        testing::ExitedWithCode(1), stopped);
    // A GUI thread that is blocked: the event thread ends the process without the close.
    EXPECT_EXIT(
        {
            ui::TForm form;
            mainWindow(form);
            std::thread eventThread(
                [] { qWarning("The Wayland connection broke. Did the Wayland compositor die?"); });
            eventThread.detach();
            std::this_thread::sleep_for(std::chrono::seconds(3));
            std::fputs("the GUI thread woke up\n", stderr);
            std::exit(3);
        },
        testing::ExitedWithCode(1), unanswered);
}

// Other messages of the toolkit still reach standard error as before.
TEST(Application, OtherToolkitMessagesPassThrough) {
    testing::internal::CaptureStderr();
    qWarning("The X11 server said hello");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("The X11 server said hello"), std::string::npos) << err;
}

} // namespace
