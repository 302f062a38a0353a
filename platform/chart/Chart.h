// A chart with one fast-line series, painted with QPainter.
#pragma once

#include "Controls.h"

namespace chart {

class TChart : public ui::TControl {
    Q_OBJECT
public:
    explicit TChart(QWidget* parent);
};

} // namespace chart
