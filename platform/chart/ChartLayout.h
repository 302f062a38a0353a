// The chart's layout arithmetic: axis ranges, value-label steps and formats, which labels are
// drawn and where, the plotting area, and the zoom and pan state.
//
// Plain C++: no toolkit and no painting. Text sizes come in through TTextMetrics, so that the
// chart can feed its real fonts and tests can feed fixed sizes. Everything is called on the
// GUI thread by the chart; nothing here keeps global state.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace chart {

struct TRange {
    double Min = 0.0;
    double Max = 0.0;
    bool operator==(const TRange&) const = default;
};

// Pixel rectangle with inclusive edges: Left..Right, Top..Bottom.
struct TPixelRect {
    int Left = 0;
    int Top = 0;
    int Right = -1;
    int Bottom = -1;
    int Width() const { return Right - Left + 1; }
    int Height() const { return Bottom - Top + 1; }
    bool operator==(const TPixelRect&) const = default;
};

// The range an automatic axis takes from its series' values: smallest to largest, 0..0 when
// there are none.
TRange AutoRange(std::span<const double> values);

// The scale settings of one axis, as the design sets them and zoom or pan changes them.
// Automatic wins over the two partial flags; without it each end is automatic on its own.
struct TAxisScale {
    bool Automatic = true;
    bool AutomaticMinimum = true;
    bool AutomaticMaximum = true;
    double Minimum = 0.0;
    double Maximum = 0.0;
    bool operator==(const TAxisScale&) const = default;
};

// The range the axis shows, given the range its series would give it.
TRange EffectiveRange(const TAxisScale& scale, TRange fromSeries);

// Maps axis values to pixels linearly: Min to From, Max to To (To < From for a vertical axis,
// whose values grow upwards). A range of zero width maps everything to From.
struct TAxisMap {
    TRange Range;
    int From = 0;
    int To = 0;
    double ToPixelF(double value) const;
    int ToPixel(double value) const;
    double ToValue(double pixel) const;
    bool operator==(const TAxisMap&) const = default;
};

// The smallest "nice" step (1, 2 or 5 times a power of ten) that is at least `rough`.
double NiceStep(double rough);

// The step between value labels: as small as lets labels of `labelSize` pixels (along the
// axis) with a gap of `separationPercent` % of that size fit into `axisPixels`.
double ValueLabelStep(TRange range, int axisPixels, int labelSize, int separationPercent);

// The multiples of `step` inside the range, ascending. For a zero-width range, its one value.
std::vector<double> ValueLabelValues(TRange range, double step);

// Formats like a number picture of '#', '0', ',' and '.': as many decimals as the picture
// has after its point, trailing zeros of '#' places dropped, ',' groups thousands.
// "##0.##": 100 -> "100", 2.5 -> "2.5", -10 -> "-10", 0.125 -> "0.13".
std::string FormatAxisValue(double value, const std::string& picture);

// The smallest step whose multiples the picture still tells apart: one unit of its last
// decimal (0.01 for "##0.##", 1 for a picture without decimals). A value axis never labels at
// a finer step, so that no two of its labels read the same, however deep the zoom.
double PictureResolution(const std::string& picture);

// Which text labels to draw, given their centre positions along the axis in drawing order:
// the first is drawn, and each next one only if it keeps a gap of `separationPercent` % of
// `labelSize` from the last one drawn. Returns the indices drawn.
std::vector<int> TextLabelsToDraw(std::span<const int> centres, int labelSize,
                                  int separationPercent);

// ---- The whole layout ----------------------------------------------------------------------

struct TTextMetrics {
    std::function<int(const std::string&)> Width; // advance width in pixels
    int Height = 0;                               // line height in pixels
};

struct TAxisInput {
    bool Visible = true;
    TRange Range;
    // Labels from the points' texts at their X (horizontal axes only) instead of values.
    bool TextLabels = false;
    std::string ValuesFormat = "#,##0.###";
    int LabelsSeparation = 10; // percent of a label's size
    int LabelsAngle = 0;       // 0 or 90
    TTextMetrics Labels;
    int TickLength = 0;    // 0 without tick marks
    int AxisLineWidth = 0; // 0 without an axis line
    int TitleHeight = 0;   // 0 without a title
};

struct TAxisLabel {
    double Value = 0.0;
    std::string Text;
    int Pos = 0; // centre along the axis: x for horizontal axes, y for the vertical one
    bool operator==(const TAxisLabel&) const = default;
};

struct TChartLayout {
    TPixelRect Plot;
    TAxisMap Left, Top, Bottom;
    std::vector<TAxisLabel> LeftLabels, TopLabels, BottomLabels;
    int LeftLabelsRight = 0; // right edge of the left labels
    int TopLabelsBottom = 0; // bottom edge of the top labels (the ticks start below)
    int BottomLabelsTop = 0; // top edge of the bottom labels
    int BottomLabelsDepth = 0;
    int TitleTop = 0; // top edge of the bottom axis title
    bool operator==(const TChartLayout&) const = default;
};

struct TMargins {
    int Left = 4, Right = 4, Top = 2, Bottom = 2; // percent of the width and height
};

// Gaps between the parts of an axis, in pixels.
constexpr int kLabelGap = 3;

TChartLayout ComputeLayout(int width, int height, const TMargins& margins, const TAxisInput& left,
                           const TAxisInput& top, const TAxisInput& bottom,
                           std::span<const double> pointX,
                           std::span<const std::string> pointLabels);

// ---- Zoom and pan --------------------------------------------------------------------------

enum class TDragResult { None, Zoom, Undo };

// What a left-button drag from (x0,y0) to (x1,y1) does: towards the lower right it zooms,
// any other way undoes the zoom; shorter than `minimumPixels` both ways it does nothing.
TDragResult ClassifyZoomDrag(int x0, int y0, int x1, int y1, int minimumPixels = 16);

// One axis as zoom and pan see it: its scale, the range it shows now and its pixel map.
struct TZoomAxis {
    TAxisScale* Scale = nullptr;
    TAxisMap Map;
    bool Horizontal = true;
};

// The axes' settings as they were before the first zoom or pan, kept until the zoom is
// undone.
class TZoomHistory {
public:
    bool Active() const { return !saved_.empty(); }

    // Zooms every axis to the pixel rectangle (x0,y0)-(x1,y1): each gets a fixed range.
    void Zoom(std::span<const TZoomAxis> axes, int x0, int y0, int x1, int y1);
    // Moves every axis's range by the mouse movement (dx, dy): the content follows the mouse.
    // Each axis gets a fixed range.
    void Pan(std::span<const TZoomAxis> axes, int dx, int dy);
    // Restores every axis as it was before the first zoom or pan; nothing when not active.
    void Undo(std::span<const TZoomAxis> axes);

private:
    void Remember(std::span<const TZoomAxis> axes);
    std::vector<TAxisScale> saved_;
};

} // namespace chart
