/*
 * Sits in front of three libpulse functions to produce lost input and stalls inside a real
 * recording. The Inject functions only set atomic counters and a flag; pa_stream_peek acts on them
 * when it next runs. The overflow callback it fires is the one noted as
 * pa_stream_set_overflow_callback passed through, and connecting a recording stream ends a stall.
 */
#include "tests/wavein/LibpulseFaults.h"

#include <pulse/stream.h>

#include <atomic>
#include <mutex>

#include <dlfcn.h>

namespace libpulse_faults {

namespace {

std::atomic<int> overflows{0};
std::atomic<int> holes{0};
std::atomic<bool> stalling{false};

// The overflow callback of the stream that set one last.
std::mutex mutex;
pa_stream* callbackStream = nullptr;
pa_stream_notify_cb_t callback = nullptr;
void* callbackData = nullptr;

template <class F> F Next(const char* name) {
    // RTLD_NEXT skips this program's own definition; finding that one again would recurse without
    // end.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Takes one from `counter` if it has any.
bool TakeOne(std::atomic<int>& counter) {
    int n = counter.load();
    // A failed exchange reloads n, so when two threads want the last one, the loser sees 0 and
    // stops.
    while (n > 0 && !counter.compare_exchange_weak(n, n - 1)) {
    }
    return n > 0;
}

} // namespace

void InjectOverflows(int count) {
    overflows += count;
}

void InjectHoles(int count) {
    holes += count;
}

void InjectStall() {
    stalling = true;
}

bool Stalling() {
    return stalling.load();
}

int Pending() {
    return overflows.load() + holes.load();
}

} // namespace libpulse_faults

using namespace libpulse_faults;

extern "C" {

void pa_stream_set_overflow_callback(pa_stream* s, pa_stream_notify_cb_t cb, void* userdata) {
    static const auto real =
        Next<void (*)(pa_stream*, pa_stream_notify_cb_t, void*)>("pa_stream_set_overflow_callback");
    {
        const std::lock_guard lock(mutex);
        callbackStream = s;
        callback = cb;
        callbackData = userdata;
    }
    real(s, cb, userdata);
}

int pa_stream_peek(pa_stream* s, const void** data, size_t* nbytes) {
    static const auto real = Next<int (*)(pa_stream*, const void**, size_t*)>("pa_stream_peek");
    if (stalling.load()) {
        static const auto drop = Next<int (*)(pa_stream*)>("pa_stream_drop");
        // A hole has a size but no data and must be dropped too, so the loop tests the size alone.
        while (real(s, data, nbytes) == 0 && *nbytes > 0) {
            drop(s);
        }
        *data = nullptr;
        *nbytes = 0;
        return 0;
    }
    const int rc = real(s, data, nbytes);
    if (rc != 0 || *data == nullptr || *nbytes == 0) {
        return rc;
    }
    // One fault per fragment, holes first: with one of each pending, the first fragment becomes a
    // hole and the second brings the callback.
    if (TakeOne(holes)) {
        *data = nullptr; // the fragment, dropped as usual, becomes a hole of its length
    } else if (TakeOne(overflows)) {
        pa_stream_notify_cb_t cb = nullptr;
        void* userdata = nullptr;
        {
            // Copied under the lock but called after its release, so a callback may set a new one
            // without deadlock.
            const std::lock_guard lock(mutex);
            if (callbackStream == s) {
                cb = callback;
                userdata = callbackData;
            }
        }
        if (cb != nullptr) {
            cb(s, userdata);
        }
    }
    return rc;
}

int pa_stream_connect_record(pa_stream* s, const char* dev, const pa_buffer_attr* attr,
                             pa_stream_flags_t flags) {
    static const auto real =
        Next<int (*)(pa_stream*, const char*, const pa_buffer_attr*, pa_stream_flags_t)>(
            "pa_stream_connect_record");
    stalling = false;
    return real(s, dev, attr, flags);
}

} // extern "C"
