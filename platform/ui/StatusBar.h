// A status bar of panels. Each panel but the last ends at the sum of the widths so far; the
// last runs to the bar's right end.
#pragma once

#include "platform/ui/Controls.h"

#include <QString>

#include <vector>

namespace ui {

struct TStatusPanel {
    int Width = 50;
    QString Text;
};

class TStatusBar : public TControl {
    Q_OBJECT
public:
    explicit TStatusBar(QWidget* parent);

    void SetPanelWidths(const std::vector<int>& widths);
    int PanelCount() const { return static_cast<int>(panels_.size()); }
    const QString& PanelText(int index) const { return panels_.at(index).Text; }
    // Sets a panel's text and invalidates that panel only.
    void SetPanelText(int index, const QString& text);
    // The panel's area in the bar's coordinates.
    QRect PanelRect(int index) const;

    bool SizeGrip = false;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<TStatusPanel> panels_;
};

} // namespace ui
