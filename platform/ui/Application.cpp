#include "platform/ui/Application.h"

#include "platform/messages/Diagnostic.h"
#include "platform/ui/Forms.h"
#include "platform/ui/WaylandBuffers.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>

namespace ui {

namespace {
TApplication theApplication;
// The toolkit keeps a reference to its argument count and vector for its whole life.
int argCount = 1;
char programName[] = "kelvara";
char* argVector[] = {programName, nullptr};
// The toolkit object, when it is not destroyed before the process ends (see Run).
QApplication* toolkitLeftToTheEnd = nullptr;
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
    PreferSharedMemoryBuffers();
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
    if (app_ && QGuiApplication::platformName() == QLatin1String("wayland")) {
        // Qt's Wayland platform (6.4) can hang in its teardown for good: the display's
        // destructor waits for its event thread, which may be inside wl_display_read_events
        // waiting for another reader of the connection that never comes (seen now and then
        // when the window closes right after the compositor configured it). All that teardown
        // would do now is close the connection to the compositor, which the end of the process
        // does as well; so the toolkit is left to the process's end on this platform.
        toolkitLeftToTheEnd = app_.release();
        return;
    }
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

} // namespace ui
