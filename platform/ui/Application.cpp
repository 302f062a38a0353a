#include "platform/ui/Application.h"

#include "platform/ui/Forms.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>

#include <cstdio>

namespace ui {

namespace {
TApplication theApplication;
// The toolkit keeps a reference to its argument count and vector for its whole life.
int argCount = 1;
char programName[] = "kelvara";
char* argVector[] = {programName, nullptr};
} // namespace

TApplication* Application = &theApplication;

TApplication::TApplication() = default;
TApplication::~TApplication() = default;

void TApplication::Initialize() {
    if (QApplication::instance() == nullptr) {
        app_ = std::make_unique<QApplication>(argCount, argVector);
    }
    // Lets Wayland compositors match the window to the installed desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kelvara.Kelvara"));
}

void TApplication::Run() {
    if (mainForm_ != nullptr) {
        mainForm_->show();
    }
    if (!terminated_) {
        QApplication::exec();
    }
    // The program halts: the main window and its controls go first, then the toolkit, while
    // the process's static objects still exist.
    delete mainForm_;
    mainForm_ = nullptr;
    app_.reset();
}

void TApplication::Terminate() {
    terminated_ = true;
    // Queued behind the messages already posted, so those are still dispatched first.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

void TApplication::HandleException(const std::exception& error) {
    ShowException(QString::fromLocal8Bit(error.what()));
}

void TApplication::HandleException() {
    ShowException(QStringLiteral("Unknown error"));
}

void TApplication::ShowException(const QString& message) {
    PrintDiagnostic(message);
    if (exceptionReport_) {
        exceptionReport_(message);
        return;
    }
    QMessageBox::critical(mainForm_, QStringLiteral("Kelvara"), message);
}

void PrintDiagnostic(const QString& text) {
    std::fprintf(stderr, "%s: %s\n", programName, text.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace ui
