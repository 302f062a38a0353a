// A chart with fast-line series, painted with QPainter: a gradient background, a left value
// axis, bottom and top axes for X, grids, labels and an axis title, the series clipped at
// the plotting area, and mouse zoom (left-button rectangle) and pan (right button).
//
// The design sets the public fields once before the chart is first painted; after a later
// change of a setting call SettingsChanged(). Changes of the points only mark the chart for
// repainting: it paints once, when the message loop next gets to it (not in a repaint that its
// window or a neighbouring control forces meanwhile). What does not change between
// paints (background, grids, axes, labels) is kept in an image and drawn again only when
// the size, the axis ranges or the labels change. GUI thread only.
#pragma once

#include "platform/chart/ChartLayout.h"
#include "platform/chart/Series.h"
#include "platform/ui/Colors.h"
#include "platform/ui/Controls.h"

#include <QFont>
#include <QImage>
#include <QPolygon>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace chart {

enum class TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear };
enum class TBrushStyle { bsSolid, bsClear };
enum class TGradientDirection { gdTopBottom };
enum class TAxisLabelStyle { talAuto, talValue, talText };

struct TChartPen {
    bool Visible = true;
    ui::TColor Color = ui::clBlack;
    int Width = 1;
    TPenStyle Style = TPenStyle::psSolid;
    // Dots and gaps of one pixel each, however wide the pen.
    bool SmallDots = false;
};

struct TChartFont {
    std::string Name = "Arial";
    int Height = -11; // negative: the character height in pixels
    ui::TColor Color = ui::clBlack;
};

struct TChartGradient {
    bool Visible = false;
    ui::TColor StartColor = ui::clWhite;
    ui::TColor EndColor = ui::clYellow;
    // gdTopBottom: EndColor along the top edge, shading evenly into StartColor at the bottom.
    TGradientDirection Direction = TGradientDirection::gdTopBottom;
};

struct TChartWall {
    ui::TColor Color = ui::clWhite;
    TBrushStyle BrushStyle = TBrushStyle::bsSolid;
    TChartPen Pen;
};

struct TAxisTitle {
    std::string Caption;
    TChartFont Font;
};

struct TAxisTicks {
    bool Visible = true;
    ui::TColor Color = ui::clGray;
    int Length = 4;
};

// One axis. Its scale fields (Automatic, Minimum, ...) are those of TAxisScale.
struct TChartAxis : TAxisScale {
    TChartPen Axis{true, ui::clBlack, 2, TPenStyle::psSolid, false};
    TAxisLabelStyle LabelStyle = TAxisLabelStyle::talAuto;
    std::string AxisValuesFormat = "#,##0.###";
    TChartFont LabelsFont;
    int LabelsAngle = 0; // 0 or 90 (reading upwards)
    int LabelsSeparation = 10;
    TChartPen Grid{true, ui::clGray, 1, TPenStyle::psDot, false};
    TAxisTicks Ticks;
    TAxisTicks MinorTicks{true, ui::clGray, 2}; // this chart draws no minor ticks
    TAxisTitle Title;
};

class TChart : public ui::TControl {
    Q_OBJECT
public:
    explicit TChart(QWidget* parent);
    ~TChart() override;

    // Panel and background.
    ui::TColor Color = ui::clBtnFace; // painted where there is no gradient
    TChartGradient Gradient;
    TChartWall BackWall;
    TChartPen Frame; // the border of the plotting area
    int MarginLeft = 3, MarginRight = 3, MarginTop = 4, MarginBottom = 4; // percent
    bool ClipPoints = true;
    bool AllowZoom = true;
    bool AllowPanning = true;

    TChartAxis LeftAxis;
    TChartAxis TopAxis;
    TChartAxis BottomAxis;

    int SeriesCount() const { return static_cast<int>(series_.size()); }
    TFastLineSeries* Series(int index) const {
        return series_.at(static_cast<size_t>(index)).get();
    }

    // Marks the chart for repainting; any number of calls before the paint give one paint.
    void Invalidate();
    // Drops what was kept of the last paint: call after changing a setting.
    void SettingsChanged();

    // The layout at the chart's present size, settings and points.
    TChartLayout Layout() const;

    // Mouse zoom and pan, also callable directly. Coordinates are the chart's pixels.
    void ZoomRect(int x0, int y0, int x1, int y1);
    void PanBy(int dx, int dy);
    void UndoZoom();
    bool Zoomed() const { return zoom_.Active(); }

    // How many times the chart has painted; for tests of the repaint rule.
    int PaintCount() const { return paintCount_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    friend class TFastLineSeries;
    void AddSeries(TFastLineSeries* series);

    bool TopAxisShown() const;
    bool BottomAxisShown() const;
    TRange SeriesXRange() const;
    TTextMetrics Metrics(const TChartFont& font) const;
    TAxisInput AxisInput(const TChartAxis& axis, TRange range, bool shown) const;
    std::vector<TZoomAxis> ZoomAxes(const TChartLayout& layout);
    void RenderBackground(const TChartLayout& layout);
    void PaintSeries(class QPainter& p, const TChartLayout& layout);

    std::vector<std::unique_ptr<TFastLineSeries>> series_;
    TZoomHistory zoom_;

    // The kept background and the layout it was drawn for.
    QImage background_;
    std::unique_ptr<TChartLayout> backgroundLayout_;
    mutable std::unordered_map<std::string, int> widthCache_; // by font and text
    QPolygon line_;

    enum class TDrag { None, Zoom, Pan };
    TDrag drag_ = TDrag::None;
    QPoint dragStart_, dragLast_;
    bool paintPending_ = false;
    int paintCount_ = 0;
};

// The design's fonts as Qt's.
QFont ToQFont(const TChartFont& font);

} // namespace chart
