#include "platform/chart/Chart.h"

#include "platform/ui/Scale.h"
#include <QCoreApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>

namespace chart {

QFont ToQFont(const TChartFont& font, double ratio) {
    QFont f(QString::fromStdString(font.Name));
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(std::abs(font.Height) * ratio))));
    return f;
}

namespace {

// A grid or line pen. With small dots the pattern is drawn in single pixels.
QPen ToQPen(const TChartPen& pen) {
    QPen p(ui::ToQColor(pen.Color));
    p.setCosmetic(true);
    p.setWidth(pen.SmallDots ? 1 : std::max(1, pen.Width));
    if (pen.SmallDots) {
        switch (pen.Style) {
        case TPenStyle::psDot:
            p.setDashPattern({1, 1});
            break;
        case TPenStyle::psDash:
            p.setDashPattern({4, 1});
            break;
        case TPenStyle::psDashDot:
            p.setDashPattern({4, 1, 1, 1});
            break;
        case TPenStyle::psDashDotDot:
            p.setDashPattern({4, 1, 1, 1, 1, 1});
            break;
        default:
            break;
        }
        return p;
    }
    switch (pen.Style) {
    case TPenStyle::psDash:
        p.setStyle(Qt::DashLine);
        break;
    case TPenStyle::psDot:
        p.setStyle(Qt::DotLine);
        break;
    case TPenStyle::psDashDot:
        p.setStyle(Qt::DashDotLine);
        break;
    case TPenStyle::psDashDotDot:
        p.setStyle(Qt::DashDotDotLine);
        break;
    case TPenStyle::psClear:
        p.setStyle(Qt::NoPen);
        break;
    default:
        break;
    }
    return p;
}

QRect ToQRect(const TPixelRect& r) {
    return QRect(QPoint(r.Left, r.Top), QPoint(r.Right, r.Bottom));
}

// Fills the image row by row from `top` (at row 0) to `bottom` (at the last row).
void FillVerticalGradient(QImage& image, ui::TColor top, ui::TColor bottom) {
    const int h = image.height();
    for (int y = 0; y < h; ++y) {
        const double t = h > 1 ? static_cast<double>(y) / (h - 1) : 0.0;
        const auto mix = [t](int a, int b) {
            return static_cast<uint32_t>(std::lround(a + (b - a) * t));
        };
        const uint32_t px = 0xFF000000u | mix(ui::RedOf(top), ui::RedOf(bottom)) << 16 |
                            mix(ui::GreenOf(top), ui::GreenOf(bottom)) << 8 |
                            mix(ui::BlueOf(top), ui::BlueOf(bottom));
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        std::fill(row, row + image.width(), px);
    }
}

} // namespace

TChart::TChart(QWidget* parent) : ui::TControl(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    SetRatio(ui::BoundedRatio(devicePixelRatioF()));
}

void TChart::SetRatio(double ratio) {
    if (ratio != ratio_) {
        ratio_ = ratio;
        backgroundLayout_.reset();
        shownKnown_ = false;
    }
}

QSize TChart::DeviceSize() const {
    if (ratio_ == 1.0) {
        return size();
    }
    return {static_cast<int>(std::lround(width() * ratio_)),
            static_cast<int>(std::lround(height() * ratio_))};
}

QRect TChart::DeviceRect() const {
    return QRect(QPoint(0, 0), DeviceSize());
}

// A rectangle of the widget's units as the screen pixels it covers, and back: each edge
// rounded outwards.
QRect TChart::ToDevice(const QRect& r) const {
    if (ratio_ == 1.0) {
        return r;
    }
    const auto lo = [this](int v) { return static_cast<int>(std::floor(v * ratio_)); };
    const auto hi = [this](int v) { return static_cast<int>(std::ceil((v + 1) * ratio_)) - 1; };
    return QRect(QPoint(lo(r.left()), lo(r.top())), QPoint(hi(r.right()), hi(r.bottom())));
}

QRect TChart::ToLogical(const QRect& r) const {
    if (ratio_ == 1.0) {
        return r;
    }
    const auto lo = [this](int v) { return static_cast<int>(std::floor(v / ratio_)); };
    const auto hi = [this](int v) { return static_cast<int>(std::ceil((v + 1) / ratio_)) - 1; };
    return QRect(QPoint(lo(r.left()), lo(r.top())), QPoint(hi(r.right()), hi(r.bottom())));
}

