// TFastLineSeries: the points of a chart joined by one straight line each, in order of X.
//
// The series keeps its points in ascending order of X; Y, the label and the colour ride
// along. Changing the points only marks the owning chart for repainting: the chart draws
// them when it next paints. Used on the GUI thread only.
#pragma once

#include "platform/ui/Colors.h"

#include <string>
#include <vector>

namespace chart {

class TChart;

// A point colour that stands for the colour of the point's series.
constexpr ui::TColor clTeeColor = 0x20000000;

enum class TChartValueOrder { loNone, loAscending, loDescending };
enum class THorizAxis { aTopAxis, aBottomAxis, aBothHorizAxis };

struct TChartValueList {
    TChartValueOrder Order = TChartValueOrder::loNone;
    double Multiplier = 1.0; // applied to each value as it is added
};

struct TLinePen {
    ui::TColor Color = ui::clBlack;
    int Width = 1;
};

class TFastLineSeries {
public:
    // Joins `parentChart`, which then owns the series and draws it. Without a chart the
    // series only holds points.
    explicit TFastLineSeries(TChart* parentChart);

    TChart* ParentChart() const { return chart_; }

    // What the chart draws the series with; each setter marks the chart for repainting. The
    // series' colour stands for the points of colour clTeeColor, the line pen draws the line,
    // and the horizontal axis (or both) is the one its X belong to.
    ui::TColor SeriesColor() const { return seriesColor_; }
    void SetSeriesColor(ui::TColor color);
    const TLinePen& LinePen() const { return linePen_; }
    void SetLinePen(const TLinePen& pen);
    THorizAxis HorizAxis() const { return horizAxis_; }
    void SetHorizAxis(THorizAxis axis);

    // How the points that are added from now on are taken; nothing drawn changes with them.
    bool MarksVisible = false; // this series draws no value marks
    TChartValueList XValues{TChartValueOrder::loAscending, 1.0};
    TChartValueList YValues{TChartValueOrder::loNone, 1.0};

    // Removes every point with its label and colour.
    void Clear();
    // Adds a point at its place in the order of X (after points with an equal X) and
    // returns its index.
    int AddXY(double x, double y, const std::string& label, ui::TColor color);

    int Count() const { return static_cast<int>(x_.size()); }
    const std::vector<double>& X() const { return x_; }
    const std::vector<double>& Y() const { return y_; }
    const std::vector<std::string>& Labels() const { return labels_; }
    // The colour point `index` is drawn in: its own, or the series' for clTeeColor.
    ui::TColor ValueColor(int index) const;
    // True when some point carries a label text.
    bool HasLabels() const { return labelled_ > 0; }

private:
    void Changed();

    TChart* chart_ = nullptr;
    ui::TColor seriesColor_ = ui::clBlack;
    TLinePen linePen_;
    THorizAxis horizAxis_ = THorizAxis::aBottomAxis;
    std::vector<double> x_;
    std::vector<double> y_;
    std::vector<std::string> labels_;
    std::vector<ui::TColor> colors_;
    int labelled_ = 0;
};

} // namespace chart
