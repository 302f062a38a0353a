// A top-level window: design properties, creation and close events, dispatch of posted
// messages to handlers by number, alignment of its controls and immediate repaint.
#pragma once

#include "platform/messages/Messages.h"
#include "platform/ui/Colors.h"
#include "platform/ui/WindowFrame.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

namespace ui {

enum class TBorderStyle { bsSizeable, bsSingle };
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

class TForm : public QWidget {
    Q_OBJECT
public:
    TForm();
    ~TForm() override;

    using TNotifyEvent = std::function<void(QObject* sender)>;
    using TCloseEvent = std::function<void(QObject* sender, TCloseAction& action)>;
    using TMessageHandler = std::function<void(messages::TMessage& message)>;

    // Design events: OnCreate runs once at the end of the window's creation, OnClose when
    // the user closes it.
    TNotifyEvent OnCreate;
    TCloseEvent OnClose;

    // Binds a handler to a message number; posted messages without one are ignored.
    void BindMessage(messages::UINT msg, TMessageHandler handler);

    QString Caption() const { return windowTitle(); }
    void SetCaption(const QString& caption) { setWindowTitle(caption); }

    void SetPosition(int left, int top);
    // The client area's size. With a fixed frame the window cannot be resized by the user.
    void SetClientSize(int width, int height);
    int ClientWidth() const { return width(); }
    int ClientHeight() const { return height(); }
    // The outer width, frame included, in screen pixels: on a scaled screen it is not scaled
    // with the rest of the design. Without a frame the outer width is the client width. The
    // client width follows the frame (WindowFrame): on X11 the window manager is asked for its
    // frame before the window is first shown, which waits for the answer without blocking (at
    // most a second), and whenever the frame becomes known or changes later (a manager that
    // frames the window late, changes its decorations, ends or is replaced; on Wayland the
    // toolkit's own decorations, or the border sway draws once it has placed the window) the
    // client area and the fixed size are set again so that the outer width stays what was set.
    // A frame that would leave less than the controls' content is not followed (one line on
    // standard error): the window keeps the width it would have without a frame.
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
    messages::HWND Handle() { return this; }

    // Paints the window's invalid area now instead of when the message loop gets to it,
    // controls' deferred changes among it (DeferredInvalidateEvent).
    void Update();

    // Runs OnCreate; the application calls it once the form is built.
    void DoCreate();

protected:
    bool event(QEvent* event) override;
    // The first time the window is shown, it waits for its frame to be known first (see
    // SetWidth), and it is placed so that the whole frame fits the screen's available area.
    void setVisible(bool visible) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void Resize(int width, int height);
    // Sets the client width that gives the outer width that was set, with the frame known now.
    void KeepOuterWidth();
    // Asks the platform for the frame again; the answer comes later.
    void CheckFrameLater();
    // The frame as last reported, none while it is not known.
    FrameExtents Frame() const;
    // Where the client lies inside the frame, in the design's pixels.
    QPoint FrameOffset() const;
    // The widest of the controls' smallest widths.
    int ContentWidth() const;
    // Moves the window's frame to `wanted`, or as near to it as keeps the frame inside the
    // available area of the screen there (the fixed position when nothing else is wanted).
    void Place(std::optional<QPoint> wanted = std::nullopt);
    // After the window manager let go of a state it imposed (full screen, maximised), or after
    // a size given from outside: the fixed size again, and the frame where it was before,
    // inside the screen.
    void RestoreFixedGeometry();

    std::unordered_map<messages::UINT, TMessageHandler> handlers_;
    TBorderStyle borderStyle_ = TBorderStyle::bsSizeable;
    TColor color_ = clBtnFace;
    bool doubleBuffered_ = false;
    int outerWidth_ = -1;
    std::optional<QPoint> position_;
    // The client width last set for the outer width: set again only when the frame changes it.
    int outerClientWidth_ = -1;
    std::unique_ptr<WindowFrame> frame_;
    bool shownOnce_ = false;
    bool firstMapPending_ = false;
    bool saidNarrow_ = false;
    // Full screen or maximised, which a fixed window only gets from the window manager.
    bool imposed_ = false;
    // The frame's position while the window had its fixed size and no imposed state.
    std::optional<QPoint> normalFramePosition_;
    QPoint settlingPosition_;
    // Runs while the window manager may still put the window back where it was imposed.
    QTimer* restoring_;
    QTimer* normalSettled_;
    // Sizes from outside answered in a row, without the fixed size coming back in between: a
    // window manager that keeps giving its own size is not answered for ever.
    int outsideSizes_ = 0;
    bool saidKept_ = false;
};

} // namespace ui
