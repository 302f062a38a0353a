// A status bar of panels. Each panel but the last ends at the sum of the widths so far; the
// last runs to the bar's right end.
#pragma once

#include "platform/ui/Controls.h"

class QPainter;

#include <QImage>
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

    // As narrow as the bar can be: the panels of fixed width side by side (the last one runs
    // on to the bar's end).
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // A panel as it looks with a text: drawn once into an image and kept, since a running
    // program's texts keep coming back ("Period: 50", "0") and laying out a text costs far more
    // than copying its few pixels (kelvara_bench_cache's StatusPanels). Kept while the bar's
    // colours, font and scale stay the same.
    struct TPanelLook {
        QString Text;
        QSize Size;
        QImage Pixels;
    };
    const QImage& Look(int index, const QRect& r);
    void DrawPanel(QPainter& p, const QRect& r, const QString& text) const;

    std::vector<TStatusPanel> panels_;
    std::vector<TPanelLook> looks_; // the most recent last
    qint64 looksPalette_ = 0;       // what the looks were drawn with
    QString looksFont_;
    double looksRatio_ = 0.0;
};

} // namespace ui
