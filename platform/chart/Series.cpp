/*
 * Stores a line series as four parallel vectors, which must stay equal in length, and asks the
 * chart, if there is one, to repaint after each change. AddXY scales a point, finds its place and
 * inserts it into all four.
 */
#include "platform/chart/Series.h"

#include "platform/chart/Chart.h"

#include <algorithm>

namespace chart {

TFastLineSeries::TFastLineSeries(TChart* parentChart) : chart_(parentChart) {
    if (chart_ != nullptr) {
        chart_->AddSeries(this);
    }
}

void TFastLineSeries::Clear() {
    x_.clear();
    y_.clear();
    labels_.clear();
    colors_.clear();
    labelled_ = 0;
    Changed();
}

int TFastLineSeries::AddXY(double x, double y, const std::string& label, ui::TColor color) {
    x *= XValues.Multiplier;
    y *= YValues.Multiplier;
    size_t at = x_.size();
    // Only a point that arrives out of order needs the search; others are appended. The search
    // relies on the points held already being in this order. With X 1, 3, 3, 5, another 3 goes to
    // index 3.
    if (XValues.Order == TChartValueOrder::loAscending && !x_.empty() && x < x_.back()) {
        at = static_cast<size_t>(std::upper_bound(x_.begin(), x_.end(), x) - x_.begin());
    } else if (XValues.Order == TChartValueOrder::loDescending && !x_.empty() && x > x_.back()) {
        at = static_cast<size_t>(std::upper_bound(x_.begin(), x_.end(), x, std::greater<double>()) -
                                 x_.begin());
    }
    x_.insert(x_.begin() + static_cast<std::ptrdiff_t>(at), x);
    y_.insert(y_.begin() + static_cast<std::ptrdiff_t>(at), y);
    labels_.insert(labels_.begin() + static_cast<std::ptrdiff_t>(at), label);
    colors_.insert(colors_.begin() + static_cast<std::ptrdiff_t>(at), color);
    // Counted here so that HasLabels needs no scan; Clear sets it back.
    if (!label.empty()) {
        ++labelled_;
    }
    Changed();
    return static_cast<int>(at);
}

ui::TColor TFastLineSeries::ValueColor(int index) const {
    // An index out of range throws, and so does a negative one, which becomes a huge size_t.
    const ui::TColor c = colors_.at(static_cast<size_t>(index));
    return c == clTeeColor ? seriesColor_ : c;
}

void TFastLineSeries::SetSeriesColor(ui::TColor color) {
    seriesColor_ = color;
    Changed();
}

void TFastLineSeries::SetLinePen(const TLinePen& pen) {
    linePen_ = pen;
    Changed();
}

void TFastLineSeries::SetHorizAxis(THorizAxis axis) {
    horizAxis_ = axis;
    Changed();
}

void TFastLineSeries::Changed() {
    if (chart_ != nullptr) {
        chart_->Invalidate();
    }
}

} // namespace chart
