// An image control: shows its picture unscaled from its top-left corner; where the control is
// larger than the picture, the parent's background shows.
#pragma once

#include "Controls.h"

namespace ui {

class TImage : public TControl {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent);
};

} // namespace ui
