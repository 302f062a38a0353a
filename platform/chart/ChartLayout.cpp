/*
 * Works out where a chart's axes, labels and plotting area go, and turns mouse drags into new axis
 * limits. ComputeLayout drives the label helpers: a range and a pixel length give a step, the step
 * gives multiples, and each multiple is formatted and mapped to a pixel. Zoom and pan go the other
 * way, from pixels to values through TAxisMap, and write fixed limits into the axis scales, from
 * which EffectiveRange derives the range to show. The only state kept between calls is the set of
 * scales saved by TZoomHistory.
 */
#include "platform/chart/ChartLayout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace chart {

TRange AutoRange(std::span<const double> values) {
    // minmax_element returns end iterators for an empty span, and those must not be dereferenced.
    if (values.empty()) {
        return {0.0, 0.0};
    }
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    return {*lo, *hi};
}

TRange EffectiveRange(const TAxisScale& scale, TRange fromSeries) {
    if (scale.Automatic) {
        return fromSeries;
    }
    // Each end is chosen on its own: with a fixed Minimum of 0, an automatic maximum and series
    // values 3 to 9, the range is 0 to 9.
    return {scale.AutomaticMinimum ? fromSeries.Min : scale.Minimum,
            scale.AutomaticMaximum ? fromSeries.Max : scale.Maximum};
}

double TAxisMap::ToPixelF(double value) const {
    const double width = Range.Max - Range.Min;
    // Written as a negated comparison so that a NaN width takes this exit as well as a zero or
    // reversed one.
    if (!(width > 0.0)) {
        return From;
    }
    // Works unchanged when To lies below From: range 0..100 with From 200 and To 0 puts 25 at 200
    // + 25 * -200 / 100 = 150.
    return From + (value - Range.Min) * (To - From) / width;
}

int TAxisMap::ToPixel(double value) const {
    // Far-off values (a peak on a zoomed axis) stay well inside int; clipping cuts them.
    const double p = std::clamp(ToPixelF(value), -1.0e6, 1.0e6);
    return static_cast<int>(std::lround(p));
}

// The inverse of ToPixelF. Pixels beyond From or To are extrapolated, not clamped, which Pan needs
// when it steps outside the axis.
double TAxisMap::ToValue(double pixel) const {
    if (To == From) {
        return Range.Min;
    }
    return Range.Min + (pixel - From) * (Range.Max - Range.Min) / (To - From);
}

double NiceStep(double rough) {
    if (!(rough > 0.0) || !std::isfinite(rough)) {
        return 1.0;
    }
    // Splits the value into a power of ten and a factor from 1 up to 10: 0.03 gives power 0.01 and
    // factor 3, so the result is 0.05. The tolerance keeps a factor such as 2.0000000001, which is
    // only rounding noise, from jumping to the next step.
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    const double m = rough / power;
    constexpr double eps = 1e-9;
    if (m <= 1.0 + eps) {
        return power;
    }
    if (m <= 2.0 + eps) {
        return 2.0 * power;
    }
    if (m <= 5.0 + eps) {
        return 5.0 * power;
    }
    return 10.0 * power;
}

double ValueLabelStep(TRange range, int axisPixels, int labelSize, int separationPercent) {
    const double width = range.Max - range.Min;
    if (!(width > 0.0) || axisPixels <= 0) {
        return 0.0;
    }
    // Pixels taken by one label and its gap, at least 1 so the step stays above zero. For a range
    // of 100 over 400 pixels, size 20 and 10 % separation this is 22, a rough step of 5.5, rounded
    // up to 10.
    const double perLabel = std::max(1.0, labelSize * (1.0 + separationPercent / 100.0));
    return NiceStep(width * perLabel / axisPixels);
}

std::vector<double> ValueLabelValues(TRange range, double step) {
    if (!(range.Max > range.Min) || !(step > 0.0)) {
        return {range.Min};
    }
    constexpr double eps = 1e-9;
    // Whole multiples are counted with a small tolerance, because a limit that is a multiple may
    // divide to just under it: 0.3 / 0.1 gives slightly less than 3, and a bare floor would lose
    // the label at 0.3.
    const double k0 = std::ceil(range.Min / step - eps);
    const double k1 = std::floor(range.Max / step + eps);
    std::vector<double> values;
    // Each value is computed as k * step instead of by repeated addition, so rounding errors do
    // not build up along the axis. The count is capped at 10000 labels.
    for (double k = k0; k <= k1 && values.size() < 10000; k += 1.0) {
        const double v = k * step;
        values.push_back(v == 0.0 ? 0.0 : v); // no negative zero
    }
    return values;
}

