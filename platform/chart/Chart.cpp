#include "Chart.h"

namespace chart {

TChart::TChart(QWidget* parent) : ui::TControl(parent) {}

} // namespace chart
