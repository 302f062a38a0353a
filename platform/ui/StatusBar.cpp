#include "platform/ui/StatusBar.h"

#include <QPaintEvent>
#include <QPainter>

namespace ui {

namespace {
constexpr int kGap = 2; // between neighbouring panels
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

void TStatusBar::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const QPalette& pal = palette();
    for (int i = 0; i < PanelCount(); ++i) {
        const QRect r = PanelRect(i);
        if (!r.intersects(event->rect())) {
            continue;
        }
        // A sunken one-pixel bevel: shadow on the top and left, light on the bottom and right.
        p.setPen(pal.color(QPalette::Dark));
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(pal.color(QPalette::Light));
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
        p.setPen(pal.color(QPalette::WindowText));
        p.drawText(r.adjusted(3, 1, -2, -1), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   panels_[i].Text);
    }
}

} // namespace ui