QPoint TChart::DevicePos(const QMouseEvent* event) const {
    if (ratio_ == 1.0) {
        return event->position().toPoint();
    }
    const QPointF p = event->position() * ratio_;
    return QPoint(static_cast<int>(std::floor(p.x())), static_cast<int>(std::floor(p.y())));
}

TChart::~TChart() = default;

void TChart::AddSeries(TFastLineSeries* series) {
    series_.emplace_back(series);
    Invalidate();
}

// The chart behaves as a window of its own: a change of its points reaches the screen with the
// message loop's next round of painting, or with its window's forced repaint after the change
// (ui::TForm::Update). Marking the widget dirty at once would let any other forced repaint of
// the window meanwhile (the block handler forces one before it refills the chart) paint the
// chart in between, cleared and not yet refilled: a flicker, and a second paint per block.
void TChart::Invalidate() {
    if (!paintPending_) {
        paintPending_ = true;
        QCoreApplication::postEvent(this, new QEvent(ui::DeferredInvalidateEvent()));
    }
}

bool TChart::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::ScreenChangeInternal:
    case QEvent::ParentChange:
        SetRatio(ui::BoundedRatio(devicePixelRatioF()));
        break;
    default:
        break;
    }
    if (event->type() == ui::DeferredInvalidateEvent()) {
        // The layout and the lines worked out once for both questions.
        const TChartLayout& layout = CachedLayout();
        const bool partial = paintPending_ && PartialRepaint(layout);
        const std::vector<TLine> lines = partial ? Lines(layout) : std::vector<TLine>();
        if (partial && lines == shownLines_) {
            paintPending_ = false; // the screen shows these very lines already
        }
        if (paintPending_) { // else a paint since the change has shown it already
            const QRegion area = PendingArea(layout, partial, lines);
            if (!area.isEmpty()) {
                if (ratio_ == 1.0) {
                    update(area);
                } else {
                    QRegion logical;
                    for (const QRect& r : area) {
                        logical += ToLogical(r);
                    }
                    update(logical);
                }
            } else {
                // Nothing of the change can be seen: neither the lines on the screen nor the
                // new ones reach into the chart (a zoomed or panned view beside them, or a
                // chart of no size). The screen shows the chart as it is, and an update of an
                // empty area would paint nothing, leaving the change pending for good.
                if (partial) {
                    shownLines_ = lines;
                }
                paintPending_ = false;
            }
        }
        return true;
    }
    return ui::TControl::event(event);
}

void TChart::BackgroundSettingChanged() {
    backgroundLayout_.reset();
    Invalidate();
}

void TChart::LayoutSettingChanged() {
    layoutKept_ = false;
    widthCache_.clear();
    BackgroundSettingChanged();
}

void TChart::SetColor(ui::TColor color) {
    color_ = color;
    BackgroundSettingChanged();
}

void TChart::SetGradient(const TChartGradient& gradient) {
    gradient_ = gradient;
    BackgroundSettingChanged();
}

void TChart::SetBackWall(const TChartWall& wall) {
    backWall_ = wall;
    BackgroundSettingChanged();
}

void TChart::SetFrame(const TChartPen& frame) {
    frame_ = frame;
    BackgroundSettingChanged();
}

void TChart::SetMargins(const TMargins& margins) {
    margins_ = margins;
    LayoutSettingChanged();
}

void TChart::SetClipPoints(bool clip) {
    clipPoints_ = clip;
    // The lines' pixels reach elsewhere: the next paint covers everything.
    BackgroundSettingChanged();
}

void TChart::SetLeftAxis(const TChartAxis& axis) {
    leftAxis_ = axis;
    LayoutSettingChanged();
}

void TChart::SetTopAxis(const TChartAxis& axis) {
    topAxis_ = axis;
    LayoutSettingChanged();
}

void TChart::SetBottomAxis(const TChartAxis& axis) {
    bottomAxis_ = axis;
    LayoutSettingChanged();
}

bool TChart::TopAxisShown() const {
    return std::any_of(series_.begin(), series_.end(),
                       [](const auto& s) { return s->HorizAxis() != THorizAxis::aBottomAxis; });
}

bool TChart::BottomAxisShown() const {
    return series_.empty() || std::any_of(series_.begin(), series_.end(), [](const auto& s) {
               return s->HorizAxis() != THorizAxis::aTopAxis;
           });
}

TRange TChart::SeriesXRange() const {
    bool any = false;
    TRange r;
    for (const auto& s : series_) {
        if (s->Count() == 0) {
            continue;
        }
        const TRange sr = AutoRange(s->X());
        r = any ? TRange{std::min(r.Min, sr.Min), std::max(r.Max, sr.Max)} : sr;
        any = true;
    }
    return r;
}

