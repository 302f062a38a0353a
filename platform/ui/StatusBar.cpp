#include "platform/ui/StatusBar.h"

#include "platform/ui/Scale.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace ui {

namespace {
constexpr int kGap = 2;        // between neighbouring panels
constexpr int kLookMargin = 1; // around a panel's kept look (less than a gap)
} // namespace

TStatusBar::TStatusBar(QWidget* parent) : TControl(parent) {}

void TStatusBar::SetPanelWidths(const std::vector<int>& widths) {
    panels_.clear();
    for (int w : widths) {
        panels_.push_back({w, QString()});
    }
    update();
}

void TStatusBar::SetPanelText(int index, const QString& text) {
    auto& panel = panels_.at(index);
    if (panel.Text == text) {
        return;
    }
    panel.Text = text;
    update(PanelRect(index));
}

QRect TStatusBar::PanelRect(int index) const {
    int left = 0;
    for (int i = 0; i < index; ++i) {
        left += panels_[i].Width;
    }
    const bool last = index == PanelCount() - 1;
    const int right = last ? width() : left + panels_[index].Width - kGap;
    return QRect(left, kGap, right - left, height() - kGap);
}

QSize TStatusBar::minimumSizeHint() const {
    int fixed = 0;
    for (int i = 0; i + 1 < PanelCount(); ++i) {
        fixed += panels_[static_cast<std::size_t>(i)].Width;
    }
    return {fixed, 0};
}

void TStatusBar::DrawPanel(QPainter& p, const QRect& r, const QString& text) const {
    const QPalette& pal = palette();
    // A sunken one-pixel bevel: shadow on the top and left, light on the bottom and right.
    p.setPen(pal.color(QPalette::Dark));
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(pal.color(QPalette::Light));
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    p.setPen(pal.color(QPalette::WindowText));
    p.drawText(r.adjusted(3, 1, -2, -1), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               text);
}

const QImage& TStatusBar::Look(int index, const QRect& r) {
    // What the looks were drawn with; any change starts afresh.
    const double ratio = BoundedRatio(devicePixelRatioF());
    const QString fontKey = font().key();
    if (palette().cacheKey() != looksPalette_ || fontKey != looksFont_ || ratio != looksRatio_) {
        looks_.clear();
        looksPalette_ = palette().cacheKey();
        looksFont_ = fontKey;
        looksRatio_ = ratio;
    }
    const QString& text = panels_[static_cast<size_t>(index)].Text;
    for (auto it = looks_.begin(); it != looks_.end(); ++it) {
        if (it->Size == r.size() && it->Text == text) {
            std::rotate(it, it + 1, looks_.end()); // now the most recent
            return looks_.back().Pixels;
        }
    }
    constexpr size_t kLooks = 32;
    if (looks_.size() >= kLooks) {
        looks_.erase(looks_.begin());
    }
    // The panel over the bar's background, as the window paints it behind the bar, with a
    // margin of one unit: on a scaled screen the bevel's lines reach half a unit beyond the
    // panel.
    QImage pixels((r.size() + QSize(2 * kLookMargin, 2 * kLookMargin)) * ratio,
                  QImage::Format_ARGB32_Premultiplied);
    pixels.setDevicePixelRatio(ratio);
    pixels.fill(palette().color(QPalette::Window));
    {
        QPainter p(&pixels);
        p.setFont(font());
        p.translate(QPoint(kLookMargin, kLookMargin) - r.topLeft());
        DrawPanel(p, r, text);
    }
    looks_.push_back({text, r.size(), std::move(pixels)});
    return looks_.back().Pixels;
}

void TStatusBar::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    // A kept look lands on the same screen pixels as drawing afresh at one and two screen
    // pixels per unit; at other scales the bevel's lines fall on the pixel grid differently.
    const double ratio = BoundedRatio(devicePixelRatioF());
    const bool keep = ratio == 1.0 || ratio == 2.0;
    for (int i = 0; i < PanelCount(); ++i) {
        const QRect r = PanelRect(i);
        if (!r.intersects(event->rect())) {
            continue;
        }
        if (keep) {
            p.drawImage(r.topLeft() - QPoint(kLookMargin, kLookMargin), Look(i, r));
        } else {
            DrawPanel(p, r, panels_[static_cast<size_t>(i)].Text);
        }
    }
}

} // namespace ui
