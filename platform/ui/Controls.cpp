/*
 * Stacks a parent's direct child controls along its top and bottom edges and gives the rest to a
 * client control. Changing a control's alignment, or an aligned control's height, lays out the
 * whole parent again. Order comes from the design bounds but height from the current geometry, and
 * setting design bounds starts no layout, so they belong before the alignment.
 */
#include "platform/ui/Controls.h"

#include <QBackingStore>
#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace ui {

TControl::TControl(QWidget* parent) : QWidget(parent) {}

void TControl::SetAlign(TAlign align) {
    align_ = align;
    if (parentWidget() != nullptr) {
        AlignControls(parentWidget());
    }
}

void TControl::SetDesignBounds(int left, int top, int width, int height) {
    designBounds_ = QRect(left, top, width, height);
    setGeometry(designBounds_);
}

void TControl::SetHeight(int height) {
    resize(width(), std::max(0, height));
    if (align_ != TAlign::alNone && parentWidget() != nullptr) {
        AlignControls(parentWidget());
    }
}

bool TControl::PaintsOnScreen(const QPainter& painter) const {
    QBackingStore* store = window()->backingStore();
    const QPaintEngine* engine = painter.paintEngine();
    // A grab paints through an engine on another device than the backing store's.
    return store != nullptr && engine != nullptr && engine->paintDevice() == store->paintDevice();
}

QEvent::Type DeferredInvalidateEvent() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void AlignControls(QWidget* parent) {
    const auto children = parent->findChildren<TControl*>(Qt::FindDirectChildrenOnly);
    std::vector<TControl*> tops;
    std::vector<TControl*> bottoms;
    TControl* client = nullptr;
    for (TControl* c : children) {
        switch (c->Align()) {
        case TAlign::alTop:
            tops.push_back(c);
            break;
        case TAlign::alBottom:
            bottoms.push_back(c);
            break;
        case TAlign::alClient:
            client = c;
            break;
        // Controls of the other alignments keep their geometry.
        default:
            break;
        }
    }
    // Controls with equal tops stay in child order.
    std::stable_sort(tops.begin(), tops.end(), [](TControl* a, TControl* b) {
        return a->DesignBounds().top() < b->DesignBounds().top();
    });
    // Ordered by bottom edge: y 90 with height 30 (120) precedes y 100 with height 15 (115).
    std::stable_sort(bottoms.begin(), bottoms.end(), [](TControl* a, TControl* b) {
        const QRect ra = a->DesignBounds();
        const QRect rb = b->DesignBounds();
        return ra.y() + ra.height() > rb.y() + rb.height();
    });

    QRect room = parent->contentsRect();
    int top = room.top();
    // QRect::bottom() would be one pixel less.
    int bottom = room.top() + room.height();
    for (TControl* c : tops) {
        c->setGeometry(room.left(), top, room.width(), c->height());
        top += c->height();
    }
    for (TControl* c : bottoms) {
        bottom -= c->height();
        c->setGeometry(room.left(), bottom, room.width(), c->height());
    }
    // Stacks of 70 and 50 in a height of 100 leave -20, so the client gets height 0.
    if (client != nullptr) {
        client->setGeometry(room.left(), top, room.width(), std::max(0, bottom - top));
    }
}

} // namespace ui