TTextMetrics TChart::Metrics(const TChartFont& font) const {
    const QFont qfont = ToQFont(font, ratio_);
    const QFontMetrics fm(qfont);
    const std::string prefix = font.Name + '\x01' + std::to_string(qfont.pixelSize()) + '\x01';
    auto* cache = &widthCache_;
    return {
        [fm, prefix, cache](const std::string& text) {
            const std::string key = prefix + text;
            auto it = cache->find(key);
            if (it == cache->end()) {
                if (cache->size() > 4096) {
                    cache->clear(); // long pans and zooms keep making new value labels
                }
                it = cache->emplace(key, fm.horizontalAdvance(QString::fromStdString(text))).first;
            }
            return it->second;
        },
        fm.height()};
}

TAxisInput TChart::AxisInput(const TChartAxis& axis, TRange range, bool shown) const {
    TAxisInput in;
    in.Visible = shown;
    in.Range = range;
    in.ValuesFormat = axis.AxisValuesFormat;
    in.LabelsSeparation = axis.LabelsSeparation;
    in.LabelsAngle = axis.LabelsAngle;
    in.Labels = Metrics(axis.LabelsFont);
    in.TickLength = axis.Ticks.Visible ? axis.Ticks.Length : 0;
    in.AxisLineWidth = axis.Axis.Visible ? axis.Axis.Width : 0;
    in.TitleHeight = axis.Title.Caption.empty() ? 0 : Metrics(axis.Title.Font).Height;
    return in;
}

const TFastLineSeries* TChart::LabelledSeries() const {
    for (const auto& s : series_) {
        if (s->HasLabels() && s->HorizAxis() != THorizAxis::aTopAxis) {
            return s.get();
        }
    }
    return nullptr;
}

TChart::TLayoutKey TChart::LayoutKey() const {
    TRange yRange;
    bool any = false;
    for (const auto& s : series_) {
        if (s->Count() > 0) {
            const TRange r = AutoRange(s->Y());
            yRange = any ? TRange{std::min(yRange.Min, r.Min), std::max(yRange.Max, r.Max)} : r;
            any = true;
        }
    }
    const TRange xRange = SeriesXRange();
    TLayoutKey key;
    const QSize device = DeviceSize();
    key.Width = device.width();
    key.Height = device.height();
    key.Ratio = ratio_;
    key.Left = {true, EffectiveRange(leftAxis_, yRange)};
    key.Top = {TopAxisShown(), EffectiveRange(topAxis_, xRange)};
    key.Bottom = {BottomAxisShown(), EffectiveRange(bottomAxis_, xRange)};
    key.TextLabels = bottomAxis_.LabelStyle == TAxisLabelStyle::talText ||
                     (bottomAxis_.LabelStyle == TAxisLabelStyle::talAuto && LabelledSeries());
    return key;
}

const TChartLayout& TChart::CachedLayout() const {
    static const std::vector<double> noX;
    static const std::vector<std::string> noLabels;
    const TFastLineSeries* labelled = LabelledSeries();
    const std::vector<double>& x = labelled != nullptr ? labelled->X() : noX;
    const std::vector<std::string>& labels = labelled != nullptr ? labelled->Labels() : noLabels;
    TLayoutKey key = LayoutKey();
    if (layoutKept_ && key == layoutKey_ && x == layoutX_ && labels == layoutLabels_) {
        return layout_;
    }
    TAxisInput left = AxisInput(leftAxis_, key.Left.Range, key.Left.Visible);
    TAxisInput top = AxisInput(topAxis_, key.Top.Range, key.Top.Visible);
    TAxisInput bottom = AxisInput(bottomAxis_, key.Bottom.Range, key.Bottom.Visible);
    bottom.TextLabels = key.TextLabels;
    layout_ = ComputeLayout(key.Width, key.Height, margins_, left, top, bottom, x, labels);
    layoutKey_ = std::move(key);
    layoutX_ = x;
    layoutLabels_ = labels;
    layoutKept_ = true;
    return layout_;
}

TChartLayout TChart::Layout() const {
    return CachedLayout();
}

std::vector<TZoomAxis> TChart::ZoomAxes(const TChartLayout& layout) {
    return {{&leftAxis_, layout.Left, false},
            {&topAxis_, layout.Top, true},
            {&bottomAxis_, layout.Bottom, true}};
}

