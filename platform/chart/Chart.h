// A chart with fast-line series, painted with QPainter: a gradient background, a left value
// axis, bottom and top axes for X, grids, labels and an axis title, the series clipped at
// the plotting area, and mouse zoom (left-button rectangle) and pan (right button).
//
// Its settings are set through setters, each of which drops what was kept of earlier paints
// that the setting reaches (the layout, the background image) and marks the chart for
// repainting; there is no other way to change them. Changes of the points only mark the chart for
// repainting: it paints once, when the message loop next gets to it or its window next forces
// a repaint of everything pending (ui::TForm::Update), not in a repaint of what else is pending
// that a neighbouring control forces meanwhile. What does not change between
// paints (background, grids, axes, labels) is kept in an image and drawn again only when
// the size, the axis ranges or the labels change; the layout is kept as long as its inputs
// stay the same. While the background stays, a change of the points repaints only the strips
// of the plotting area that the old and the new lines cross: the screen keeps the rest, and
// the pixels come out as a full paint gives them. A change that no part of the chart shows
// (the lines beside a zoomed view) is done with at once. The chart lays itself out and paints
// in the screen's pixels, on a scaled screen too: the line's points at their places within a
// screen pixel, pens as many screen pixels wide as they say; its fonts keep the design's size
// in the window's units. GUI thread only.
#pragma once

