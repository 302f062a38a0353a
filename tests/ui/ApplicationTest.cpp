#include "platform/ui/Application.h"
#include "platform/ui/Forms.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <stdexcept>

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
    ui::Application->OnException = [&](const QString& m) { reported = m; };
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
    ui::Application->OnException = nullptr;
}

} // namespace
