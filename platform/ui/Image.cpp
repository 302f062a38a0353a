#include "Image.h"

#include "Forms.h"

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

TImage::TImage(QWidget* parent) : TControl(parent), picture_([this] { PictureChanged(); }) {}

void TImage::PictureChanged() {
    if (!repaintAsked_) {
        repaintAsked_ = true;
        update();
    }
}

void TImage::Repaint() {
    update();
    if (auto* form = qobject_cast<TForm*>(window())) {
        form->Update();
    } else {
        QCoreApplication::sendPostedEvents(window(), QEvent::UpdateRequest);
    }
}

void TImage::paintEvent(QPaintEvent*) {
    repaintAsked_ = false;
    if (!picture_.HasBitmap()) {
        return;
    }
    const QImage& image = picture_.Bitmap()->Image();
    if (image.isNull()) {
        return;
    }
    // Unscaled from the top-left corner; the rest of the control is left to the parent's
    // background.
    QPainter painter(this);
    painter.drawImage(0, 0, image);
}

} // namespace ui