void TChart::ZoomRect(int x0, int y0, int x1, int y1) {
    const TChartLayout layout = Layout();
    zoom_.Zoom(ZoomAxes(layout), x0, y0, x1, y1);
    Invalidate();
}

void TChart::PanBy(int dx, int dy) {
    const TChartLayout layout = Layout();
    zoom_.Pan(ZoomAxes(layout), dx, dy);
    Invalidate();
}

void TChart::UndoZoom() {
    const TChartLayout layout = Layout();
    zoom_.Undo(ZoomAxes(layout));
    Invalidate();
}

namespace {

enum class TSide { Left, Bottom, Top };

// One side of the plotting area with the axis drawn along it: the axis's grid runs across the
// area at its labels, its line and tick marks lie outside the area along that side.
struct TEdge {
    TSide Side;
    const TChartAxis& Axis;
    const std::vector<TAxisLabel>& Labels;
    bool Shown;
};

// The band `depth` pixels deep just outside the plotting area along one side.
QRect OutsideBand(const QRect& plot, TSide side, int depth) {
    switch (side) {
    case TSide::Left:
        return QRect(plot.left() - depth, plot.top(), depth, plot.height());
    case TSide::Bottom:
        return QRect(plot.left(), plot.bottom() + 1, plot.width(), depth);
    case TSide::Top:
        break;
    }
    return QRect(plot.left(), plot.top() - depth, plot.width(), depth);
}

// A tick mark: the one-pixel slice of that band at a label's position.
QRect TickAt(const QRect& plot, TSide side, int length, int pos) {
    const QRect band = OutsideBand(plot, side, length);
    return side == TSide::Left ? QRect(band.left(), pos, band.width(), 1)
                               : QRect(pos, band.top(), 1, band.height());
}

// A grid line across the plotting area at a label's position.
QLine GridLineAt(const QRect& plot, TSide side, int pos) {
    return side == TSide::Left ? QLine(plot.left(), pos, plot.right(), pos)
                               : QLine(pos, plot.top(), pos, plot.bottom());
}

} // namespace

bool TChart::BackgroundCurrent(const TChartLayout& layout) const {
    return backgroundLayout_ != nullptr && *backgroundLayout_ == layout &&
           background_.size() == DeviceSize();
}

