#include "platform/ui/Image.h"

#include "platform/ui/Forms.h"

#include <QCoreApplication>
#include <QPainter>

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
}

void TImage::PictureChanged() {
    if (!repaintAsked_) {
        repaintAsked_ = true;
        update();
    }
}

void TImage::Repaint() {
    // A change of the bitmap has already asked for a paint; without one the screen shows the
    // bitmap's present content, and painting the same pixels again would only cost a copy of
    // the whole image. What is pending is painted now.
    if (auto* form = qobject_cast<TForm*>(window())) {
        form->Update();
    } else {
        QCoreApplication::sendPostedEvents(window(), QEvent::UpdateRequest);
    }
}

void TImage::paintEvent(QPaintEvent*) {
    repaintAsked_ = false;
    QPainter painter(this);
    QRect covered;
    if (picture_.HasBitmap() && !picture_.Bitmap()->Image().isNull()) {
        // Unscaled from the top-left corner.
        const QImage& image = picture_.Bitmap()->Image();
        painter.drawImage(0, 0, image);
        covered = QRect(QPoint(0, 0), image.size());
    }
    // Beside and below the bitmap the parent's background colour shows.
    const QColor background = palette().color(QPalette::Window);
    const QRegion uncovered = QRegion(rect()).subtracted(covered);
    for (const QRect& r : uncovered) {
        painter.fillRect(r, background);
    }
}

} // namespace ui