std::string FormatAxisValue(double value, const std::string& picture) {
    const auto point = picture.find('.');
    const std::string intPart = picture.substr(0, point);
    const std::string fracPart = point == std::string::npos ? "" : picture.substr(point + 1);
    const bool group = intPart.find(',') != std::string::npos;
    const int minInt = static_cast<int>(std::count(intPart.begin(), intPart.end(), '0'));
    int decimals = 0;
    int minFrac = 0;
    // Only the unbroken run of '0' right after the point sets the minimum number of decimals; a
    // '0' after a '#' just adds a place. "0#" gives at least one and at most two decimals.
    for (char c : fracPart) {
        if (c == '0' || c == '#') {
            if (c == '0' && minFrac == decimals) {
                ++minFrac;
            }
            ++decimals;
        }
    }

    char buf[64];
    // Formats the magnitude alone; the sign is put back at the end, so that padding and grouping
    // deal with digits only.
    std::snprintf(buf, sizeof buf, "%.*f", decimals, std::fabs(value));
    std::string digits(buf);
    std::string whole = digits.substr(0, digits.find('.'));
    std::string frac = decimals > 0 ? digits.substr(digits.find('.') + 1) : "";
    while (static_cast<int>(frac.size()) > minFrac && frac.back() == '0') {
        frac.pop_back();
    }
    // The integer part has no leading zeros; a lone zero goes when the picture asks for none.
    if (whole == "0" && minInt == 0 && !frac.empty()) {
        whole.clear();
    }
    if (static_cast<int>(whole.size()) < minInt) {
        whole = std::string(static_cast<size_t>(minInt) - whole.size(), '0') + whole;
    }
    std::string out;
    for (size_t i = 0; i < whole.size(); ++i) {
        // A comma goes before a digit when a multiple of three digits remains, never before the
        // first: "1234" becomes "1,234" and "123" stays as it is.
        if (group && i > 0 && (whole.size() - i) % 3 == 0) {
            out += ',';
        }
        out += whole[i];
    }
    if (!frac.empty()) {
        out += '.';
        out += frac;
    }
    // Tested on the rounded text, so a small negative value does not become "-0": -0.001 with
    // "0.00" gives "0.00".
    const bool zero = out.find_first_not_of("0.,") == std::string::npos;
    if (value < 0.0 && !zero) {
        out = '-' + out;
    }
    return out;
}

double PictureResolution(const std::string& picture) {
    const auto point = picture.find('.');
    if (point == std::string::npos) {
        return 1.0;
    }
    // Counts the same places that FormatAxisValue takes as decimals; the two must agree or
    // neighbouring labels could read the same.
    const auto decimals = std::count_if(picture.begin() + static_cast<std::ptrdiff_t>(point) + 1,
                                        picture.end(), [](char c) { return c == '0' || c == '#'; });
    return std::pow(10.0, -static_cast<double>(decimals));
}

std::vector<int> TextLabelsToDraw(std::span<const int> centres, int labelSize,
                                  int separationPercent) {
    std::vector<int> drawn;
    const double minDistance = labelSize * (1.0 + separationPercent / 100.0);
    int last = 0;
    for (size_t i = 0; i < centres.size(); ++i) {
        // The distance is measured from the last label drawn, not from the previous candidate.
        // With centres 0, 10, 25 and a minimum distance of 22, indices 0 and 2 are drawn.
        if (drawn.empty() || std::abs(centres[i] - last) >= minDistance) {
            drawn.push_back(static_cast<int>(i));
            last = centres[i];
        }
    }
    return drawn;
}

