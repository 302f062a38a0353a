#include "platform/wavein/WaveIn.h"

#include "platform/messages/Diagnostic.h"
#include "platform/wavein/Device.h"
#include "platform/wavein/SpscRing.h"
#include "platform/wavein/SystemDevice.h"

#include <QPointer>
#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <span>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace wavein {

namespace {

// How many buffers may be with the device at once (queued, being filled, or full and not yet
// taken back by the GUI thread). The program uses one.
constexpr std::size_t kMaxBuffers = 64;

DeviceFactory& Factory() {
    static DeviceFactory factory;
    return factory;
}

CallTrace& Trace() {
    static CallTrace trace;
    return trace;
}

void Record(const char* name, HWAVEIN h, const WAVEFORMATEX* format = nullptr,
            const WAVEHDR* header = nullptr) {
    if (Trace()) {
        Trace()(CallRecord{name, h, format, header});
    }
}

// The layer's clock, in nanoseconds: the monotonic clock, or a test's.
std::atomic<Clock> clock{nullptr};

int64_t Now() noexcept {
    if (const Clock c = clock.load(std::memory_order_relaxed)) {
        return c();
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// One open device.
//
// Who touches what:
// - GUI thread: everything, except while `enabled_` is true, when `current_`, `filled_`, the
//   held frames and the consumer side of `queued_` belong to the device thread.
// - Device thread (Deliver): `current_`, `filled_`, the data and dwBytesRecorded of the buffer
//   it fills, the held frames, the consumer side of `queued_`, the producer side of `done_`,
//   the wake pipe. It never writes dwFlags: the GUI thread sets done and clears in-queue when
//   it takes a buffer back from `done_`, so the flags are only ever touched by one thread and
//   the program's checks of them (add, unprepare) need no lock.
//
// Between a buffer's return and the next buffer's arrival in the queue, the frames a device
// delivers are held. A sound server hands its frames over in pieces of its own size (tens of
// milliseconds), and a block completes somewhere inside one: the rest of that piece, and any
// piece that comes before the program hands a buffer back, was recorded after the block's
// last frame. The next buffer starts after the frames that stand for the time no buffer was
// queued (the time from the return to the hand-back, at the device's rate), whether they are
// held or still to come, and takes the rest: so a block follows the last one by the
// program's own time, whatever the pieces, and the frames of that time are dropped, as a
// device with no buffer drops them. A break in the sound (Discontinuity) ends the count.
//
// Hand-over of the buffer queue from the device thread back to the GUI thread (reset, close)
// does not rely on the sound system stopping its callbacks: the GUI thread clears `enabled_`
// and waits for `busy_` to fall, a Dekker-style gate on sequentially consistent atomics. A
// Deliver that starts afterwards sees `enabled_` false and returns without touching anything
// but the two flags. The wait is short, since Deliver never blocks, and it holds even when
// the device hangs in its stop call (PortAudio's has been seen to).
struct WaveInDevice final : FrameSink {
    // A buffer in the queue, with the time it was handed to the device.
    struct Queued {
        WAVEHDR* header = nullptr;
        int64_t at = 0;
    };

    QPointer<QObject> window; // null with CALLBACK_NULL
    std::unique_ptr<Device> device;

    SpscRing<Queued> queued_{kMaxBuffers}; // GUI -> device
    SpscRing<WAVEHDR*> done_{kMaxBuffers}; // device -> GUI
    WAVEHDR* current_ = nullptr;
    std::size_t filled_ = 0;
    std::size_t outstanding_ = 0; // GUI thread: added and not yet taken back
    DWORD blockAlign_ = 2;        // bytes per frame of the open format
    uint32_t rate_ = 0;           // frames per second of the open format
    bool started_ = false;        // GUI thread

    // Device thread: the frames delivered since the last buffer came back while none was
    // queued (`holding_`), the time it came back, and how many held frames made room for
    // newer ones.
    SpscRing<int16_t> held_;
    bool holding_ = false;
    int64_t returnedAt_ = 0;
    std::size_t heldLost_ = 0;
    std::size_t skip_ = 0; // frames of that time still to come, to be dropped

    std::atomic<bool> enabled_{false};
    std::atomic<bool> busy_{false};

    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    QSocketNotifier* notifier_ = nullptr;

    // Device thread.
    void Deliver(const int16_t* frames, std::size_t count) noexcept override {
        busy_.store(true);
        if (!enabled_.load()) {
            busy_.store(false);
            return;
        }
        for (;;) {
            if (current_ == nullptr && !Begin()) {
                break;
            }
            if (const std::span<const int16_t> front = held_.Front(); !front.empty()) {
                held_.Drop(Fill(front.data(), front.size()));
                continue;
            }
            if (count == 0) {
                break;
            }
            if (skip_ > 0) { // frames of the time no buffer was queued, still coming in
                const std::size_t n = skip_ < count ? skip_ : count;
                skip_ -= n;
                frames += n;
                count -= n;
                continue;
            }
            const std::size_t n = Fill(frames, count);
            frames += n;
            count -= n;
        }
        if (count > 0) {
            Hold(frames, count); // no buffer queued
        }
        busy_.store(false);
    }

    // Device thread: takes the next queued buffer, if any. When it came after the last one
    // went back, the frames of the time between are dropped from what is held.
    bool Begin() noexcept {
        Queued q;
        if (!queued_.Pop(q)) {
            return false;
        }
        current_ = q.header;
        filled_ = 0;
        if (holding_) {
            holding_ = false;
            constexpr int64_t kLongAway = 10'000'000'000; // ns; more than anything held
            const int64_t away = std::clamp<int64_t>(q.at - returnedAt_, 0, kLongAway);
            const auto due = static_cast<std::size_t>(away * rate_ / 1'000'000'000);
            skip_ = due > heldLost_ ? due - heldLost_ : 0;
            const std::size_t fromHeld = skip_ < held_.Size() ? skip_ : held_.Size();
            held_.Drop(fromHeld);
            skip_ -= fromHeld;
        } else {
            held_.Drop(held_.Size());
        }
        return true;
    }

    // Device thread: copies what fits of `count` frames into the current buffer and returns
    // how many; a full buffer goes back.
    std::size_t Fill(const int16_t* frames, std::size_t count) noexcept {
        const std::size_t room = (current_->dwBufferLength - filled_) / sizeof(int16_t);
        const std::size_t n = room < count ? room : count;
        std::memcpy(current_->lpData + filled_, frames, n * sizeof(int16_t));
        filled_ += n * sizeof(int16_t);
        if (filled_ == current_->dwBufferLength) {
            Complete();
        }
        return n;
    }

    // Device thread: keeps frames that found no buffer, when one went back since the last
    // start or break; the oldest make room when the store is full.
    void Hold(const int16_t* frames, std::size_t count) noexcept {
        if (!holding_) {
            return; // dropped
        }
        const std::size_t room = held_.Capacity() - held_.Size();
        if (count > room) {
            const std::size_t over = count - room;
            const std::size_t fromHeld = over < held_.Size() ? over : held_.Size();
            held_.Drop(fromHeld);
            heldLost_ += fromHeld;
            if (count > held_.Capacity()) {
                heldLost_ += count - held_.Capacity();
                frames += count - held_.Capacity();
                count = held_.Capacity();
            }
        }
        held_.Write(frames, count);
    }

    // Device thread or, while the device thread is kept out, GUI thread: nothing held.
    void Forget() noexcept {
        held_.Drop(held_.Size());
        holding_ = false;
        heldLost_ = 0;
        skip_ = 0;
    }

    // Device thread. The buffer being filled keeps its place and starts over.
    void Discontinuity() noexcept override {
        busy_.store(true);
        if (enabled_.load()) {
            filled_ = 0;
            Forget();
        }
        busy_.store(false);
    }

    // Device thread: hands the full buffer to the GUI thread and wakes it. The ring cannot be
    // full, since no more than kMaxBuffers headers are ever outstanding.
    void Complete() noexcept {
        current_->dwBytesRecorded = static_cast<DWORD>(filled_);
        done_.Push(current_);
        current_ = nullptr;
        filled_ = 0;
        holding_ = true;
        returnedAt_ = Now();
        heldLost_ = 0;
        skip_ = 0;
        const char byte = 1;
        // A full pipe already holds a wake-up; nothing more is needed then.
        [[maybe_unused]] const auto written = ::write(wakeWrite_, &byte, 1);
    }

    // GUI thread. Takes the returned buffer back: done, no longer queued, and its notice.
    void Return(WAVEHDR* h) {
        h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        --outstanding_;
        if (window) {
            messages::PostMessage(window.data(), MM_WIM_DATA,
                                  reinterpret_cast<messages::WPARAM>(this),
                                  reinterpret_cast<messages::LPARAM>(h));
        }
    }

    // GUI thread: everything the device thread has filled so far, in the order it was filled.
    void TakeDone() {
        WAVEHDR* h = nullptr;
        while (done_.Pop(h)) {
            Return(h);
        }
    }

    // GUI thread: from here on Deliver touches no buffer.
    void Revoke() {
        enabled_.store(false);
        while (busy_.load()) {
            std::this_thread::yield();
        }
    }

    // GUI thread: the gate first, so that the buffers are ours whatever the sound system does
    // next, then the device's stop if it was started.
    MMRESULT Halt() {
        Revoke();
        if (!started_) {
            return MMSYSERR_NOERROR;
        }
        started_ = false;
        return device->Stop();
    }

    // GUI thread, when the wake pipe is readable.
    void OnWake() {
        char sink[64];
        while (::read(wakeRead_, sink, sizeof sink) > 0) {
        }
        TakeDone();
    }

    ~WaveInDevice() { CloseWakePipe(); }

    bool OpenWakePipe() {
        int fds[2];
        if (::pipe(fds) != 0) {
            return false;
        }
        for (int fd : fds) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
        notifier_ = new QSocketNotifier(wakeRead_, QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, [this] { OnWake(); });
        return true;
    }

    void CloseWakePipe() {
        delete notifier_;
        notifier_ = nullptr;
        if (wakeRead_ >= 0) {
            ::close(wakeRead_);
            ::close(wakeWrite_);
        }
        wakeRead_ = wakeWrite_ = -1;
    }
};

namespace {

// Devices abandoned by their device (Device::Abandoned: a PortAudio stream that never
// confirmed its end): a late callback may still reach them, so they live until the process
// ends (reachable from here, and never destroyed).
void KeepUntilExit(std::unique_ptr<WaveInDevice> abandoned) {
    static auto* kept = new std::vector<std::unique_ptr<WaveInDevice>>;
    kept->push_back(std::move(abandoned));
}

// The open handles, GUI thread only: a stale or foreign handle is refused instead of being
// followed.
std::unordered_set<HWAVEIN>& Handles() {
    static auto* handles = new std::unordered_set<HWAVEIN>;
    return *handles;
}

bool Valid(HWAVEIN h) {
    return h != nullptr && Handles().count(h) != 0;
}

bool FormatRecordable(const WAVEFORMATEX& f) {
    return f.wFormatTag == WAVE_FORMAT_PCM && f.nChannels == 1 && f.wBitsPerSample == 16 &&
           f.nBlockAlign == 2 && f.nSamplesPerSec >= 1000 && f.nSamplesPerSec <= 192000 &&
           f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

void ReportOpenFailure(const std::string& why) {
    messages::PrintDiagnostic(QStringLiteral("the default sound input could not be opened: ") +
                              QString::fromStdString(why));
}

MMRESULT CheckHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
    if (!Valid(hwi)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (pwh == nullptr || cbwh != sizeof(WAVEHDR)) {
        return MMSYSERR_INVALPARAM;
    }
    return MMSYSERR_NOERROR;
}

// A buffer holds whole frames: a length that is not a multiple of the frame size would shift
// the frames of every later buffer by the bytes left over. Refused with the code the
// functions give for any other unusable header.
MMRESULT CheckLength(HWAVEIN hwi, const WAVEHDR* pwh) {
    return pwh->dwBufferLength % hwi->blockAlign_ == 0 ? MMSYSERR_NOERROR : MMSYSERR_INVALPARAM;
}

} // namespace

DeviceFactory SetDeviceFactoryForTesting(DeviceFactory factory) {
    return std::exchange(Factory(), std::move(factory));
}

Clock SetClockForTesting(Clock c) {
    return clock.exchange(c);
}

CallTrace SetCallTraceForTesting(CallTrace trace) {
    return std::exchange(Trace(), std::move(trace));
}

const char* DeviceNameForTesting(HWAVEIN handle) {
    return Valid(handle) ? handle->device->Name() : nullptr;
}

MMRESULT waveInOpen(HWAVEIN* phwi, UINT uDeviceID, const WAVEFORMATEX* pwfx, DWORD_PTR dwCallback,
                    DWORD_PTR, DWORD fdwOpen) {
    Record("waveInOpen", nullptr, pwfx);
    if (phwi == nullptr || pwfx == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    *phwi = nullptr;
    if (fdwOpen != CALLBACK_NULL && fdwOpen != CALLBACK_WINDOW) {
        return MMSYSERR_INVALFLAG;
    }
    if (uDeviceID != WAVE_MAPPER && uDeviceID != 0) {
        return MMSYSERR_BADDEVICEID;
    }
    if (!FormatRecordable(*pwfx)) {
        ReportOpenFailure("the format is not mono 16-bit PCM");
        return WAVERR_BADFORMAT;
    }

    auto h = std::make_unique<WaveInDevice>();
    h->blockAlign_ = pwfx->nBlockAlign;
    h->rate_ = pwfx->nSamplesPerSec;
    // Half a second: far more than a server's piece and a program's hand-back take.
    h->held_.Reset(std::max<std::size_t>(4096, h->rate_ / 2));
    if (fdwOpen == CALLBACK_WINDOW) {
        h->window = reinterpret_cast<QObject*>(dwCallback);
    }
    if (!h->OpenWakePipe()) {
        ReportOpenFailure("no pipe for the capture thread's wake-ups");
        return MMSYSERR_NOMEM;
    }
    h->device = Factory() ? Factory()() : MakeSystemDevice();
    std::string why;
    const MMRESULT rc = h->device->Open(pwfx->nSamplesPerSec, h.get(), why);
    if (rc != MMSYSERR_NOERROR) {
        ReportOpenFailure(why);
        if (h->device->Abandoned()) {
            // Its thread may still reach the sink some day: keep both.
            h->CloseWakePipe();
            KeepUntilExit(std::move(h));
        }
        return rc;
    }
    HWAVEIN handle = h.release();
    Handles().insert(handle);
    *phwi = handle;
    if (handle->window) {
        messages::PostMessage(handle->window.data(), MM_WIM_OPEN,
                              reinterpret_cast<messages::WPARAM>(handle), 0);
    }
    return MMSYSERR_NOERROR;
}

MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
    Record("waveInPrepareHeader", hwi, nullptr, pwh);
    if (const MMRESULT rc = CheckHeader(hwi, pwh, cbwh); rc != MMSYSERR_NOERROR) {
        return rc;
    }
    if (pwh->lpData == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    if (const MMRESULT rc = CheckLength(hwi, pwh); rc != MMSYSERR_NOERROR) {
        return rc;
    }
    pwh->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
    Record("waveInAddBuffer", hwi, nullptr, pwh);
    if (const MMRESULT rc = CheckHeader(hwi, pwh, cbwh); rc != MMSYSERR_NOERROR) {
        return rc;
    }
    if ((pwh->dwFlags & WHDR_PREPARED) == 0) {
        return WAVERR_UNPREPARED;
    }
    // Again here: the length may have been changed since the preparation.
    if (const MMRESULT rc = CheckLength(hwi, pwh); rc != MMSYSERR_NOERROR) {
        return rc;
    }
    if ((pwh->dwFlags & WHDR_INQUEUE) != 0) {
        hwi->TakeDone(); // it may have come back a moment ago
        if ((pwh->dwFlags & WHDR_INQUEUE) != 0) {
            return WAVERR_STILLPLAYING;
        }
    }
    if (hwi->outstanding_ == kMaxBuffers) {
        return MMSYSERR_NOMEM;
    }
    pwh->dwFlags = (pwh->dwFlags & ~WHDR_DONE) | WHDR_INQUEUE;
    pwh->dwBytesRecorded = 0;
    ++hwi->outstanding_;
    hwi->queued_.Push(WaveInDevice::Queued{pwh, Now()});
    return MMSYSERR_NOERROR;
}

MMRESULT waveInStart(HWAVEIN hwi) {
    Record("waveInStart", hwi);
    if (!Valid(hwi)) {
        return MMSYSERR_INVALHANDLE;
    }
    if (hwi->started_) {
        return MMSYSERR_NOERROR;
    }
    hwi->Forget();
    hwi->enabled_.store(true);
    const MMRESULT rc = hwi->device->Start();
    if (rc != MMSYSERR_NOERROR) {
        hwi->Revoke();
        return rc;
    }
    hwi->started_ = true;
    return MMSYSERR_NOERROR;
}

MMRESULT waveInReset(HWAVEIN hwi) {
    Record("waveInReset", hwi);
    if (!Valid(hwi)) {
        return MMSYSERR_INVALHANDLE;
    }
    const MMRESULT rc = hwi->Halt();
    hwi->TakeDone();
    if (hwi->current_ != nullptr) {
        hwi->current_->dwBytesRecorded = static_cast<DWORD>(hwi->filled_);
        hwi->Return(hwi->current_);
        hwi->current_ = nullptr;
        hwi->filled_ = 0;
    }
    hwi->Forget();
    WaveInDevice::Queued q;
    while (hwi->queued_.Pop(q)) {
        hwi->Return(q.header); // its recorded count was cleared when it was added
    }
    return rc;
}

MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, UINT cbwh) {
    Record("waveInUnprepareHeader", hwi, nullptr, pwh);
    if (const MMRESULT rc = CheckHeader(hwi, pwh, cbwh); rc != MMSYSERR_NOERROR) {
        return rc;
    }
    if ((pwh->dwFlags & WHDR_INQUEUE) != 0) {
        hwi->TakeDone();
        if ((pwh->dwFlags & WHDR_INQUEUE) != 0) {
            return WAVERR_STILLPLAYING;
        }
    }
    pwh->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

uint64_t InputOverflows(HWAVEIN hwi) {
    return Valid(hwi) ? hwi->device->Overflows() : 0;
}

MMRESULT waveInClose(HWAVEIN hwi) {
    Record("waveInClose", hwi);
    if (!Valid(hwi)) {
        return MMSYSERR_INVALHANDLE;
    }
    hwi->TakeDone();
    if (hwi->outstanding_ != 0) {
        return WAVERR_STILLPLAYING;
    }
    MMRESULT rc = hwi->Halt();
    const MMRESULT closed = hwi->device->Close();
    if (rc == MMSYSERR_NOERROR) {
        rc = closed;
    }
    if (std::string why; hwi->device->OpenGivenUp(why)) {
        ReportOpenFailure(why); // the open returned in hope, and the device never answered
    }
    Handles().erase(hwi);
    if (hwi->window) {
        messages::PostMessage(hwi->window.data(), MM_WIM_CLOSE,
                              reinterpret_cast<messages::WPARAM>(hwi), 0);
    }
    hwi->CloseWakePipe();
    if (hwi->device->Abandoned()) {
        // The device could not confirm that its thread has let go of the sink (a PortAudio
        // stream that never confirmed its end); the gate keeps a late call harmless as long
        // as this object lives, so it lives on.
        KeepUntilExit(std::unique_ptr<WaveInDevice>(hwi));
        return rc;
    }
    delete hwi;
    return rc;
}

} // namespace wavein