void TChart::RenderBackground(const TChartLayout& layout) {
    if (background_.size() != DeviceSize()) {
        background_ = QImage(DeviceSize(), QImage::Format_RGB32);
    }
    // Painted in the screen's pixels, then shown one to one.
    background_.setDevicePixelRatio(1.0);
    if (gradient_.Visible) {
        FillVerticalGradient(background_, gradient_.EndColor, gradient_.StartColor);
    } else {
        background_.fill(ui::ToQColor(color_));
    }

    QPainter p(&background_);
    const QRect plot = ToQRect(layout.Plot);
    if (backWall_.BrushStyle == TBrushStyle::bsSolid) {
        p.fillRect(plot, ui::ToQColor(backWall_.Color));
    }

    const bool top = TopAxisShown();
    const bool bottom = BottomAxisShown();
    const TEdge edges[] = {{TSide::Left, leftAxis_, layout.LeftLabels, true},
                           {TSide::Bottom, bottomAxis_, layout.BottomLabels, bottom},
                           {TSide::Top, topAxis_, layout.TopLabels, top}};

    // Grids, behind everything else.
    p.save();
    p.setClipRect(plot);
    for (const TEdge& e : edges) {
        if (e.Shown && e.Axis.Grid.Visible) {
            p.setPen(ToQPen(e.Axis.Grid));
            for (const TAxisLabel& l : e.Labels) {
                p.drawLine(GridLineAt(plot, e.Side, l.Pos));
            }
        }
    }
    p.restore();

    // The back wall's border, and the frame around it.
    if (backWall_.Pen.Visible) {
        p.setPen(ToQPen(backWall_.Pen));
        p.drawRect(plot.adjusted(-1, -1, 0, 0));
    }
    if (frame_.Visible) {
        p.setPen(ToQPen(frame_));
        p.drawRect(plot.adjusted(-1, -1, 0, 0));
    }

    // Axis lines along the edges, then the tick marks at the labels, pointing outwards.
    for (const TEdge& e : edges) {
        if (e.Shown && e.Axis.Axis.Visible) {
            p.fillRect(OutsideBand(plot, e.Side, std::max(1, e.Axis.Axis.Width)),
                       ui::ToQColor(e.Axis.Axis.Color));
        }
    }
    for (const TEdge& e : edges) {
        if (e.Shown && e.Axis.Ticks.Visible) {
            for (const TAxisLabel& l : e.Labels) {
                p.fillRect(TickAt(plot, e.Side, e.Axis.Ticks.Length, l.Pos),
                           ui::ToQColor(e.Axis.Ticks.Color));
            }
        }
    }

    // Labels.
    const auto labelFont = [&p, this](const TChartFont& f) {
        p.setFont(ToQFont(f, ratio_));
        p.setPen(ui::ToQColor(f.Color));
        return QFontMetrics(p.font()).height();
    };
    // Half the width of the box a horizontal label is centred in.
    const int box = static_cast<int>(std::ceil(100 * ratio_));
    {
        const int h = labelFont(leftAxis_.LabelsFont);
        for (const TAxisLabel& l : layout.LeftLabels) {
            p.drawText(QRect(0, l.Pos - h / 2, layout.LeftLabelsRight, h),
                       Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(l.Text));
        }
    }
    if (top) {
        const int h = labelFont(topAxis_.LabelsFont);
        for (const TAxisLabel& l : layout.TopLabels) {
            p.drawText(QRect(l.Pos - box, layout.TopLabelsBottom - h, 2 * box, h),
                       Qt::AlignHCenter | Qt::AlignBottom, QString::fromStdString(l.Text));
        }
    }
    if (bottom) {
        const int h = labelFont(bottomAxis_.LabelsFont);
        const int depth = layout.BottomLabelsDepth;
        for (const TAxisLabel& l : layout.BottomLabels) {
            const QString text = QString::fromStdString(l.Text);
            if (bottomAxis_.LabelsAngle == 90) {
                // Turned to read upwards; the label's end lies next to the axis.
                p.save();
                p.translate(l.Pos, layout.BottomLabelsTop);
                p.rotate(-90);
                p.drawText(QRect(-depth, -h / 2, depth, h), Qt::AlignRight | Qt::AlignVCenter,
                           text);
                p.restore();
            } else {
                p.drawText(QRect(l.Pos - box, layout.BottomLabelsTop, 2 * box, h),
                           Qt::AlignHCenter | Qt::AlignTop, text);
            }
        }
        if (!bottomAxis_.Title.Caption.empty()) {
            const int th = labelFont(bottomAxis_.Title.Font);
            p.drawText(QRect(plot.left(), layout.TitleTop, plot.width(), th),
                       Qt::AlignHCenter | Qt::AlignTop,
                       QString::fromStdString(bottomAxis_.Title.Caption));
        }
    }
    p.end();
    background_.setDevicePixelRatio(ratio_);
}

std::vector<TChart::TLine> TChart::Lines(const TChartLayout& layout) const {
    std::vector<TLine> lines;
    for (const auto& s : series_) {
        const int n = s->Count();
        if (n == 0) {
            continue;
        }
        const TAxisMap& xMap = s->HorizAxis() == THorizAxis::aTopAxis ? layout.Top : layout.Bottom;
        TLine line;
        line.Points.resize(n);
        const double* x = s->X().data();
        const double* y = s->Y().data();
        for (int i = 0; i < n; ++i) {
            line.Points[i] = QPoint(xMap.ToPixel(x[i]), layout.Left.ToPixel(y[i]));
        }
        line.Color = ui::ToQColor(s->LinePen().Color);
        line.Width = std::max(1, s->LinePen().Width);
        lines.push_back(std::move(line));
    }
    return lines;
}

namespace {
// The plotting area's columns are split into this many strips; each strip is repainted from
// the highest to the lowest row that a line crosses in it.
constexpr int kStrips = 32;
} // namespace

