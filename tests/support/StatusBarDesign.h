// The main window's status bar as the status bar's tests build it.
#pragma once

#include "platform/ui/StatusBar.h"

#include <QFont>
#include <QWidget>

namespace ui {

// A status bar of the main window's design across the top 665x22 of `form`, in the form's
// font (MS Sans Serif, 11 pixels): four panels, 100, 50, 50 and 50 wide.
inline TStatusBar* AddDesignStatusBar(QWidget& form) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    form.setFont(font);
    auto* bar = new TStatusBar(&form);
    bar->setGeometry(0, 0, 665, 22);
    bar->SetPanelWidths({100, 50, 50, 50});
    return bar;
}

} // namespace ui
