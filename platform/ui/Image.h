// An image control: shows its picture unscaled from its top-left corner, one pixel of the
// bitmap on one pixel of the screen (device pixels, also on a scaled screen); where the control
// is larger than the picture, the parent's background shows.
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

    // The control's size in the screen's pixels, the unit of its bitmap: on a screen scaled by
    // the platform, the control's own size times the device pixel ratio.
    int Width() const {
        if (width() != logicalWidth_) {
            logicalWidth_ = width();
            deviceWidth_ = qRound(logicalWidth_ * ratio_);
        }
        return deviceWidth_;
    }
    int Height() const {
        if (height() != logicalHeight_) {
            logicalHeight_ = height();
            deviceHeight_ = qRound(logicalHeight_ * ratio_);
        }
        return deviceHeight_;
    }

    // Brings the control up to date on the screen now: paints it when its picture changed
    // since it last painted (the screen shows the present content otherwise).
    void Repaint();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Every change of the picture marks the rows it changed for painting, unless they are
    // marked already.
    void PictureChanged();

    TPicture picture_;
    // The screen's device pixel ratio, asked of the platform again only when the control is
    // shown or moves to another screen (asking costs more than a block's drawing).
    double ratio_ = 1.0;
    void SetRatio(double ratio);
    // The size in screen pixels for the control's size last asked about.
    mutable int logicalWidth_ = -1, logicalHeight_ = -1;
    mutable int deviceWidth_ = 0, deviceHeight_ = 0;
    int changedTop_ = 0;     // rows of the bitmap marked since the last painting:
    int changedBottom_ = -1; // changedTop_ to changedBottom_, none while the bottom is above
};

} // namespace ui
