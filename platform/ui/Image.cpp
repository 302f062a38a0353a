#include "Image.h"

namespace ui {

TImage::TImage(QWidget* parent) : TControl(parent) {}

} // namespace ui