QRegion TChart::LineArea(const std::vector<TLine>& before, const std::vector<TLine>& after,
                         const TChartLayout& layout) const {
    const QRect bounds = clipPoints_ ? ToQRect(layout.Plot) & DeviceRect() : DeviceRect();
    if (bounds.isEmpty()) {
        return {};
    }
    const int stripWidth = (bounds.width() + kStrips - 1) / kStrips;
    std::array<int, kStrips> top;
    std::array<int, kStrips> bottom;
    top.fill(INT_MAX);
    bottom.fill(INT_MIN);
    // A segment's pixels lie within a pen's width of the rectangle between its ends.
    const auto add = [&](QPoint a, QPoint b, int margin) {
        const int64_t l =
            std::max<int64_t>(int64_t{std::min(a.x(), b.x())} - margin, bounds.left());
        const int64_t r =
            std::min<int64_t>(int64_t{std::max(a.x(), b.x())} + margin, bounds.right());
        const int64_t t = std::max<int64_t>(int64_t{std::min(a.y(), b.y())} - margin, bounds.top());
        const int64_t d =
            std::min<int64_t>(int64_t{std::max(a.y(), b.y())} + margin, bounds.bottom());
        if (l > r || t > d) {
            return;
        }
        const int first = static_cast<int>((l - bounds.left()) / stripWidth);
        const int last = static_cast<int>((r - bounds.left()) / stripWidth);
        for (int s = first; s <= last; ++s) {
            top[s] = std::min(top[s], static_cast<int>(t));
            bottom[s] = std::max(bottom[s], static_cast<int>(d));
        }
    };
    for (const std::vector<TLine>* lines : {&before, &after}) {
        for (const TLine& line : *lines) {
            const QPolygon& pts = line.Points;
            if (pts.size() == 1) {
                add(pts[0], pts[0], line.Width);
            }
            for (qsizetype i = 1; i < pts.size(); ++i) {
                add(pts[i - 1], pts[i], line.Width);
            }
        }
    }
    // Neighbouring strips of about the same rows join into one rectangle: fewer rectangles to
    // clip to, for a few more pixels.
    std::array<QRect, kStrips> rects;
    int count = 0;
    for (int s = 0; s < kStrips; ++s) {
        if (top[s] > bottom[s]) {
            continue;
        }
        const int left = bounds.left() + s * stripWidth;
        const QRect strip(QPoint(left, top[s]),
                          QPoint(std::min(bounds.right(), left + stripWidth - 1), bottom[s]));
        if (count > 0) {
            QRect& last = rects[static_cast<size_t>(count - 1)];
            const QRect joined = last | strip;
            const auto area = [](const QRect& r) { return int64_t{r.width()} * r.height(); };
            if (last.right() + 1 == strip.left() &&
                area(joined) * 4 <= (area(last) + area(strip)) * 5 + 4 * 64) {
                last = joined;
                continue;
            }
        }
        rects[static_cast<size_t>(count++)] = strip;
    }
    QRegion region;
    for (int i = 0; i < count; ++i) {
        region += rects[static_cast<size_t>(i)];
    }
    return region;
}

bool TChart::PartialRepaint(const TChartLayout& layout) const {
    return shownKnown_ && !zoomRectShown_ && drag_ != TDrag::Zoom && BackgroundCurrent(layout);
}

QRegion TChart::PendingArea() const {
    const TChartLayout& layout = CachedLayout();
    const bool partial = PartialRepaint(layout);
    return PendingArea(layout, partial, partial ? Lines(layout) : std::vector<TLine>());
}

QRegion TChart::PendingArea(const TChartLayout& layout, bool partial,
                            const std::vector<TLine>& lines) const {
    return partial ? LineArea(shownLines_, lines, layout) : QRegion(DeviceRect());
}

namespace {
// Rounded down, for a divisor above 0.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}
} // namespace

