// A splitter between a client-aligned control and the bottom-aligned control next to it.
// Dragging it with the left button shows a hatched line where the border will go (inverting
// what lies under it); on release the neighbour takes its new height and the client control
// takes what is left.
#pragma once

#include "platform/ui/Controls.h"

namespace ui {

// The neighbour's height after a drag: `start` plus `grow` pixels, held at most at `maxSize`
// (which leaves the other side `minSize`), and, with automatic snapping, shut to 0 once it
// comes to `minSize` or less (else held at `minSize`).
int SplitterNewSize(int start, int grow, int minSize, int maxSize, bool autoSnap);

class TSplitter : public TControl {
    Q_OBJECT
public:
    explicit TSplitter(QWidget* parent);

    int MinSize = 30;
    bool AutoSnap = true;

    // The control this splitter resizes: the bottom-aligned control that it stands on.
    TControl* Neighbour() const;
    bool Dragging() const { return dragging_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    int NewSizeAt(int globalY) const;
    void ShowLine(int neighbourSize);

    bool dragging_ = false;
    int downY_ = 0;
    int startSize_ = 0;
    int maxSize_ = 0;
    QWidget* line_ = nullptr;
};

} // namespace ui