#include "platform/chart/ChartLayout.h"
#include "platform/chart/Series.h"
#include "platform/ui/Colors.h"
#include "platform/ui/Controls.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPolygon>
#include <QRegion>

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

    // The settings. A setting is changed by reading it, changing the copy and setting it:
    //     chart::TChartAxis left = chart->LeftAxis();
    //     left.Grid.Color = ui::clGreen;
    //     chart->SetLeftAxis(left);
    // Panel and background: the colour painted where there is no gradient, the gradient, the
    // back wall (the plotting area's fill and border) and the frame around the plotting area.
    ui::TColor Color() const { return color_; }
    void SetColor(ui::TColor color);
    const TChartGradient& Gradient() const { return gradient_; }
    void SetGradient(const TChartGradient& gradient);
    const TChartWall& BackWall() const { return backWall_; }
    void SetBackWall(const TChartWall& wall);
    const TChartPen& Frame() const { return frame_; }
    void SetFrame(const TChartPen& frame);
    // Space left free around the chart, in percent of its width (left, right) and height.
    const TMargins& Margins() const { return margins_; }
    void SetMargins(const TMargins& margins);
    // The lines cut off at the edges of the plotting area.
    bool ClipPoints() const { return clipPoints_; }
    void SetClipPoints(bool clip);
    bool AllowZoom() const { return allowZoom_; }
    void SetAllowZoom(bool allow) { allowZoom_ = allow; }
    bool AllowPanning() const { return allowPanning_; }
    void SetAllowPanning(bool allow) { allowPanning_ = allow; }
    // The axes; a zoom or pan changes their scales (TAxisScale) too.
    const TChartAxis& LeftAxis() const { return leftAxis_; }
    void SetLeftAxis(const TChartAxis& axis);
    const TChartAxis& TopAxis() const { return topAxis_; }
    void SetTopAxis(const TChartAxis& axis);
    const TChartAxis& BottomAxis() const { return bottomAxis_; }
    void SetBottomAxis(const TChartAxis& axis);

    int SeriesCount() const { return static_cast<int>(series_.size()); }
    TFastLineSeries* Series(int index) const {
        return series_.at(static_cast<size_t>(index)).get();
    }

    // Marks the chart for repainting; any number of calls before the paint give one paint.
    void Invalidate();

    // The chart's own unit is the screen's pixel: its layout, its pending area, its zoom and pan
    // coordinates count screen pixels (the widget's size times the device pixel ratio).

    // The layout at the chart's present size, settings and points.
    TChartLayout Layout() const;

    // The area that a paint for the present points has to cover: the whole chart, or the
    // strips where the lines on the screen and the new ones lie. For tests of the repaint
    // rule.
    QRegion PendingArea() const;

    // Mouse zoom and pan, also callable directly, in the screen pixels of the chart.
    void ZoomRect(int x0, int y0, int x1, int y1);
    void PanBy(int dx, int dy);
    void UndoZoom();
    bool Zoomed() const { return zoom_.Active(); }

    // How many times the chart has painted; for tests of the repaint rule.
    int PaintCount() const { return paintCount_; }
    // True from a change until the screen shows it; for tests of the repaint rule.
    bool PaintPending() const { return paintPending_; }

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
    // The layout, computed again only when its inputs changed.
    const TChartLayout& CachedLayout() const;
    std::vector<TZoomAxis> ZoomAxes(const TChartLayout& layout);
    bool BackgroundCurrent(const TChartLayout& layout) const;
    void RenderBackground(const TChartLayout& layout);

    // One series' line in the chart's pixels, as it is drawn.
    struct TLine {
        QPolygon Points;
        QColor Color;
        int Width = 1;
        bool operator==(const TLine&) const = default;
    };
    std::vector<TLine> Lines(const TChartLayout& layout) const;
    // True when a paint of the lines' strips brings the screen up to date: what it shows is
    // known, no zoom rectangle is or was shown, and the background stands.
    bool PartialRepaint(const TChartLayout& layout) const;
    // The strips of the plotting area that hold the pixels of the lines before and after.
    QRegion LineArea(const std::vector<TLine>& before, const std::vector<TLine>& after,
                     const TChartLayout& layout) const;
    // PendingArea for a layout and its lines worked out already (`partial`: PartialRepaint).
    QRegion PendingArea(const TChartLayout& layout, bool partial,
                        const std::vector<TLine>& lines) const;
    void PaintLines(class QPainter& p, const TChartLayout& layout, const std::vector<TLine>& lines,
                    const QRegion& area);
    // The pixels of a one-pixel line through these points inside the clip, as rectangles of one
    // row or one column (kept between paints, so that a paint allocates nothing for them).
    const std::vector<QRect>& LineRuns(const QPolygon& pts, const QRect& clip);

    // What a setting reaches: the background image only, or the layout and so the background.
    void BackgroundSettingChanged();
    void LayoutSettingChanged();

    ui::TColor color_ = ui::clBtnFace;
    TChartGradient gradient_;
    TChartWall backWall_;
    TChartPen frame_;
    TMargins margins_{3, 3, 4, 4};
    bool clipPoints_ = true;
    bool allowZoom_ = true;
    bool allowPanning_ = true;
    TChartAxis leftAxis_;
    TChartAxis topAxis_;
    TChartAxis bottomAxis_;

    std::vector<std::unique_ptr<TFastLineSeries>> series_;
    TZoomHistory zoom_;

    // The kept background and the layout it was drawn for: a repaint after a new spectrum
    // copies it instead of drawing the gradient, grids and labels again and painting the whole
    // chart (kelvara_bench_cache's ChartBackground measures what that saves).
    QImage background_;
    std::unique_ptr<TChartLayout> backgroundLayout_;
    // Text widths by font and text: a layout worked out again (at every step of a pan or zoom
    // drag, or when the labels change) looks the 256 labels' widths up here instead of asking
    // the font for each (kelvara_bench_cache's LabelWidths).
    mutable std::unordered_map<std::string, int> widthCache_;

    // What the layout is computed from besides the settings (whose setters drop it) and the
    // labelled points' X and labels: the size, the axes shown and their ranges.
    struct TAxisKey {
        bool Visible = false;
        TRange Range;
        bool operator==(const TAxisKey&) const = default;
    };
    struct TLayoutKey {
        int Width = -1, Height = -1;
        double Ratio = 1.0;
        TAxisKey Left, Top, Bottom;
        bool TextLabels = false;
        bool operator==(const TLayoutKey&) const = default;
    };
    // The series whose points label the bottom axis, or null.
    const TFastLineSeries* LabelledSeries() const;
    TLayoutKey LayoutKey() const;
    // The layout kept while its key, the labelled X and the labels stay: it is asked for twice
    // a block (the area to paint, the paint) and worked out again only when one of them changes
    // (kelvara_bench_cache's ChartLayout).
    mutable bool layoutKept_ = false;
    mutable TLayoutKey layoutKey_;
    mutable std::vector<double> layoutX_;           // the labelled points' X ...
    mutable std::vector<std::string> layoutLabels_; // ... and labels it was made for
    mutable TChartLayout layout_;

    // What the screen shows of the lines, when it is known: after a paint that covered
    // everything that changed since the paint before.
    std::vector<TLine> shownLines_;
    std::vector<QRect> runs_;
    bool shownKnown_ = false;
    bool zoomRectShown_ = false;

    // The screen's device pixel ratio: the chart lays itself out and paints in the screen's
    // pixels. Asked of the platform when the chart is shown, moves to another screen or paints.
    double ratio_ = 1.0;
    void SetRatio(double ratio);
    QSize DeviceSize() const;
    QRect DeviceRect() const;
    QRect ToDevice(const QRect& r) const;
    QRect ToLogical(const QRect& r) const;
    QPoint DevicePos(const class QMouseEvent* event) const;

    enum class TDrag { None, Zoom, Pan };
    TDrag drag_ = TDrag::None;
    QPoint dragStart_, dragLast_;
    bool paintPending_ = false;
    int paintCount_ = 0;
};

// The design's fonts as Qt's.
// The design's fonts as Qt's; `ratio` screen pixels to the design's pixel.
QFont ToQFont(const TChartFont& font, double ratio = 1.0);

} // namespace chart
