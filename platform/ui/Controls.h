// The base of the controls that a form lays out by alignment.
#pragma once

#include <QEvent>
#include <QRect>
#include <QWidget>

class QPainter;

namespace ui {

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

class TControl : public QWidget {
    Q_OBJECT
public:
    explicit TControl(QWidget* parent);

    TAlign Align() const { return align_; }
    void SetAlign(TAlign align);

    // The bounds given by the window design. They also fix the order in which controls of
    // the same alignment are stacked: for bottom-aligned controls, the lowest first.
    void SetDesignBounds(int left, int top, int width, int height);
    QRect DesignBounds() const { return designBounds_; }

    // Changes the control's height (and, for an aligned control, the layout of its parent).
    void SetHeight(int height);

    // True when `painter`, opened on this control in its paint event, paints into the window's
    // backing store, which the screen shows; false when it renders the control elsewhere (a
    // grab). Controls that keep track of what the screen shows go by this.
    bool PaintsOnScreen(const QPainter& painter) const;

private:
    TAlign align_ = TAlign::alNone;
    QRect designBounds_;
};

// The event by which a control defers marking itself for painting until a change of several
// steps is complete: it posts the event to itself and marks what changed when the event
// arrives, with the message loop's next round or with the window's next forced repaint
// (TForm::Update), whichever comes first.
QEvent::Type DeferredInvalidateEvent();

// Lays out the direct TControl children of `parent` by alignment over its client area:
// bottom-aligned controls stacked up from the bottom edge, top-aligned down from the top,
// and a client-aligned control takes what is left.
void AlignControls(QWidget* parent);

} // namespace ui
