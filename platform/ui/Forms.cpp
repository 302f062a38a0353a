#include "platform/ui/Forms.h"

#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPalette>

#include <exception>

namespace ui {

namespace {

// Runs one of the window's handlers. An error that escapes it gets the application's standard
// report and goes no further: the program goes on with the next message.
template <class Handler> void Guarded(Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        Application->HandleException(e);
    } catch (...) {
        Application->HandleException();
    }
}

} // namespace

TForm::TForm() : QWidget(nullptr) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    SetColor(clBtnFace);
}

void TForm::BindMessage(UINT msg, TMessageHandler handler) {
    handlers_[msg] = std::move(handler);
}

void TForm::SetPosition(int left, int top) {
    move(left, top);
}

void TForm::SetClientSize(int width, int height) {
    Resize(width, height);
}

void TForm::Resize(int width, int height) {
    if (borderStyle_ == TBorderStyle::bsSingle) {
        setFixedSize(width, height);
    } else {
        resize(width, height);
    }
    // A hidden window gets its resize event only when it is shown; its controls take their
    // aligned sizes now.
    AlignControls(this);
}

int TForm::FrameWidth() const {
    // Known only once a window manager has framed the window; 0 until then and without one.
    return frameGeometry().width() - geometry().width();
}

void TForm::SetWidth(int outerWidth) {
    outerWidth_ = outerWidth;
    // Everything else of the design is in logical pixels and scaled by the platform; the outer
    // width is counted in the screen's own pixels, so it is divided back out of the scaling.
    Resize(qRound(outerWidth / devicePixelRatioF()) - FrameWidth(), height());
}

int TForm::Width() const {
    return qRound((width() + FrameWidth()) * devicePixelRatioF());
}

void TForm::SetBorderStyle(TBorderStyle style) {
    borderStyle_ = style;
    if (style == TBorderStyle::bsSingle) {
        // A fixed frame with the system menu and the minimise button, no maximise.
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                       Qt::WindowCloseButtonHint);
    } else {
        setWindowFlags(Qt::Window);
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    Resize(width(), height());
}

void TForm::SetColor(TColor color) {
    color_ = color;
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToQColor(color));
    setPalette(pal);
    setAutoFillBackground(true);
}

void TForm::Update() {
    // Qt collects invalidated areas and posts one update request to the top-level widget;
    // delivering it now paints exactly the invalid area, as the loop would do later.
    QCoreApplication::sendPostedEvents(this, QEvent::UpdateRequest);
}

void TForm::DoCreate() {
    if (!OnCreate) {
        return;
    }
    Guarded([this] { OnCreate(this); });
}

bool TForm::event(QEvent* event) {
    if (event->type() == TMessageEvent::EventType()) {
        auto& message = static_cast<TMessageEvent*>(event)->Message;
        const auto it = handlers_.find(message.Msg);
        if (it != handlers_.end()) {
            Guarded([&] { it->second(message); });
        }
        return true;
    }
    if (event->type() == QEvent::Show && outerWidth_ >= 0 && Width() != outerWidth_) {
        // A window manager framed the window: keep the outer width that was set.
        SetWidth(outerWidth_);
    }
    return QWidget::event(event);
}

void TForm::closeEvent(QCloseEvent* event) {
    TCloseAction action = TCloseAction::caHide;
    if (OnClose) {
        Guarded([&] { OnClose(this, action); });
    }
    if (action == TCloseAction::caNone) {
        event->ignore();
        return;
    }
    event->accept();
    if (Application->MainForm() == this) {
        Application->Terminate();
    }
}

void TForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    AlignControls(this);
}

} // namespace ui
