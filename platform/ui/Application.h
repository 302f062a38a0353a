// The application object: owns the toolkit, the main window and the message loop, and
// reports errors that escape a handler.
#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <utility>

class QApplication;

namespace ui {

class TForm;

class TApplication {
public:
    TApplication();
    ~TApplication();

    // Starts the toolkit (unless a test already did). The program takes no command line.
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
    std::unique_ptr<QApplication> app_;
    TForm* mainForm_ = nullptr;
    bool terminated_ = false;
    TExceptionReport exceptionReport_;
};

extern TApplication* Application;

} // namespace ui
