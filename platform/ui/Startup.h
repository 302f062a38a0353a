// What the application checks before it starts the toolkit: the session bus answers, the
// scale variables are ones the program can honour, and the display can be reached. Each check
// that fails says so in one line on standard error. All of it runs on the thread that starts
// the toolkit, before it exists.
#pragma once

#include "platform/ui/Scale.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <string_view>

namespace ui {

// The logical dots per inch of a screen at 100 %.
inline constexpr double kBaseDpi = 96.0;

// The toolkit's scale variables QT_SCALE_FACTOR and QT_SCREEN_SCALE_FACTORS, and QT_FONT_DPI of
// which it makes one: one whose factor is not a number within kMinScale..kMaxScale (0, -1,
// nan, inf, 1e9, text; for the dots per inch kBaseDpi times that) is removed from the
// environment with one line on standard error, and the program runs as without it.
void RefuseUnusableScales();

// With the toolkit started: the scale of a screen that is outside kMinScale..kMaxScale (the
// variables' factors together, the display's own setting such as X's Xft.dpi); nothing when
// every screen's is within.
std::optional<double> UnusableScreenScale();
// Says in one line that `refused` is ignored, and sets the environment so that a toolkit
// started next runs at 100 %, unscaled.
void TurnScalingOff(double refused);

// How long the session bus has to answer a new connection: the authentication and the reply
// to Hello.
inline constexpr std::chrono::milliseconds kSessionBusLimit{500};

// Whether the session bus named by `address` (the form of DBUS_SESSION_BUS_ADDRESS) answers a
// new connection within `limit`: true when it does, or when none of its addresses takes the
// connection (a client then fails at once); false when one takes it and stays silent. Only
// Unix socket addresses are tried; an address of another kind counts as answering.
bool SessionBusAnswers(std::string_view address, std::chrono::milliseconds limit);

// The toolkit connects to the session bus for its accessibility bridge (the screen reader's
// view of the window) on the GUI thread and waits for it without a limit. Where the session
// bus (DBUS_SESSION_BUS_ADDRESS, without it the bus in XDG_RUNTIME_DIR) does not answer
// (SessionBusAnswers), the program says so in one line on standard error
// and goes on without it: the toolkit is given a bus address that fails at once.
void AvoidSilentSessionBus();

// Starts the toolkit with `start`. When the toolkit finds no display to run on (the platform
// cannot connect, or cannot be loaded at all), it would print its reasons and abort; instead
// the program writes one line naming what is missing and ends with kNoDisplayStatus. What the
// toolkit says while it starts is held back and passed on once it runs.
template <class Start> auto StartToolkit(Start&& start);
inline constexpr int kNoDisplayStatus = 1;

// The one line (without the program's name) that tells what is missing, from the platforms
// the toolkit tried (its messages while it starts) and the display variables.
QString NoDisplayLine(const QStringList& toolkitMessages);

namespace detail {
void HoldToolkitMessages();
void PassOnToolkitMessages();
} // namespace detail

template <class Start> auto StartToolkit(Start&& start) {
    detail::HoldToolkitMessages();
    auto started = start();
    detail::PassOnToolkitMessages();
    return started;
}

} // namespace ui
