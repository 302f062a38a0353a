#include "platform/ui/Forms.h"

#include "platform/ui/Application.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Placement.h"
#include "platform/ui/Scale.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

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

TForm::TForm() : QWidget(nullptr), restoring_(new QTimer(this)), normalSettled_(new QTimer(this)) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    restoring_->setSingleShot(true);
    restoring_->setInterval(300);
    // A window manager may move the window for a state it imposes before it says so: a place
    // counts as the window's own once it has lasted a moment without such a state.
    normalSettled_->setSingleShot(true);
    normalSettled_->setInterval(250);
    connect(normalSettled_, &QTimer::timeout, this, [this] {
        if (!imposed_) {
            normalFramePosition_ = settlingPosition_;
        }
    });
    SetColor(clBtnFace);
}

TForm::~TForm() = default;

void TForm::BindMessage(messages::UINT msg, TMessageHandler handler) {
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
    return qRound(width() * BoundedRatio(devicePixelRatioF())) + Frame().Width();
}

FrameExtents TForm::Frame() const {
    return frame_ ? frame_->Extents().value_or(FrameExtents{}) : FrameExtents{};
}

int TForm::ContentWidth() const {
    int widest = 0;
    for (const QObject* child : children()) {
        if (const auto* control = qobject_cast<const QWidget*>(child)) {
            widest =
                std::max({widest, control->minimumWidth(), control->minimumSizeHint().width()});
        }
    }
    return widest;
}

void TForm::KeepOuterWidth() {
    // A state the window manager imposes has the size it gives; the fixed size comes back with
    // its end.
    if (outerWidth_ < 0 || imposed_) {
        return;
    }
    // Everything else of the design is in logical pixels and scaled by the platform; the outer
    // width is counted in the screen's own pixels, so it is divided back out of the scaling.
    const double ratio = BoundedRatio(devicePixelRatioF());
    const FrameExtents frame = Frame();
    int client = qRound((outerWidth_ - frame.Width()) / ratio);
    if (frame.Width() > 0 && client < ContentWidth()) {
        DiagnoseOnce(saidNarrow_, QStringLiteral("ignoring a window frame of %1 pixels: it "
                                                 "leaves the window too narrow for its content")
                                      .arg(frame.Width()));
        client = qRound(outerWidth_ / ratio);
    }
    // Once per frame: a window manager that does not grant the size is not asked again and
    // again.
    if (client == outerClientWidth_) {
        return;
    }
    outerClientWidth_ = client;
    Resize(client, height());
}

void TForm::CheckFrameLater() {
    if (frame_) {
        frame_->Refresh();
    }
}

void TForm::Place(std::optional<QPoint> wanted) {
    QWindow* handle = windowHandle();
    if (!wanted) {
        wanted = position_;
    }
    if (!wanted || handle == nullptr) {
        return;
    }
    // The frame's size in the design's pixels: the frame is reported in the screen's.
    const double ratio = BoundedRatio(devicePixelRatioF());
    const FrameExtents frame = Frame();
    const QSize outer(width() + static_cast<int>(std::ceil(frame.Width() / ratio)),
                      height() + static_cast<int>(std::ceil(frame.Height() / ratio)));
    QScreen* screen = QGuiApplication::screenAt(*wanted);
    if (screen == nullptr) {
        screen = handle->screen();
    }
    const QPoint at =
        screen != nullptr ? FitFramePosition(*wanted, outer, screen->availableGeometry()) : *wanted;
    // The client's place inside the frame as it is known here, set as the client's: the
    // toolkit's own idea of the frame may lag behind, and it reads the window manager's claims
    // unchecked. Before the first map it is set also when it is the same: that tells the
    // toolkit that the position is the client's, which it would otherwise move by the frame it
    // reads itself.
    const QPoint client = at + FrameOffset();
    if (!isVisible() || geometry().topLeft() != client) {
        setGeometry(QRect(client, size()));
    }
}

QPoint TForm::FrameOffset() const {
    const double ratio = BoundedRatio(devicePixelRatioF());
    const FrameExtents frame = Frame();
    return {qRound(frame.left / ratio), qRound(frame.top / ratio)};
}

void TForm::RestoreFixedGeometry() {
    if (imposed_ || (windowState() & Qt::WindowMinimized) || !isVisible()) {
        return;
    }
    KeepOuterWidth();
    if (borderStyle_ == TBorderStyle::bsSingle && size() != minimumSize()) {
        // The fixed size stands; a resize asks for it again (setting the same fixed size
        // would not).
        resize(minimumSize());
        AlignControls(this);
    }
    Place(normalFramePosition_ ? normalFramePosition_ : position_);
}

