#include "platform/ui/Forms.h"

#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"
#include "platform/ui/WindowFrame.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QPalette>
#include <QTimer>
#include <QWindow>

#include <chrono>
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

TForm::TForm() : QWidget(nullptr), frameSettled_(new QTimer(this)) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    frameSettled_->setSingleShot(true);
    frameSettled_->setInterval(250);
    connect(frameSettled_, &QTimer::timeout, this, &TForm::KeepOuterWidth);
    SetColor(clBtnFace);
}

void TForm::BindMessage(UINT msg, TMessageHandler handler) {
    handlers_[msg] = std::move(handler);
}

void TForm::SetPosition(int left, int top) {
    position_ = QPoint(left, top);
    move(*position_);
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

void TForm::SetWidth(int outerWidth) {
    outerWidth_ = outerWidth;
    outerClientWidth_ = -1;
    KeepOuterWidth();
}

int TForm::Width() const {
    return qRound(width() * devicePixelRatioF()) + FrameWidthInScreenPixels(this).value_or(0);
}

void TForm::KeepOuterWidth() {
    frameCheckPending_ = false;
    if (outerWidth_ < 0) {
        return;
    }
    // Everything else of the design is in logical pixels and scaled by the platform; the outer
    // width is counted in the screen's own pixels, so it is divided back out of the scaling.
    const auto frame = FrameWidthInScreenPixels(this);
    if (!frame) {
        // Not known yet (a compositor that has not placed the window): asked again soon, for a
        // few seconds at most.
        if (frameRetries_ > 0) {
            --frameRetries_;
            QTimer::singleShot(50, this, &TForm::KeepOuterWidth);
        }
        return;
    }
    const int client = qRound((outerWidth_ - *frame) / devicePixelRatioF());
    // Once per frame: a window manager that does not grant the size is not asked again and
    // again.
    if (client == outerClientWidth_) {
        return;
    }
    outerClientWidth_ = client;
    Resize(client, height());
}

void TForm::CheckFrameLater() {
    if (outerWidth_ < 0 || frameCheckPending_) {
        return;
    }
    frameCheckPending_ = true;
    // Queued: the toolkit takes in the frame's news after the event that brings it.
    QMetaObject::invokeMethod(this, &TForm::KeepOuterWidth, Qt::QueuedConnection);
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
    // The controls on the form that wait for their change to be complete mark it now, so that
    // it joins this painting. Qt collects invalidated areas and posts one update request to the
    // top-level widget; delivering it now paints exactly the invalid area, as the loop would do
    // later.
    for (QObject* control : children()) {
        QCoreApplication::sendPostedEvents(control, DeferredInvalidateEvent());
    }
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
    switch (event->type()) {
    case QEvent::Show:
        if (!shownOnce_ && !event->spontaneous() && outerWidth_ >= 0) {
            // The window exists and is not mapped yet: with the frame known now, the first
            // frame on the screen has the outer width already. A manager answers within
            // milliseconds; one that is stuck or starved delays the window by a second at most,
            // and its frame is then taken in when it comes.
            shownOnce_ = true;
            RequestFrameExtents(this, std::chrono::milliseconds(1000));
            KeepOuterWidth();
            // The position is the frame's. Resizing a window makes the toolkit take its
            // position as the client's, so it is set again as the frame's.
            if (position_ && windowHandle() != nullptr) {
                windowHandle()->setFramePosition(*position_);
            }
        }
        CheckFrameLater();
        break;
    case QEvent::WindowStateChange:
        // A window of fixed size is never maximised, whoever asks: a compositor takes a
        // request from a decoration that offers the button anyway (Qt's own on Wayland).
        if (borderStyle_ == TBorderStyle::bsSingle && (windowState() & Qt::WindowMaximized)) {
            QMetaObject::invokeMethod(
                this, [this] { setWindowState(windowState() & ~Qt::WindowMaximized); },
                Qt::QueuedConnection);
        }
        CheckFrameLater();
        break;
    case QEvent::Move:
    case QEvent::Resize:
        CheckFrameLater();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

bool TForm::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    if (IsFrameEvent(eventType, message)) {
        CheckFrameLater();
        // Once more when things have settled: a window manager that ends gives its windows
        // back to the root a moment before it is gone.
        frameSettled_->start();
    }
    return QWidget::nativeEvent(eventType, message, result);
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