const std::vector<QRect>& TChart::LineRuns(const QPolygon& pts, const QRect& clip) {
    // Each segment walked along its longer axis, one pixel a step, the other coordinate the
    // exact line's rounded to the nearest pixel (as Bresenham's walk has it), only over the part
    // inside the clip; the pixels gathered into runs along a row where the segment is flatter
    // than a diagonal and down a column where it is steeper.
    std::vector<QRect>& runs = runs_;
    runs.clear();
    int runX = 0;
    int runY = 0;
    int runW = 0;
    int runH = 0;
    const auto flush = [&] {
        if (runW > 0) {
            runs.emplace_back(runX, runY, runW, runH);
        }
    };
    const auto take = [&](int x, int y) {
        if (runW > 0) {
            if (runH == 1 && y == runY && x == runX + runW) {
                ++runW;
                return;
            }
            if (runW == 1 && x == runX && y == runY + runH) {
                ++runH;
                return;
            }
            if (x >= runX && x < runX + runW && y >= runY && y < runY + runH) {
                return;
            }
            flush();
        }
        runX = x;
        runY = y;
        runW = 1;
        runH = 1;
    };
    if (clip.isEmpty()) {
        return runs;
    }
    // One segment from (m0, n0) to (m1, n1), m along the longer axis, m0 <= m1; the pixel at m
    // is (m, round(n0 + (m - m0) * (n1 - n0) / (m1 - m0))), halves rounded up.
    const auto walk = [&](bool xMajor, int64_t m0, int64_t n0, int64_t m1, int64_t n1) {
        const int64_t lo = xMajor ? clip.left() : clip.top();
        const int64_t hi = xMajor ? clip.right() : clip.bottom();
        const int64_t nLo = xMajor ? clip.top() : clip.left();
        const int64_t nHi = xMajor ? clip.bottom() : clip.right();
        const int64_t first = std::max(m0, lo);
        const int64_t last = std::min(m1, hi);
        if (first > last) {
            return;
        }
        const int64_t dm = m1 - m0;
        const int64_t dn = n1 - n0;
        // n = n0 + q + r / (2 dm), 0 <= r < 2 dm; a step adds 2 dn to r, |dn| <= dm.
        int64_t q = 0;
        int64_t r = 0;
        if (dm > 0) {
            const int64_t num = 2 * (first - m0) * dn + dm;
            q = FloorDiv(num, 2 * dm);
            r = num - q * 2 * dm;
        }
        for (int64_t m = first;; ++m) {
            const int64_t n = n0 + q;
            if (n >= nLo && n <= nHi) {
                if (xMajor) {
                    take(static_cast<int>(m), static_cast<int>(n));
                } else {
                    take(static_cast<int>(n), static_cast<int>(m));
                }
            }
            if (m == last) {
                break;
            }
            r += 2 * dn;
            if (r >= 2 * dm) {
                r -= 2 * dm;
                ++q;
            } else if (r < 0) {
                r += 2 * dm;
                --q;
            }
        }
    };
    if (pts.size() == 1) {
        walk(true, pts[0].x(), pts[0].y(), pts[0].x(), pts[0].y());
    }
    for (qsizetype i = 1; i < pts.size(); ++i) {
        QPoint a = pts[i - 1];
        QPoint b = pts[i];
        if (std::max(a.x(), b.x()) < clip.left() || std::min(a.x(), b.x()) > clip.right() ||
            std::max(a.y(), b.y()) < clip.top() || std::min(a.y(), b.y()) > clip.bottom()) {
            continue;
        }
        const bool xMajor = std::abs(int64_t{b.x()} - a.x()) >= std::abs(int64_t{b.y()} - a.y());
        if (xMajor ? a.x() > b.x() : a.y() > b.y()) {
            std::swap(a, b);
        }
        if (xMajor) {
            walk(true, a.x(), a.y(), b.x(), b.y());
        } else {
            walk(false, a.y(), a.x(), b.y(), b.x());
        }
    }
    flush();
    return runs;
}

void TChart::PaintLines(QPainter& p, const TChartLayout& layout, const std::vector<TLine>& lines,
                        const QRegion& area) {
    const QRect plot = clipPoints_ ? ToQRect(layout.Plot) : DeviceRect();
    // Rectangle by rectangle of the painted area, each under a clip of its own, with the
    // segments that reach into it: a clip of one rectangle costs the line drawing nothing.
    for (const QRect& r : area) {
        const QRect clip = r & plot;
        if (clip.isEmpty()) {
            continue;
        }
        p.setClipRect(clip);
        for (const TLine& line : lines) {
            const QPolygon& pts = line.Points;
            if (line.Width == 1) {
                // As a line-to draws it: the pixels of each segment from one end to the other
                // (and so every point's own pixel), none beyond. The toolkit's polyline lights a
                // pixel past a point at some slopes, beyond the tip of a sharp turn.
                p.setPen(Qt::NoPen);
                p.setBrush(line.Color);
                const std::vector<QRect>& runs = LineRuns(pts, clip);
                p.drawRects(runs.data(), static_cast<int>(runs.size()));
                continue;
            }
            // Wider pens: flat ends and bevelled joins, which never reach past a point.
            QPen pen(line.Color);
            pen.setCosmetic(true);
            pen.setWidth(line.Width);
            pen.setCapStyle(Qt::FlatCap);
            pen.setJoinStyle(Qt::BevelJoin);
            p.setPen(pen);
            if (pts.size() == 1) {
                p.drawPoint(pts[0]);
                continue;
            }
            const int margin = line.Width;
            qsizetype first = -1;
            for (qsizetype i = 1; i <= pts.size(); ++i) {
                const bool reaches =
                    i < pts.size() &&
                    std::min(pts[i - 1].x(), pts[i].x()) - margin <= clip.right() &&
                    std::max(pts[i - 1].x(), pts[i].x()) + margin >= clip.left();
                if (reaches && first < 0) {
                    first = i - 1;
                } else if (!reaches && first >= 0) {
                    p.drawPolyline(pts.constData() + first, static_cast<int>(i - first));
                    first = -1;
                }
            }
        }
    }
    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
}