void TForm::setVisible(bool visible) {
    if (!visible) {
        firstMapPending_ = false;
        QWidget::setVisible(false);
        return;
    }
    if (firstMapPending_) {
        return; // shown as soon as the frame is known
    }
    if (shownOnce_ || isVisible()) {
        QWidget::setVisible(true);
        return;
    }
    shownOnce_ = true;
    // The window exists now and is not mapped yet: with the frame known, the first frame on
    // the screen has the outer width already and lies inside the screen. A window manager
    // answers within milliseconds; one that is stuck or starved delays the window by a second
    // at most (the message loop runs meanwhile), and its frame is taken in when it comes.
    create();
    frame_ = CreateWindowFrame(this);
    connect(frame_.get(), &WindowFrame::Changed, this, &TForm::KeepOuterWidth);
    // The frame's place as the new frame has it: a window manager may tell the frame only
    // after it has moved the client into it (KWin under Xwayland), and then the client does
    // not move again.
    connect(frame_.get(), &WindowFrame::Changed, this, [this] {
        if (!imposed_ && !restoring_->isActive() && normalFramePosition_ && isVisible() &&
            !(windowState() & Qt::WindowMinimized) && size() == minimumSize()) {
            settlingPosition_ = geometry().topLeft() - FrameOffset();
            normalSettled_->start();
        }
    });
    firstMapPending_ = true;
    frame_->BeforeFirstMap([this] {
        if (!firstMapPending_) {
            return;
        }
        firstMapPending_ = false;
        KeepOuterWidth();
        Place();
        QWidget::setVisible(true);
    });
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
    if (event->type() == messages::TMessageEvent::EventType()) {
        auto& message = static_cast<messages::TMessageEvent*>(event)->Message;
        const auto it = handlers_.find(message.Msg);
        if (it != handlers_.end()) {
            Guarded([&] { it->second(message); });
        }
        return true;
    }
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
        CheckFrameLater();
        if (!imposed_ && !restoring_->isActive() && isVisible() &&
            !(windowState() & Qt::WindowMinimized) &&
            (borderStyle_ != TBorderStyle::bsSingle || size() == minimumSize())) {
            settlingPosition_ = geometry().topLeft() - FrameOffset();
            if (!normalFramePosition_) {
                normalFramePosition_ = settlingPosition_;
            } else {
                normalSettled_->start();
            }
        }
        if (event->type() == QEvent::Resize && borderStyle_ == TBorderStyle::bsSingle &&
            isVisible() && !imposed_ && !(windowState() & Qt::WindowMinimized)) {
            if (size() == minimumSize()) {
                outsideSizes_ = 0;
            } else if (outsideSizes_ < 3) {
                // A size given from outside (another program's resize request, a script of the
                // window manager) that the window manager let through: the fixed size and the
                // place come back, as after a state it imposes.
                ++outsideSizes_;
                restoring_->start();
            } else {
                DiagnoseOnce(saidKept_, QStringLiteral("the window manager keeps the window at "
                                                       "%1x%2 instead of its fixed size")
                                            .arg(width())
                                            .arg(height()));
            }
        }
        if (restoring_->isActive()) {
            // The window manager may move the window back after it let go of it.
            QMetaObject::invokeMethod(this, &TForm::RestoreFixedGeometry, Qt::QueuedConnection);
        }
        break;
    case QEvent::WindowStateChange: {
        CheckFrameLater();
        // A window of fixed size is never maximised, whoever asks: a compositor takes the
        // request of a decoration that offers the button anyway (Qt's own on Wayland, under
        // mutter). Leaving the state restores the fixed size and place, as below.
        if (borderStyle_ == TBorderStyle::bsSingle && (windowState() & Qt::WindowMaximized)) {
            QMetaObject::invokeMethod(
                this, [this] { setWindowState(windowState() & ~Qt::WindowMaximized); },
                Qt::QueuedConnection);
        }
        const bool before = imposed_;
        imposed_ = (windowState() & (Qt::WindowFullScreen | Qt::WindowMaximized)) != 0;
        if (imposed_) {
            normalSettled_->stop();
        }
        if (before && !imposed_) {
            restoring_->start();
            QMetaObject::invokeMethod(this, &TForm::RestoreFixedGeometry, Qt::QueuedConnection);
        }
        break;
    }
    default:
        break;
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
    if (Application->MainForm() == this) {
        Application->Terminate();
        if (TApplication::WindowLeftToTheEnd()) {
            event->ignore(); // not hidden: the loop ends, then the process (see there)
            return;
        }
    }
    event->accept();
}

void TForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    AlignControls(this);
}

} // namespace ui
