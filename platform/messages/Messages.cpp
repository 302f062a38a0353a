/*
 * Carries a message number and its two parameters through Qt's event queue, in an event whose type
 * is registered once, on first use.
 */
#include "platform/messages/Messages.h"

#include <QCoreApplication>

namespace messages {

QEvent::Type TMessageEvent::EventType() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

TMessageEvent::TMessageEvent(UINT msg, WPARAM wParam, LPARAM lParam) : QEvent(EventType()) {
    Message.Msg = msg;
    Message.WParam = wParam;
    Message.LParam = lParam;
}

bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (window == nullptr) {
        return false;
    }
    // The queue owns the event and deletes it after delivery.
    QCoreApplication::postEvent(window, new TMessageEvent(msg, wParam, lParam));
    return true;
}

} // namespace messages
