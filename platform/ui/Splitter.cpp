#include "platform/ui/Splitter.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace ui {

int SplitterNewSize(int start, int grow, int minSize, int maxSize, bool autoSnap) {
    int size = std::min(start + grow, maxSize);
    if (size <= minSize) {
        size = autoSnap ? 0 : minSize;
    }
    return std::max(size, 0);
}

namespace {

// The line that shows where the border will go while the splitter is dragged: a hatch that
// inverts every other pixel of whatever lies under it (the controls below are painted first:
// the line has no background of its own), as drag lines are drawn, so that it shows over any
// content: black, the chart's gradient, the window's face colour.
class HatchLine : public QWidget {
public:
    explicit HatchLine(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // White in difference mode turns each colour channel c into 255 - c.
        p.setCompositionMode(QPainter::CompositionMode_Difference);
        p.fillRect(rect(), QBrush(Qt::white, Qt::Dense4Pattern));
    }
};

} // namespace

TSplitter::TSplitter(QWidget* parent) : TControl(parent) {
    setCursor(Qt::SplitVCursor);
}

TControl* TSplitter::Neighbour() const {
    if (parentWidget() == nullptr) {
        return nullptr;
    }
    const int bottom = geometry().bottom() + 1;
    for (TControl* c : parentWidget()->findChildren<TControl*>(Qt::FindDirectChildrenOnly)) {
        if (c != this && c->Align() == TAlign::alBottom && c->geometry().top() == bottom) {
            return c;
        }
    }
    return nullptr;
}

void TSplitter::paintEvent(QPaintEvent*) {
    // Drawn in the parent's background colour: the parent already filled it.
}

int TSplitter::NewSizeAt(int globalY) const {
    return SplitterNewSize(startSize_, downY_ - globalY, MinSize, maxSize_, AutoSnap);
}

void TSplitter::ShowLine(int neighbourSize) {
    if (line_ == nullptr) {
        line_ = new HatchLine(parentWidget());
    }
    const TControl* n = Neighbour();
    const int neighbourBottom = n != nullptr ? n->geometry().bottom() + 1 : geometry().bottom();
    line_->setGeometry(0, neighbourBottom - neighbourSize - height(), width(), height());
    line_->show();
    line_->raise();
}

void TSplitter::mousePressEvent(QMouseEvent* event) {
    TControl* n = Neighbour();
    if (event->button() != Qt::LeftButton || n == nullptr) {
        return;
    }
    // Room that the neighbour and the client control share; the client keeps MinSize.
    int clientHeight = 0;
    for (TControl* c : parentWidget()->findChildren<TControl*>(Qt::FindDirectChildrenOnly)) {
        if (c->Align() == TAlign::alClient) {
            clientHeight = c->height();
        }
    }
    dragging_ = true;
    downY_ = event->globalPosition().toPoint().y();
    startSize_ = n->height();
    maxSize_ = startSize_ + clientHeight - MinSize;
    ShowLine(startSize_);
}

void TSplitter::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) {
        ShowLine(NewSizeAt(event->globalPosition().toPoint().y()));
    }
}

void TSplitter::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton) {
        return;
    }
    dragging_ = false;
    if (line_ != nullptr) {
        line_->hide();
    }
    if (TControl* n = Neighbour()) {
        n->SetHeight(NewSizeAt(event->globalPosition().toPoint().y()));
    }
}

} // namespace ui