namespace {

// Value labels of a horizontal axis: formatted multiples of the step the axis can hold.
std::vector<TAxisLabel> HorizontalValueLabels(const TAxisInput& axis, const TAxisMap& map,
                                              int axisPixels) {
    // The label size along the axis: the wider of the labels at both ends.
    int size = axis.Labels.Height;
    // Level labels take up their text width along the axis, turned ones only their line height.
    if (axis.LabelsAngle == 0) {
        size = std::max(axis.Labels.Width(FormatAxisValue(axis.Range.Min, axis.ValuesFormat)),
                        axis.Labels.Width(FormatAxisValue(axis.Range.Max, axis.ValuesFormat)));
    }
    const double step =
        std::max(ValueLabelStep(axis.Range, axisPixels, size, axis.LabelsSeparation),
                 PictureResolution(axis.ValuesFormat));
    std::vector<TAxisLabel> labels;
    for (double v : ValueLabelValues(axis.Range, step)) {
        labels.push_back({v, FormatAxisValue(v, axis.ValuesFormat), map.ToPixel(v)});
    }
    return labels;
}

} // namespace

// The order of the steps matters: the heights above and below the plot come first, the plot height
// then decides the left axis's labels, their widest text fixes the plot's left edge, and only then
// can the horizontal axes be mapped and labelled.
TChartLayout ComputeLayout(int width, int height, const TMargins& margins, const TAxisInput& left,
                           const TAxisInput& top, const TAxisInput& bottom,
                           std::span<const double> pointX,
                           std::span<const std::string> pointLabels) {
    TChartLayout out;
    const int l = width * margins.Left / 100;
    // Edges are inclusive, hence the -1: a width of 400 with 4 % margins runs from 16 to 383.
    const int r = width - 1 - width * margins.Right / 100;
    const int t = height * margins.Top / 100;
    const int b = height - 1 - height * margins.Bottom / 100;

    // Vertical extents: the top axis's labels and ticks above the plot, the bottom axis's
    // line, labels and title below it.
    int plotTop = t;
    if (top.Visible) {
        out.TopLabelsBottom = t + top.Labels.Height;
        plotTop = out.TopLabelsBottom + top.TickLength + 1;
    }
    int plotBottom = b;
    if (bottom.Visible) {
        int depth = bottom.Labels.Height;
        if (bottom.LabelsAngle == 90) {
            depth = 0;
            if (bottom.TextLabels) {
                // Turned texts reach down by their width. All point labels count, even those
                // outside the range, so zooming leaves this depth alone.
                for (const std::string& s : pointLabels) {
                    depth = std::max(depth, bottom.Labels.Width(s));
                }
            } else {
                depth = std::max(
                    bottom.Labels.Width(FormatAxisValue(bottom.Range.Min, bottom.ValuesFormat)),
                    bottom.Labels.Width(FormatAxisValue(bottom.Range.Max, bottom.ValuesFormat)));
            }
        }
        out.BottomLabelsDepth = depth;
        const int title = bottom.TitleHeight > 0 ? bottom.TitleHeight + kLabelGap : 0;
        // Stacks the parts upwards from b. With b 195, title 10, depth 12 and line width 1,
        // plotBottom is 195 - 13 - 12 - 3 - 1 = 166, the labels start at 171 and the title at 186,
        // filling the rows to 195.
        plotBottom = b - title - depth - kLabelGap - bottom.AxisLineWidth;
        out.BottomLabelsTop = plotBottom + bottom.AxisLineWidth + kLabelGap + 1;
        out.TitleTop = out.BottomLabelsTop + depth + kLabelGap;
    }

    // The left axis: its step follows the plot's height, its widest label sets the plot's
    // left edge.
    out.Left = {left.Range, plotBottom, plotTop};
    int plotLeft = l;
    if (left.Visible) {
        const double step = std::max(ValueLabelStep(left.Range, plotBottom - plotTop,
                                                    left.Labels.Height, left.LabelsSeparation),
                                     PictureResolution(left.ValuesFormat));
        int widest = 0;
        for (double v : ValueLabelValues(left.Range, step)) {
            TAxisLabel label{v, FormatAxisValue(v, left.ValuesFormat), out.Left.ToPixel(v)};
            widest = std::max(widest, left.Labels.Width(label.Text));
            out.LeftLabels.push_back(std::move(label));
        }
        plotLeft = l + widest + kLabelGap;
        out.LeftLabelsRight = plotLeft - kLabelGap;
    }
    out.Plot = {plotLeft, plotTop, r, plotBottom};
    out.Top = {top.Range, plotLeft, r};
    out.Bottom = {bottom.Range, plotLeft, r};
    const int axisPixels = r - plotLeft;

    if (top.Visible) {
        out.TopLabels = HorizontalValueLabels(top, out.Top, axisPixels);
    }
    if (bottom.Visible) {
        if (bottom.TextLabels) {
            // The points' own labels at their X, in the order of the points; those outside
            // the axis's range are not shown.
            std::vector<int> centres;
            // Runs parallel to centres and leads from a kept label back to its point, since
            // skipped points make the two indices differ.
            std::vector<size_t> points;
            for (size_t i = 0; i < pointX.size() && i < pointLabels.size(); ++i) {
                if (pointX[i] < bottom.Range.Min || pointX[i] > bottom.Range.Max) {
                    continue;
                }
                centres.push_back(out.Bottom.ToPixel(pointX[i]));
                points.push_back(i);
            }
            // A size of 0 makes the required distance 0, so level text labels are all kept.
            const int size = bottom.LabelsAngle == 90 ? bottom.Labels.Height : 0;
            for (int k : TextLabelsToDraw(centres, size, bottom.LabelsSeparation)) {
                const size_t i = points[static_cast<size_t>(k)];
                out.BottomLabels.push_back({pointX[i], pointLabels[i], centres[k]});
            }
        } else {
            out.BottomLabels = HorizontalValueLabels(bottom, out.Bottom, axisPixels);
        }
    }
    return out;
}