void TChart::paintEvent(QPaintEvent* event) {
    ++paintCount_;
    SetRatio(ui::BoundedRatio(devicePixelRatioF()));
    const TChartLayout& layout = CachedLayout();
    const bool backgroundKept = BackgroundCurrent(layout);
    if (!backgroundKept) {
        RenderBackground(layout);
        backgroundLayout_ = std::make_unique<TChartLayout>(layout);
    }
    // The lines worked out afresh for every paint: what the pending area was worked out for
    // may have changed since (the points, or the size in a splitter drag).
    std::vector<TLine> lines = Lines(layout);
    // The area to paint in the screen's pixels, the chart's unit.
    QRegion painted;
    if (ratio_ == 1.0) {
        painted = event->region();
    } else {
        for (const QRect& r : event->region()) {
            painted += ToDevice(r);
        }
    }
    QPainter p(this);
    // Each rectangle on its own: under a clip of one rectangle the copy is a plain one.
    for (const QRect& r : event->region()) {
        const QRect source = ToDevice(r) & background_.rect();
        if (source.isEmpty()) {
            continue;
        }
        p.setClipRect(r);
        if (ratio_ == 1.0) {
            p.drawImage(r.topLeft(), background_, r);
        } else {
            p.drawImage(QPointF(source.left() / ratio_, source.top() / ratio_), background_,
                        source);
        }
    }
    p.setClipping(false);
    // The lines and the zoom rectangle in the screen's pixels.
    if (ratio_ != 1.0) {
        p.scale(1.0 / ratio_, 1.0 / ratio_);
    }
    PaintLines(p, layout, lines, painted);
    const bool zoomRect = drag_ == TDrag::Zoom;
    if (zoomRect) {
        p.setPen(QPen(Qt::white, 0));
        p.drawRect(QRect(dragStart_, dragLast_).normalized());
    }

    if (!PaintsOnScreen(p)) {
        return; // a render elsewhere changes nothing on the screen
    }
    // Inside the painted area the screen now shows the chart as it is; outside it, what it
    // showed before. That is the whole chart when everything that changed lies inside.
    QRegion changed;
    if (!backgroundKept || !shownKnown_ || zoomRectShown_ || zoomRect) {
        changed = QRegion(DeviceRect());
    } else if (!(lines == shownLines_)) {
        changed = LineArea(shownLines_, lines, layout);
    }
    if (changed.subtracted(painted).isEmpty()) {
        shownLines_ = std::move(lines);
        shownKnown_ = true;
        zoomRectShown_ = zoomRect;
        paintPending_ = false;
    } else {
        // A paint of part of the chart that the changes reach beyond: the rest follows.
        shownKnown_ = false;
        update();
    }
}

void TChart::resizeEvent(QResizeEvent* event) {
    ui::TControl::resizeEvent(event);
    backgroundLayout_.reset();
    shownKnown_ = false;
}

void TChart::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = DevicePos(event);
    if (drag_ != TDrag::None || !ToQRect(Layout().Plot).contains(pos)) {
        return;
    }
    if (event->button() == Qt::LeftButton && allowZoom_) {
        drag_ = TDrag::Zoom;
    } else if (event->button() == Qt::RightButton && allowPanning_) {
        drag_ = TDrag::Pan;
    } else {
        return;
    }
    dragStart_ = dragLast_ = pos;
}

void TChart::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = DevicePos(event);
    if (drag_ == TDrag::Zoom) {
        dragLast_ = pos;
        update();
    } else if (drag_ == TDrag::Pan) {
        const QPoint d = pos - dragLast_;
        dragLast_ = pos;
        if (!d.isNull()) {
            PanBy(d.x(), d.y());
        }
    }
}

void TChart::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = DevicePos(event);
    if (drag_ == TDrag::Zoom && event->button() == Qt::LeftButton) {
        drag_ = TDrag::None;
        switch (ClassifyZoomDrag(dragStart_.x(), dragStart_.y(), pos.x(), pos.y())) {
        case TDragResult::Zoom:
            ZoomRect(dragStart_.x(), dragStart_.y(), pos.x(), pos.y());
            break;
        case TDragResult::Undo:
            UndoZoom();
            break;
        case TDragResult::None:
            break;
        }
        update();
    } else if (drag_ == TDrag::Pan && event->button() == Qt::RightButton) {
        if (pos != dragLast_) {
            PanBy(pos.x() - dragLast_.x(), pos.y() - dragLast_.y());
        }
        drag_ = TDrag::None;
    }
}

} // namespace chart
