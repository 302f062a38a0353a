// A race of our own inside a libpulse callback, made on purpose: the ThreadSanitizer build
// must report it through the suppressions of tsan.supp. A suppression that matched any stack
// passing through libpulse would hide it, as it would hide every race of the capture layer's
// libpulse callbacks (the data callback of PulseDevice.cpp and the sink's Deliver below it).
//
// The main thread writes `shared` after it has let go of the main loop's lock; a timer of the
// main loop then writes it from the loop's thread. Nothing orders the two writes: the main
// thread waits for the timer on a relaxed flag, which ThreadSanitizer does not count as
// synchronisation, and touches the lock again only after the race.
#include <pulse/mainloop-api.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

int shared = 0;
std::atomic<bool> fired{false};

void OnTimer(pa_mainloop_api* api, pa_time_event* event, const struct timeval*, void*) {
    shared = 2; // the race
    api->time_free(event);
    fired.store(true, std::memory_order_relaxed);
}

} // namespace

int main() {
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    if (loop == nullptr || pa_threaded_mainloop_start(loop) < 0) {
        std::fprintf(stderr, "no libpulse main loop\n");
        return 1;
    }
    pa_threaded_mainloop_lock(loop);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    struct timeval when {};
    pa_timeval_add(pa_gettimeofday(&when), 20 * PA_USEC_PER_MSEC);
    api->time_new(api, &when, &OnTimer, nullptr);
    pa_threaded_mainloop_unlock(loop);
    shared = 1; // the other side of the race
    while (!fired.load(std::memory_order_relaxed)) {
        std::this_thread::yield();
    }
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    std::printf("shared %d\n", shared);
    return 0;
}
