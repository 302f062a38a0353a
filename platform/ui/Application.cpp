#include "platform/ui/Application.h"

#include "platform/messages/Diagnostic.h"
#include "platform/ui/Forms.h"
#include "platform/ui/Startup.h"
#include "platform/ui/WaylandBuffers.h"
#include "platform/ui/WindowWatch.h"
#include "platform/ui/X11Frame.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace ui {

namespace {
TApplication theApplication;
// The toolkit keeps a reference to its argument count and vector for its whole life.
int argCount = 1;
char programName[] = "kelvara";
char* argVector[] = {programName, nullptr};
// The toolkit object and the main window, when they are not destroyed before the process
// ends (see Run).
QApplication* toolkitLeftToTheEnd = nullptr;
TForm* windowLeftToTheEnd = nullptr;

// Where the toolkit's messages went before ours took them.
QtMessageHandler toolkitMessages = nullptr;
bool toolkitMessagesTaken = false;

// The words with which Qt's X11 and Wayland platforms say that the connection to the display
// is gone (the server or the compositor ended, the session was closed), right before they end
// the process themselves.
bool IsDisplayLost(const QString& message) {
    return message.startsWith(QLatin1String("The X11 connection broke")) ||
           message.startsWith(QLatin1String("The Wayland connection broke")) ||
           message.startsWith(QLatin1String("The Wayland connection experienced a fatal error"));
}

void ToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && IsDisplayLost(message)) {
        Application->DisplayLost();
        return;
    }
    if (type == QtWarningMsg && X11ConnectionFailed()) {
        // The X server has gone and the toolkit has yet to tell of it: what it warns of until
        // then (a request that no longer fits, a property it cannot set) is of that loss, for
        // which the program writes its one line.
        return;
    }
    if (toolkitMessages != nullptr) {
        toolkitMessages(type, context, message);
    }
}
} // namespace

TApplication* Application = &theApplication;
namespace {

// The window's icon in the title bar and the task bar: the desktop entry's, from the icon
// theme. On X11 it goes to the window as _NET_WM_ICON; Wayland compositors take the desktop
// entry's through the app id. Looking it up reads the themes' indexes and decodes each size,
// milliseconds that would hold back the window's first frame: the icon follows that frame (a
// window manager takes it in whenever it comes), or a moment later when no frame is painted.
class IconAfterFirstFrame : public QObject {
public:
    explicit IconAfterFirstFrame(QWidget* window) : QObject(window), window_(window) {
        window->installEventFilter(this);
        QTimer::singleShot(kLatest, this, &IconAfterFirstFrame::Set);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Paint) {
            // The painting is put on the screen once every control has painted.
            QTimer::singleShot(0, this, &IconAfterFirstFrame::Set);
            window_->removeEventFilter(this);
        }
        return false;
    }

private:
    static constexpr int kLatest = 1000; // ms
    void Set() {
        if (done_) {
            return;
        }
        done_ = true;
        if (window_) {
            window_->removeEventFilter(this);
        }
        const QIcon icon = QIcon::fromTheme(QLatin1String(kIconName));
        // With the display gone the icon would go nowhere (the toolkit would only warn of it).
        if (X11ConnectionFailed()) {
            return;
        }
        QApplication::setWindowIcon(icon);
    }

    QPointer<QWidget> window_;
    bool done_ = false;
};

} // namespace

TApplication::TApplication() = default;

TApplication::~TApplication() {
    if (running_) {
        // The process is ending from inside the message loop: the toolkit called exit() (it
        // does so when the display is gone). Destroying the toolkit now, under its own running
        // loop and after the display's connection died, would crash; the end of the process
        // releases what it holds.
        toolkitLeftToTheEnd = app_.release();
    }
}

void TApplication::Initialize() {
    if (QApplication::instance() == nullptr) {
        // The icon theme to look in when the desktop's own has no icon of the name: Debian's
        // default theme, which draws the desktop entry's icon. Outside a desktop (a bare X
        // server, a window manager alone) Qt's theme is hicolor, which has none of it. It has
        // to be named before the toolkit starts.
        QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        RefuseUnusableScales();
        AvoidSilentSessionBus();
        const auto start = [] { return std::make_unique<QApplication>(argCount, argVector); };
        app_ = StartToolkit(start);
        if (const auto refused = UnusableScreenScale()) {
            // Started afresh at 100 %, before any window exists.
            app_.reset();
            TurnScalingOff(*refused);
            app_ = StartToolkit(start);
        }
    }
    // The faces of the window's design are Windows faces that Linux systems do not have. Where
    // none of the name is installed, the toolkit would take whatever face fontconfig lists
    // first (on a system with only the Liberation fonts that is Liberation Mono); these are
    // the faces the program is drawn with instead, both of them dependencies of the package:
    // DejaVu Sans for MS Sans Serif (what fontconfig itself picks where it is installed) and
    // the metric-compatible Liberation Sans for Arial.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    QFont::insertSubstitutions(QStringLiteral("Arial"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    // Lets Wayland compositors match the window to the installed desktop entry (its name is
    // the window's app id), so that docks and task bars group the two.
    QGuiApplication::setDesktopFileName(QLatin1String(kDesktopFileName));
    if (!toolkitMessagesTaken) {
        toolkitMessagesTaken = true;
        toolkitMessages = qInstallMessageHandler(&ToolkitMessage);
    }
    PreferSharedMemoryBuffers();
}

