// An image control: shows its picture unscaled from its top-left corner; where the control is
// larger than the picture, the parent's background shows.
#pragma once

#include "platform/ui/Controls.h"
#include "platform/ui/Graphics.h"

#include <functional>
#include <memory>

namespace ui {

// What an image control shows. Only bitmaps are held.
class TPicture {
public:
    explicit TPicture(std::function<void()> onChange) : onChange_(std::move(onChange)) {}

    // The picture as a bitmap; the first access creates an empty one.
    TBitmap* Bitmap();
    bool HasBitmap() const { return bitmap_ != nullptr; }

private:
    std::function<void()> onChange_;
    std::unique_ptr<TBitmap> bitmap_;
};

class TImage : public TControl {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent);

    TPicture* Picture() { return &picture_; }

    // Brings the control up to date on the screen now: paints it when its picture changed
    // since it last painted (the screen shows the present content otherwise).
    void Repaint();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Every change of the picture asks for a repaint; one request until the next painting.
    void PictureChanged();

    TPicture picture_;
    bool repaintAsked_ = false;
};

} // namespace ui
