// The application object: owns the toolkit, the main window and the message loop, and
// reports errors that escape a handler.
#pragma once

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

class QApplication;
class QObject;

namespace ui {

class TForm;

class TApplication {
public:
    TApplication();
    ~TApplication();

    // Starts the toolkit (unless a test already did), after the checks of Startup.h: scales
    // the program cannot honour are refused, a session bus that does not answer is left out,
    // and without a display the program ends with one line. The program takes no command line.
    void Initialize();

    // Creates a window of class T into `ref`, stores it before its creation event runs, and
    // makes the first window created the main window.
    template <class T> void CreateForm(T*& ref) {
        ref = new T();
        if (mainForm_ == nullptr) {
            mainForm_ = ref;
        }
        ref->DoCreate();
    }

    // Shows the main window and dispatches messages until Terminate; then destroys the
    // main window and shuts the toolkit down.
    void Run();
    // Ends the message loop once the messages already queued have been dispatched.
    void Terminate();
    bool Terminated() const { return terminated_; }

    TForm* MainForm() const { return mainForm_; }

    // Whether the main window stays as it is until the process ends, neither hidden when it is
    // closed nor destroyed after the loop: on Qt's Wayland platform (6.4), where hiding or
    // destroying a window can race with the toolkit's own thread that handles the compositor's
    // frame callbacks, which then destroys the same callback twice and aborts the program.
    // The end of the process takes the window away as well. The toolkit is then left to the
    // process's end too (see Run).
    static bool WindowLeftToTheEnd();

    // The connection to the display is gone (the toolkit says so in a message, on whichever
    // of its threads found it): writes one line on standard error, runs the main window's
    // close handler on the GUI thread, which stops capture, and ends the process with
    // kDisplayLostStatus. Any thread; does not return.
    [[noreturn]] void DisplayLost();
    static constexpr int kDisplayLostStatus = 1;
    // The main window's native window was destroyed by another program (WindowWatch): as
    // DisplayLost, with its own line. GUI thread; does not return.
    [[noreturn]] void WindowDestroyed();
    // How long a thread other than the GUI thread waits for it to run the close handler.
    static constexpr std::chrono::milliseconds kDisplayLossStopWait{500};

    // For tests only, which own their windows: makes `form` the main window (nullptr: none, and
    // the next window created becomes it) without creating or destroying one. Returns the one it
    // replaces.
    TForm* SetMainFormForTesting(TForm* form) { return std::exchange(mainForm_, form); }

    // The standard error report for an error that escaped a handler: the message on standard
    // error and in a message box; the program goes on.
    void HandleException(const std::exception& error);
    void HandleException();
    void ShowException(const QString& message);

    // For tests only: `report` receives the message instead of the message box; the line on
    // standard error stays. An empty function is the message box. Returns the one it replaces.
    using TExceptionReport = std::function<void(const QString& message)>;
    TExceptionReport SetExceptionReportForTesting(TExceptionReport report) {
        return std::exchange(exceptionReport_, std::move(report));
    }

private:
    // Writes `line` once, stops capture as a close does and ends with kDisplayLostStatus.
    [[noreturn]] void EndWithoutWindow(const QString& line);
    // The main window's close handler once, on the GUI thread, after a display loss.
    void StopForDisplayLoss();

    std::unique_ptr<QApplication> app_;
    std::unique_ptr<QObject> windowWatch_;
    TForm* mainForm_ = nullptr;
    bool terminated_ = false;
    // True while Run is inside the toolkit's message loop.
    bool running_ = false;
    std::atomic<bool> displayLost_ = false;
    bool stopping_ = false; // GUI thread
    std::mutex stopMutex_;
    std::condition_variable stopDone_;
    bool stopped_ = false; // under stopMutex_
    TExceptionReport exceptionReport_;
};

extern TApplication* Application;

// The name of the program's desktop entry, without .desktop (packaging/), and the themed icon
// that it names.
inline constexpr const char* kDesktopFileName = "org.kelvara.Kelvara";
inline constexpr const char* kIconName = "microphone-sensitivity-high";

} // namespace ui
