#include "platform/chart/Chart.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace chart {

QFont ToQFont(const TChartFont& font) {
    QFont f(QString::fromStdString(font.Name));
    f.setPixelSize(std::max(1, std::abs(font.Height)));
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
}

TChart::~TChart() = default;

void TChart::AddSeries(TFastLineSeries* series) {
    series_.emplace_back(series);
    Invalidate();
}

namespace {
QEvent::Type InvalidatedEvent() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}
} // namespace

// The chart behaves as a window of its own: a change of its points reaches the screen with the
// message loop's next round of painting. Marking the widget dirty at once would let any forced
// repaint of the main window meanwhile (the block handler forces two per block) paint the
// chart in between, cleared and not yet refilled: a flicker, and a second full paint for
// every block.
void TChart::Invalidate() {
    if (!paintPending_) {
        paintPending_ = true;
        QCoreApplication::postEvent(this, new QEvent(InvalidatedEvent()));
    }
}

bool TChart::event(QEvent* event) {
    if (event->type() == InvalidatedEvent()) {
        if (paintPending_) { // else a paint since the change has shown it already
            update();
        }
        return true;
    }
    return ui::TControl::event(event);
}

void TChart::SettingsChanged() {
    backgroundLayout_.reset();
    widthCache_.clear();
    Invalidate();
}

bool TChart::TopAxisShown() const {
    return std::any_of(series_.begin(), series_.end(),
                       [](const auto& s) { return s->HorizAxis != THorizAxis::aBottomAxis; });
}

