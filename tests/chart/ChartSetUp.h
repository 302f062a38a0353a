// The set-up that the chart widget's tests share.
#pragma once

#include "platform/chart/Chart.h"

namespace chart {

// The left axis fixed at the main window's scale, -10 to 500.
inline void FixLeftAxis(TChart& chart) {
    TChartAxis left = chart.LeftAxis();
    left.Automatic = false;
    left.AutomaticMinimum = false;
    left.AutomaticMaximum = false;
    left.Minimum = -10.0;
    left.Maximum = 500.0;
    chart.SetLeftAxis(left);
}

// A new series of the main window's spectrum on `chart`: on both horizontal axes, a yellow line
// one pixel wide.
inline TFastLineSeries* AddSpectrumSeries(TChart& chart) {
    auto* series = new TFastLineSeries(&chart);
    series->SetHorizAxis(THorizAxis::aBothHorizAxis);
    series->SetSeriesColor(ui::clYellow);
    series->SetLinePen({ui::clYellow, 1});
    return series;
}

} // namespace chart
