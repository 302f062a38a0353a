// A top-level window: design properties, creation and close events, dispatch of posted
// messages to handlers by number, alignment of its controls and immediate repaint.
#pragma once

#include "platform/messages/Messages.h"
#include "platform/ui/Colors.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <unordered_map>

namespace ui {

enum class TBorderStyle { bsSizeable, bsSingle };
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

class TForm : public QWidget {
    Q_OBJECT
public:
    TForm();

    using TNotifyEvent = std::function<void(QObject* sender)>;
    using TCloseEvent = std::function<void(QObject* sender, TCloseAction& action)>;
    using TMessageHandler = std::function<void(TMessage& message)>;

    // Design events: OnCreate runs once at the end of the window's creation, OnClose when
    // the user closes it.
    TNotifyEvent OnCreate;
    TCloseEvent OnClose;

    // Binds a handler to a message number; posted messages without one are ignored.
    void BindMessage(UINT msg, TMessageHandler handler);

    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString& caption) { setWindowTitle(caption); }

    void SetPosition(int left, int top);
    // The client area's size. With a fixed frame the window cannot be resized by the user.
    void SetClientSize(int width, int height);
    int ClientWidth() const { return width(); }
    int ClientHeight() const { return height(); }
    // The outer width, frame included, in screen pixels: on a scaled screen it is not scaled
    // with the rest of the design. Without a frame the outer width is the client width. The
    // client width follows the frame: on X11 the window manager is asked for its frame before
    // the window is first shown, and whenever the frame becomes known or changes later (a
    // manager that frames the window late, changes its decorations, ends or is replaced; on
    // Wayland the toolkit's own decorations, or the border sway draws once it has placed the
    // window) the client area and the fixed size are set again so that the outer width stays
    // what was set.
    void SetWidth(int outerWidth);
    int Width() const;

    void SetBorderStyle(TBorderStyle style);
    TBorderStyle BorderStyle() const { return borderStyle_; }
    void SetColor(TColor color);
    TColor Color() const { return color_; }
    // The window composes its painting off-screen and shows it in one step. Qt always does;
    // the flag is kept for what reads it.
    void SetDoubleBuffered(bool on) { doubleBuffered_ = on; }
    bool DoubleBuffered() const { return doubleBuffered_; }

    // The window as a target for posted messages.
    HWND Handle() { return this; }

    // Paints the window's invalid area now instead of when the message loop gets to it,
    // controls' deferred changes among it (DeferredInvalidateEvent).
    void Update();

    // Runs OnCreate; the application calls it once the form is built.
    void DoCreate();

protected:
    bool event(QEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Resize(int width, int height);
    // Sets the client width that gives the outer width that was set, with the frame known now.
    void KeepOuterWidth();
    // KeepOuterWidth once the events that are being handled are done with.
    void CheckFrameLater();

    std::unordered_map<UINT, TMessageHandler> handlers_;
    TBorderStyle borderStyle_ = TBorderStyle::bsSizeable;
    TColor color_ = clBtnFace;
    bool doubleBuffered_ = false;
    int outerWidth_ = -1;
    std::optional<QPoint> position_;
    // The client width last set for the outer width: set again only when the frame changes it.
    int outerClientWidth_ = -1;
    bool frameCheckPending_ = false;
    int frameRetries_ = 60;
    QTimer* frameSettled_;
    bool shownOnce_ = false;
};

} // namespace ui
