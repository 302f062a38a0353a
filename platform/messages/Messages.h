// Window messages: a number with two parameters, posted to a window's queue and handed to
// the window's handler for that number by the message loop. Any QObject receives them, so
// that the wave input posts its notices without depending on the widgets, and the forms of
// the ui layer dispatch them.
#pragma once

#include <QEvent>
#include <QObject>

#include <cstdint>

namespace messages {

using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// A window as a target for messages. Any QObject can receive them; forms dispatch them.
using HWND = QObject*;

struct TMessage {
    UINT Msg = 0;
    WPARAM WParam = 0;
    LPARAM LParam = 0;
    LRESULT Result = 0;
};

// The event that carries one posted message through Qt's queue.
class TMessageEvent : public QEvent {
public:
    TMessageEvent(UINT msg, WPARAM wParam, LPARAM lParam);
    static QEvent::Type EventType();

    TMessage Message;
};

// Appends a message to the window's queue and returns at once. Thread-safe. Returns false
// for a null window.
bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

} // namespace messages
