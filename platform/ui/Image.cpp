#include "platform/ui/Image.h"

#include "platform/ui/Scale.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace ui {

TBitmap* TPicture::Bitmap() {
    if (bitmap_ == nullptr) {
        bitmap_ = std::make_unique<TBitmap>();
        bitmap_->OnChange = onChange_;
    }
    return bitmap_.get();
}

TImage::TImage(QWidget* parent) : TControl(parent), picture_([this] { PictureChanged(); }) {
    // The control paints all of itself, so the parent need not paint its background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    SetRatio(BoundedRatio(devicePixelRatioF()));
}

bool TImage::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::ScreenChangeInternal:
    case QEvent::ParentChange:
        SetRatio(BoundedRatio(devicePixelRatioF()));
        break;
    default:
        break;
    }
    return TControl::event(event);
}

void TImage::SetRatio(double ratio) {
    if (ratio != ratio_) {
        ratio_ = ratio;
        logicalWidth_ = -1;
        logicalHeight_ = -1;
    }
}

void TImage::PictureChanged() {
    const QRect change = picture_.Bitmap()->LastChange();
    if (change.isEmpty()) {
        return;
    }
    const bool none = changedBottom_ < changedTop_;
    if (!none && change.top() >= changedTop_ && change.bottom() <= changedBottom_) {
        return; // those rows are marked for painting already
    }
    // The rows marked grow in bands of 16: a trace that widens them row by row asks only a
    // few times.
    constexpr int kBand = 16;
    const int top = change.top() / kBand * kBand;
    const int bottom = (change.bottom() / kBand + 1) * kBand - 1;
    changedTop_ = none ? top : std::min(changedTop_, top);
    changedBottom_ = none ? bottom : std::max(changedBottom_, bottom);
    // The rows across the whole control, in the control's units.
    const int from = static_cast<int>(std::floor(changedTop_ / ratio_));
    const int to = static_cast<int>(std::ceil((changedBottom_ + 1) / ratio_));
    update(QRect(0, from, width(), to - from));
}

void TImage::Repaint() {
    // A change of the bitmap has asked for a paint of the rows it changed; without one the
    // screen shows the bitmap's present content, and painting the same pixels again would only
    // cost a copy. What is pending is painted now; controls that defer their changes
    // (DeferredInvalidateEvent) are left to finish theirs.
    QCoreApplication::sendPostedEvents(window(), QEvent::UpdateRequest);
}

void TImage::paintEvent(QPaintEvent* event) {
    SetRatio(BoundedRatio(devicePixelRatioF()));
    QPainter painter(this);
    if (PaintsOnScreen(painter)) {
        // The rows marked are painted now: Qt paints all that was marked at once.
        changedTop_ = 0;
        changedBottom_ = -1;
    }
    const QRegion& area = event->region();
    QRegion uncovered = area;
    if (picture_.HasBitmap() && !picture_.Bitmap()->Image().isNull()) {
        // Unscaled from the top-left corner, bitmap pixels on device pixels: only the parts
        // asked for, each copied straight.
        TBitmap* bitmap = picture_.Bitmap();
        const double ratio = ratio_;
        bitmap->SetDevicePixelRatio(ratio);
        const QImage& image = bitmap->Image();
        const QRect pixels = image.rect();
        for (const QRect& r : area) {
            const QRect source =
                QRect(QPoint(static_cast<int>(std::floor(r.left() * ratio)),
                             static_cast<int>(std::floor(r.top() * ratio))),
                      QPoint(static_cast<int>(std::ceil((r.right() + 1) * ratio)) - 1,
                             static_cast<int>(std::ceil((r.bottom() + 1) * ratio)) - 1)) &
                pixels;
            if (!source.isEmpty()) {
                // Each rectangle on its own: under a clip of one rectangle the copy is a plain
                // one.
                painter.setClipRect(r);
                painter.drawImage(QPointF(source.left() / ratio, source.top() / ratio), image,
                                  source);
            }
        }
        painter.setClipping(false);
        const QSizeF shown = image.deviceIndependentSize();
        uncovered -= QRect(0, 0, static_cast<int>(std::floor(shown.width())),
                           static_cast<int>(std::floor(shown.height())));
    }
    // Beside and below the bitmap the parent's background colour shows.
    const QColor background = palette().color(QPalette::Window);
    for (const QRect& r : uncovered) {
        painter.fillRect(r, background);
    }
}

} // namespace ui