TDragResult ClassifyZoomDrag(int x0, int y0, int x1, int y1, int minimumPixels) {
    const int dx = x1 - x0;
    const int dy = y1 - y0;
    // One long side is enough to count as a drag: with a minimum of 16, a move of (20, 1) zooms
    // and (20, 0) undoes.
    if (std::abs(dx) < minimumPixels && std::abs(dy) < minimumPixels) {
        return TDragResult::None;
    }
    return dx > 0 && dy > 0 ? TDragResult::Zoom : TDragResult::Undo;
}

void TZoomHistory::Remember(std::span<const TZoomAxis> axes) {
    // Later zooms and pans must not overwrite the first saved settings, or Undo would return to an
    // intermediate zoom.
    if (Active()) {
        return;
    }
    for (const TZoomAxis& a : axes) {
        saved_.push_back(*a.Scale);
    }
}

namespace {

// All three flags are cleared because EffectiveRange would otherwise ignore the limits. The values
// may come in either order, as a vertical axis yields the larger one for the upper pixel.
void Fix(TAxisScale& scale, double a, double b) {
    scale.Automatic = false;
    scale.AutomaticMinimum = false;
    scale.AutomaticMaximum = false;
    scale.Minimum = std::min(a, b);
    scale.Maximum = std::max(a, b);
}

} // namespace

void TZoomHistory::Zoom(std::span<const TZoomAxis> axes, int x0, int y0, int x1, int y1) {
    Remember(axes);
    for (const TZoomAxis& a : axes) {
        if (a.Horizontal) {
            Fix(*a.Scale, a.Map.ToValue(x0), a.Map.ToValue(x1));
        } else {
            Fix(*a.Scale, a.Map.ToValue(y0), a.Map.ToValue(y1));
        }
    }
}

void TZoomHistory::Pan(std::span<const TZoomAxis> axes, int dx, int dy) {
    Remember(axes);
    for (const TZoomAxis& a : axes) {
        const int d = a.Horizontal ? dx : dy;
        // The value distance covered by d pixels. Range 0..100 over pixels 0..200 dragged by 20
        // gives a shift of 10 and a new range of -10..90, which moves the content 20 pixels along
        // with the mouse.
        const double shift = a.Map.ToValue(a.Map.From + d) - a.Map.ToValue(a.Map.From);
        Fix(*a.Scale, a.Map.Range.Min - shift, a.Map.Range.Max - shift);
    }
}

void TZoomHistory::Undo(std::span<const TZoomAxis> axes) {
    if (!Active()) {
        return;
    }
    // Scales are matched by position, so the axes must come in the same order as when they were
    // saved.
    for (size_t i = 0; i < axes.size() && i < saved_.size(); ++i) {
        *axes[i].Scale = saved_[i];
    }
    saved_.clear();
}

} // namespace chart
