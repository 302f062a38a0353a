// Colours as 0x00BBGGRR values, the form the window designs use, converted to Qt's at the
// edge of this layer. Values with the top byte 0xFF name a system colour instead.
#pragma once

#include <QColor>

#include <cstdint>

namespace ui {

using TColor = uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clGray = 0x808080;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clWhite = 0xFFFFFF;
// System colours: resolved through the application's palette.
constexpr TColor clBtnFace = 0xFF00000F;
constexpr TColor clWindowText = 0xFF000008;

constexpr int RedOf(TColor c) {
    return static_cast<int>(c & 0xFF);
}
constexpr int GreenOf(TColor c) {
    return static_cast<int>((c >> 8) & 0xFF);
}
constexpr int BlueOf(TColor c) {
    return static_cast<int>((c >> 16) & 0xFF);
}

// The colour as Qt paints it. System colours come from the application's palette.
QColor ToQColor(TColor color);

// 0xAARRGGBB with full alpha, the pixel value of a Format_RGB32 image. For plain colours only.
constexpr uint32_t ToRgb32(TColor c) {
    return 0xFF000000u | (static_cast<uint32_t>(RedOf(c)) << 16) |
           (static_cast<uint32_t>(GreenOf(c)) << 8) | static_cast<uint32_t>(BlueOf(c));
}

} // namespace ui
