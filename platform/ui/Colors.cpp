/*
 * Splits plain colours into channels, so 0x008080 becomes red 128, green 128, blue 0; system
 * colours follow the palette at each call.
 */
#include "platform/ui/Colors.h"

#include <QGuiApplication>
#include <QPalette>

namespace ui {

QColor ToQColor(TColor color) {
    switch (color) {
    case clBtnFace:
        return QGuiApplication::palette().color(QPalette::Button);
    case clWindowText:
        return QGuiApplication::palette().color(QPalette::WindowText);
    default:
        return QColor(RedOf(color), GreenOf(color), BlueOf(color));
    }
}

} // namespace ui