bool TChart::BottomAxisShown() const {
    return series_.empty() || std::any_of(series_.begin(), series_.end(), [](const auto& s) {
               return s->HorizAxis != THorizAxis::aTopAxis;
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
    const QFontMetrics fm(ToQFont(font));
    const std::string prefix = font.Name + '\x01' + std::to_string(font.Height) + '\x01';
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

TChartLayout TChart::Layout() const {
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
    const TFastLineSeries* labelled = nullptr;
    for (const auto& s : series_) {
        if (s->HasLabels() && s->HorizAxis != THorizAxis::aTopAxis) {
            labelled = s.get();
            break;
        }
    }

    TAxisInput left = AxisInput(LeftAxis, EffectiveRange(LeftAxis, yRange), true);
    TAxisInput top = AxisInput(TopAxis, EffectiveRange(TopAxis, xRange), TopAxisShown());
    TAxisInput bottom =
        AxisInput(BottomAxis, EffectiveRange(BottomAxis, xRange), BottomAxisShown());
    bottom.TextLabels = BottomAxis.LabelStyle == TAxisLabelStyle::talText ||
                        (BottomAxis.LabelStyle == TAxisLabelStyle::talAuto && labelled != nullptr);
    static const std::vector<double> noX;
    static const std::vector<std::string> noLabels;
    return ComputeLayout(width(), height(),
                         TMargins{MarginLeft, MarginRight, MarginTop, MarginBottom}, left, top,
                         bottom, labelled != nullptr ? labelled->X() : noX,
                         labelled != nullptr ? labelled->Labels() : noLabels);
}

std::vector<TZoomAxis> TChart::ZoomAxes(const TChartLayout& layout) {
    return {{&LeftAxis, layout.Left, false},
            {&TopAxis, layout.Top, true},
            {&BottomAxis, layout.Bottom, true}};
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

void TChart::RenderBackground(const TChartLayout& layout) {
    if (background_.size() != size()) {
        background_ = QImage(size(), QImage::Format_RGB32);
    }
    if (Gradient.Visible) {
        FillVerticalGradient(background_, Gradient.EndColor, Gradient.StartColor);
    } else {
        background_.fill(ui::ToQColor(Color));
    }

    QPainter p(&background_);
    const QRect plot = ToQRect(layout.Plot);
    if (BackWall.BrushStyle == TBrushStyle::bsSolid) {
        p.fillRect(plot, ui::ToQColor(BackWall.Color));
    }

    // Grids, behind everything else.
    p.save();
    p.setClipRect(plot);
    const bool top = TopAxisShown();
    const bool bottom = BottomAxisShown();
    if (LeftAxis.Grid.Visible) {
        p.setPen(ToQPen(LeftAxis.Grid));
        for (const TAxisLabel& l : layout.LeftLabels) {
            p.drawLine(plot.left(), l.Pos, plot.right(), l.Pos);
        }
    }
    if (bottom && BottomAxis.Grid.Visible) {
        p.setPen(ToQPen(BottomAxis.Grid));
        for (const TAxisLabel& l : layout.BottomLabels) {
            p.drawLine(l.Pos, plot.top(), l.Pos, plot.bottom());
        }
    }
    if (top && TopAxis.Grid.Visible) {
        p.setPen(ToQPen(TopAxis.Grid));
        for (const TAxisLabel& l : layout.TopLabels) {
            p.drawLine(l.Pos, plot.top(), l.Pos, plot.bottom());
        }
    }
    p.restore();

    // The back wall's border, and the frame around it.
    if (BackWall.Pen.Visible) {
        p.setPen(ToQPen(BackWall.Pen));
        p.drawRect(plot.adjusted(-1, -1, 0, 0));
    }
    if (Frame.Visible) {
        p.setPen(ToQPen(Frame));
        p.drawRect(plot.adjusted(-1, -1, 0, 0));
    }

    // Axis lines, outside the plotting area along its edges.
    if (LeftAxis.Axis.Visible) {
        const int w = std::max(1, LeftAxis.Axis.Width);
        p.fillRect(plot.left() - w, plot.top(), w, plot.height(),
                   ui::ToQColor(LeftAxis.Axis.Color));
    }
    if (bottom && BottomAxis.Axis.Visible) {
        const int w = std::max(1, BottomAxis.Axis.Width);
        p.fillRect(plot.left(), plot.bottom() + 1, plot.width(), w,
                   ui::ToQColor(BottomAxis.Axis.Color));
    }
    if (top && TopAxis.Axis.Visible) {
        const int w = std::max(1, TopAxis.Axis.Width);
        p.fillRect(plot.left(), plot.top() - w, plot.width(), w, ui::ToQColor(TopAxis.Axis.Color));
    }

    // Tick marks at the labels, pointing outwards.
    if (top && TopAxis.Ticks.Visible) {
        for (const TAxisLabel& l : layout.TopLabels) {
            p.fillRect(l.Pos, plot.top() - TopAxis.Ticks.Length, 1, TopAxis.Ticks.Length,
                       ui::ToQColor(TopAxis.Ticks.Color));
        }
    }
    if (LeftAxis.Ticks.Visible) {
        for (const TAxisLabel& l : layout.LeftLabels) {
            p.fillRect(plot.left() - LeftAxis.Ticks.Length, l.Pos, LeftAxis.Ticks.Length, 1,
                       ui::ToQColor(LeftAxis.Ticks.Color));
        }
    }
    if (bottom && BottomAxis.Ticks.Visible) {
        for (const TAxisLabel& l : layout.BottomLabels) {
            p.fillRect(l.Pos, plot.bottom() + 1, 1, BottomAxis.Ticks.Length,
                       ui::ToQColor(BottomAxis.Ticks.Color));
        }
    }

    // Labels.
    const auto labelFont = [&p](const TChartFont& f) {
        p.setFont(ToQFont(f));
        p.setPen(ui::ToQColor(f.Color));
        return QFontMetrics(p.font()).height();
    };
    {
        const int h = labelFont(LeftAxis.LabelsFont);
        for (const TAxisLabel& l : layout.LeftLabels) {
            p.drawText(QRect(0, l.Pos - h / 2, layout.LeftLabelsRight, h),
                       Qt::AlignRight | Qt::AlignVCenter, QString::fromStdString(l.Text));
        }
    }
    if (top) {
        const int h = labelFont(TopAxis.LabelsFont);
        for (const TAxisLabel& l : layout.TopLabels) {
            p.drawText(QRect(l.Pos - 100, layout.TopLabelsBottom - h, 200, h),
                       Qt::AlignHCenter | Qt::AlignBottom, QString::fromStdString(l.Text));
        }
    }
    if (bottom) {
        const int h = labelFont(BottomAxis.LabelsFont);
        const int depth = layout.BottomLabelsDepth;
        for (const TAxisLabel& l : layout.BottomLabels) {
            const QString text = QString::fromStdString(l.Text);
            if (BottomAxis.LabelsAngle == 90) {
                // Turned to read upwards; the label's end lies next to the axis.
                p.save();
                p.translate(l.Pos, layout.BottomLabelsTop);
                p.rotate(-90);
                p.drawText(QRect(-depth, -h / 2, depth, h), Qt::AlignRight | Qt::AlignVCenter,
                           text);
                p.restore();
            } else {
                p.drawText(QRect(l.Pos - 100, layout.BottomLabelsTop, 200, h),
                           Qt::AlignHCenter | Qt::AlignTop, text);
            }
        }
        if (!BottomAxis.Title.Caption.empty()) {
            const int th = labelFont(BottomAxis.Title.Font);
            p.drawText(QRect(plot.left(), layout.TitleTop, plot.width(), th),
                       Qt::AlignHCenter | Qt::AlignTop,
                       QString::fromStdString(BottomAxis.Title.Caption));
        }
    }
}

void TChart::PaintSeries(QPainter& p, const TChartLayout& layout) {
    if (ClipPoints) {
        p.setClipRect(ToQRect(layout.Plot));
    }
    for (const auto& s : series_) {
        const int n = s->Count();
        if (n == 0) {
            continue;
        }
        const TAxisMap& xMap = s->HorizAxis == THorizAxis::aTopAxis ? layout.Top : layout.Bottom;
        line_.resize(n);
        const double* x = s->X().data();
        const double* y = s->Y().data();
        for (int i = 0; i < n; ++i) {
            line_[i] = QPoint(xMap.ToPixel(x[i]), layout.Left.ToPixel(y[i]));
        }
        QPen pen(ui::ToQColor(s->LinePen.Color));
        pen.setCosmetic(true);
        pen.setWidth(std::max(1, s->LinePen.Width));
        p.setPen(pen);
        if (n == 1) {
            p.drawPoint(line_[0]);
        } else {
            p.drawPolyline(line_);
        }
    }
    p.setClipping(false);
}

void TChart::paintEvent(QPaintEvent*) {
    paintPending_ = false;
    ++paintCount_;
    const TChartLayout layout = Layout();
    if (backgroundLayout_ == nullptr || !(*backgroundLayout_ == layout) ||
        background_.size() != size()) {
        RenderBackground(layout);
        backgroundLayout_ = std::make_unique<TChartLayout>(layout);
    }
    QPainter p(this);
    p.drawImage(0, 0, background_);
    PaintSeries(p, layout);
    if (drag_ == TDrag::Zoom) {
        p.setPen(QPen(Qt::white, 0));
        p.drawRect(QRect(dragStart_, dragLast_).normalized());
    }
}

void TChart::resizeEvent(QResizeEvent* event) {
    ui::TControl::resizeEvent(event);
    backgroundLayout_.reset();
}

void TChart::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (drag_ != TDrag::None || !ToQRect(Layout().Plot).contains(pos)) {
        return;
    }
    if (event->button() == Qt::LeftButton && AllowZoom) {
        drag_ = TDrag::Zoom;
    } else if (event->button() == Qt::RightButton && AllowPanning) {
        drag_ = TDrag::Pan;
    } else {
        return;
    }
    dragStart_ = dragLast_ = pos;
}

void TChart::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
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
    const QPoint pos = event->position().toPoint();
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
