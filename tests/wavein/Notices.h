// A window stand-in for the tests of wave input: it records the notices posted to it.
#pragma once

#include "platform/messages/Messages.h"
#include "platform/wavein/WaveIn.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QTest>

#include <vector>

// The capture format: PCM, mono, 20000 samples per second, 16 bits.
inline wavein::WAVEFORMATEX Format20k() {
    wavein::WAVEFORMATEX f;
    f.wFormatTag = wavein::WAVE_FORMAT_PCM;
    f.nChannels = 1;
    f.nSamplesPerSec = 20000;
    f.wBitsPerSample = 16;
    f.nBlockAlign = 2;
    f.nAvgBytesPerSec = 40000;
    return f;
}

class NoticeRecorder : public QObject {
public:
    std::vector<messages::TMessage> notices;

    wavein::DWORD_PTR Callback() { return reinterpret_cast<wavein::DWORD_PTR>(this); }

    // Dispatches posted events until `count` notices of number `msg` are in, at most
    // `limitMs`. True when they arrived. It returns as soon as the notice is dispatched, as the
    // program's loop would hand the buffer back: the real capture tests time the blocks that
    // way. (QTest::qWaitFor sleeps 10 ms between passes of the loop, which lengthens every gap
    // between blocks by up to that much.)
    bool WaitFor(messages::UINT msg, std::size_t count, int limitMs = 3000) {
        QDeadlineTimer deadline(limitMs);
        while (Count(msg) < count) {
            if (deadline.hasExpired()) {
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }

    // Dispatches what is queued now and what arrives within `ms`.
    void Settle(int ms = 50) { QTest::qWait(ms); }

    std::size_t Count(messages::UINT msg) const {
        std::size_t n = 0;
        for (const auto& m : notices) {
            n += m.Msg == msg ? 1 : 0;
        }
        return n;
    }

protected:
    bool event(QEvent* e) override {
        if (e->type() == messages::TMessageEvent::EventType()) {
            notices.push_back(static_cast<messages::TMessageEvent*>(e)->Message);
            return true;
        }
        return QObject::event(e);
    }
};