void TApplication::Run() {
    if (mainForm_ != nullptr) {
        mainForm_->show();
        // Shown, the window exists on the display; another program can take it away.
        windowWatch_ = WatchForDestruction(mainForm_, [this] { WindowDestroyed(); });
        new IconAfterFirstFrame(mainForm_);
    }
    if (!terminated_) {
        running_ = true;
        QApplication::exec();
        running_ = false;
    }
    // The program halts: the main window and its controls go first (no longer the main window
    // while they are destroyed, so that a display lost meanwhile finds none to close), then the
    // toolkit, while the process's static objects still exist.
    windowWatch_.reset();
    if (WindowLeftToTheEnd()) {
        windowLeftToTheEnd = std::exchange(mainForm_, nullptr);
        if (app_) {
            // Qt's Wayland platform (6.4) can also hang in its teardown for good: the
            // display's destructor waits for its event thread, which may be inside
            // wl_display_read_events waiting for another reader of the connection that never
            // comes (seen now and then when the window closes right after the compositor
            // configured it). All that teardown would do now is close the connection to the
            // compositor, which the end of the process does as well; so the toolkit is left to
            // the process's end too.
            toolkitLeftToTheEnd = app_.release();
        }
        return;
    }
    delete std::exchange(mainForm_, nullptr);
    app_.reset();
}

bool TApplication::WindowLeftToTheEnd() {
    return QGuiApplication::platformName() == QLatin1String("wayland");
}

void TApplication::Terminate() {
    terminated_ = true;
    // Queued behind the messages already posted, so those are still dispatched first. Where
    // the main window is left up to the end, the loop ends without the toolkit's quit, which
    // would first ask every window to close and give up when the main window stays.
    if (WindowLeftToTheEnd()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

void TApplication::DisplayLost() {
    EndWithoutWindow(QStringLiteral("the connection to the display was lost"));
}

void TApplication::WindowDestroyed() {
    EndWithoutWindow(QStringLiteral("the window was destroyed by another program"));
}

void TApplication::EndWithoutWindow(const QString& line) {
    {
        // The first thread to get here writes the line; any other waits until it is written,
        // since the process may end as soon as one of them returns.
        static std::mutex lineWritten;
        const std::lock_guard lock(lineWritten);
        if (!displayLost_.exchange(true)) {
            messages::PrintDiagnostic(line);
        }
    }
    // Capture stops as a close of the window stops it, on the GUI thread. Qt's X11 platform
    // finds the loss there; its Wayland platform can find it on its event thread, which must
    // not touch the window: that thread asks the GUI thread and waits for it a little. A GUI
    // thread that does not come (it is blocked in the toolkit, or finds the loss itself at the
    // same moment and stops capture there) leaves the rest to the end of the process, which
    // closes the sound server's connection and frees the buffer.
    QCoreApplication* toolkit = QCoreApplication::instance();
    if (toolkit == nullptr) {
        // The toolkit is being taken down after the window closed: nothing is left to stop.
    } else if (QThread::currentThread() == toolkit->thread()) {
        StopForDisplayLoss();
    } else {
        QMetaObject::invokeMethod(
            toolkit, [this] { StopForDisplayLoss(); }, Qt::QueuedConnection);
        std::unique_lock lock(stopMutex_);
        stopDone_.wait_for(lock, kDisplayLossStopWait, [this] { return stopped_; });
    }
    // The toolkit would end the process now, with exit() on X11 (whose exit handlers would
    // destroy the toolkit from inside its own loop and crash) and _exit(1) or _exit(-1) on
    // Wayland. Ending it here gives one status everywhere and runs nothing more under the dead
    // connection.
    std::fflush(stderr);
    std::_Exit(kDisplayLostStatus);
}

void TApplication::StopForDisplayLoss() {
    if (!stopping_) {
        stopping_ = true;
        if (mainForm_ != nullptr && mainForm_->OnClose) {
            TCloseAction action = TCloseAction::caHide;
            try {
                mainForm_->OnClose(mainForm_, action);
            } catch (...) {
                // Nothing more can be reported: the process ends right after this.
            }
        }
    }
    const std::lock_guard lock(stopMutex_);
    stopped_ = true;
    stopDone_.notify_all();
}

void TApplication::HandleException(const std::exception& error) {
    ShowException(QString::fromLocal8Bit(error.what()));
}

void TApplication::HandleException() {
    ShowException(QStringLiteral("Unknown error"));
}

void TApplication::ShowException(const QString& message) {
    messages::PrintDiagnostic(message);
    if (exceptionReport_) {
        exceptionReport_(message);
        return;
    }
    QMessageBox::critical(mainForm_, QStringLiteral("Kelvara"), message);
}

} // namespace ui
