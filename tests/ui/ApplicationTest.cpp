#include "platform/ui/Application.h"
#include "platform/ui/Forms.h"
#include "support/ScopedSeam.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

TEST(Form, DispatchesPostedMessagesByNumber) {
    ui::TForm form;
    int seen = 0;
    ui::LPARAM lParam = 0;
    form.BindMessage(0x3C0, [&](ui::TMessage& m) {
        ++seen;
        lParam = m.LParam;
    });
    ASSERT_TRUE(ui::PostMessage(form.Handle(), 0x3C0, 0, 1234));
    ASSERT_TRUE(ui::PostMessage(form.Handle(), 0x3BE, 0, 0)); // no handler: ignored
    EXPECT_EQ(seen, 0) << "posted, not sent";
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(lParam, 1234);
    EXPECT_FALSE(ui::PostMessage(nullptr, 0x3C0, 0, 0));
}

TEST(Form, ErrorInHandlerIsReportedAndTheProgramGoesOn) {
    ui::TForm form;
    QString reported;
    const seam::Scoped report(*ui::Application, &ui::TApplication::SetExceptionReportForTesting,
                              [&](const QString& m) { reported = m; });
    int after = 0;
    form.BindMessage(0x400, [](ui::TMessage&) { throw std::runtime_error("Out of memory"); });
    form.BindMessage(0x401, [&](ui::TMessage&) { ++after; });
    ui::PostMessage(form.Handle(), 0x400, 0, 0);
    ui::PostMessage(form.Handle(), 0x401, 0, 0);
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
        ui::PostMessage(form.Handle(), 0x400, 0, 0);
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
            form.BindMessage(0x400, [&](ui::TMessage&) { fail(); });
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

} // namespace
