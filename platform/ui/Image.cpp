#include "platform/ui/Image.h"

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
    ratio_ = devicePixelRatioF();
}

bool TImage::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::ScreenChangeInternal:
    case QEvent::ParentChange:
        ratio_ = devicePixelRatioF();
        break;
    default:
        break;
    }
    return TControl::event(event);
}

int TImage::Width() const {
    return qRound(width() * ratio_);
}

int TImage::Height() const {
    return qRound(height() * ratio_);
}

void TImage::PictureChanged() {
    const QRect change = picture_.Bitmap()->LastChange();
    if (change.isEmpty()) {
        return;
    }
    const bool none = changedBottom_ < changedTop_;
    if (!none && change.top() >= changedTop_ && change.bottom() <= changedBottom_) {
        return; // those rows are to be painted already
    }
    changedTop_ = none ? change.top() : std::min(changedTop_, change.top());
    changedBottom_ = none ? change.bottom() : std::max(changedBottom_, change.bottom());
    // The changed rows across the whole control, in the control's units.
    const double ratio = ratio_;
    const int top = static_cast<int>(std::floor(changedTop_ / ratio));
    const int bottom = static_cast<int>(std::ceil((changedBottom_ + 1) / ratio));
    update(QRect(0, top, width(), bottom - top));
}

void TImage::Repaint() {
    // A change of the bitmap has already asked for a paint; without one the screen shows the
    // bitmap's present content, and painting the same pixels again would only cost a copy of
    // the whole image. What is pending is painted now; controls that defer their changes
    // (DeferredInvalidateEvent) are left to finish theirs.
    QCoreApplication::sendPostedEvents(window(), QEvent::UpdateRequest);
}

void TImage::paintEvent(QPaintEvent* event) {
    ratio_ = devicePixelRatioF();
    QPainter painter(this);
    if (PaintsOnScreen(painter)) {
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
