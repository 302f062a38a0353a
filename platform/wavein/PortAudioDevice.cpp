#include "platform/wavein/PortAudioDevice.h"

#include "platform/wavein/RateConverter.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <dlfcn.h>
#include <pa_linux_alsa.h>
#endif

namespace wavein {

namespace {

using namespace std::chrono_literals;

// Together the open's and a stop's limits stay well inside the 2 s in which opening must
// fail and closing the window must end the program.
constexpr auto kOpenLimit = 1500ms;
constexpr auto kCallLimit = 700ms;
constexpr double kSuggestedLatency = 0.1; // seconds

bool forceConversion = false;

// ---- The control thread ----------------------------------------------------------------
//
// One thread for the whole process that makes every PortAudio call, one at a time. The GUI
// thread hands it a job and waits for it with a deadline. A job that misses its deadline is
// abandoned: the GUI thread goes on with an error, and until that job has finished the
// control thread counts as stuck and takes no new job, so that nothing queues up behind a
// hung call and no later call waits again. When the abandoned job does finish, its `late`
// part runs (to undo what nobody wants any more) and the thread takes jobs again.
//
// The thread and its state are never destroyed: the thread may be blocked inside PortAudio
// when the process ends, and must not find its state gone.
class Control {
public:
    static Control& Get() {
        static Control* control = new Control;
        return *control;
    }

    // GUI thread. True when `job` ran to its end within `limit`.
    bool Run(std::function<void()> job, std::chrono::milliseconds limit,
             std::function<void()> late = {}) {
        auto task = std::make_shared<Task>();
        task->job = std::move(job);
        task->late = std::move(late);
        std::unique_lock lock(mutex_);
        if (stuck_) {
            return false;
        }
        tasks_.push_back(task);
        wake_.notify_one();
        if (!finished_.wait_for(lock, limit, [&] { return task->done; })) {
            task->abandoned = true;
            stuck_ = true;
            return false;
        }
        return true;
    }

    // GUI thread.
    bool Stuck() {
        std::lock_guard lock(mutex_);
        return stuck_;
    }

private:
    struct Task {
        std::function<void()> job;
        std::function<void()> late;
        bool done = false;
        bool abandoned = false;
    };

    Control() {
        std::thread([this] { Loop(); }).detach();
#if defined(__GLIBC__)
        on_exit(&Control::AtExit, this);
#endif
    }

#if defined(__GLIBC__)
    // Whatever thread ends the process. A job that is still stuck in PortAudio (a frozen
    // sound server) goes on as soon as the server does, and carries on initialising ALSA,
    // loading its plugins and their libraries, while the process runs its exit handlers and
    // library destructors beside it: seen to abort the process in libgomp (which comes with
    // libsoxr), and a destructor may just as well free what the thread still uses. So then
    // the process ends at once, with its status, once the output is flushed; nothing the
    // exit would still do matters to an ending program.
    static void AtExit(int status, void* self) {
        auto* control = static_cast<Control*>(self);
        std::unique_lock lock(control->mutex_);
        if (control->stuck_) {
            std::fflush(nullptr);
            std::_Exit(status);
        }
    }
#endif

    // Control thread.
    void Loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !tasks_.empty(); });
            auto task = tasks_.front();
            tasks_.pop_front();
            lock.unlock();
            task->job();
            lock.lock();
            task->done = true;
            if (task->abandoned) {
                lock.unlock();
                if (task->late) {
                    task->late();
                }
                lock.lock();
                stuck_ = false;
            }
            finished_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<std::shared_ptr<Task>> tasks_;
    bool stuck_ = false;
};

// ---- Quiet back ends -----------------------------------------------------------------------
//
// On Linux, PortAudio's initialisation probes ALSA and JACK, and both print some hundred lines
// about devices and servers that are not there. The program's one line about its sound input
// would drown in them, so their message handlers are replaced by silent ones. Both libraries
// come in with PortAudio; they are looked up at run time so that neither becomes a build
// dependency of ours.
#if defined(__linux__)
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}
void QuietJack(const char*) {}

void SilenceBackends() {
    using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    if (auto* set = reinterpret_cast<int (*)(AlsaHandler)>(
            dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler"))) {
        set(&QuietAlsa);
    }
    using JackHandler = void (*)(const char*);
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
        if (auto* set = reinterpret_cast<void (*)(JackHandler)>(dlsym(RTLD_DEFAULT, name))) {
            set(&QuietJack);
        }
    }
}

// ALSA keeps the configuration it parsed for the first device it opened in a global cache for
// the life of the process. Once PortAudio has let go of ALSA, nothing of ours uses it, so the
// cache goes back too (and leak checkers stop reporting it).
void ReleaseBackendCaches() {
    if (auto* release =
            reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "snd_config_update_free_global"))) {
        release();
    }
}
#else
void SilenceBackends() {}
void ReleaseBackendCaches() {}
#endif

// Control thread. Ends one Pa_Initialize.
void TerminatePortAudio() {
    Pa_Terminate();
    ReleaseBackendCaches();
}

std::string PaText(PaError e) {
    return std::string(Pa_GetErrorText(e)) + " (PortAudio error " + std::to_string(e) + ")";
}

// ---- The stream ----------------------------------------------------------------------------

// Shared between the control thread (opens and closes it) and PortAudio's callback thread
// (reads it between start and stop). The converter's buffers are sized at the open and primed
// before every start, so that the callback allocates nothing.
struct Stream {
    PaStream* pa = nullptr;
    FrameSink* sink = nullptr;
    std::unique_ptr<RateConverter> converter; // null when the device records the wanted format
    // Overruns: runs of callbacks that PortAudio flagged with paInputOverflow (input lost
    // because it was not taken in time). Written by the callback thread only.
    std::atomic<uint64_t> overflows{0};
    bool overflowing = false; // callback thread
};

std::atomic<void (*)(bool)> callbackProbe{nullptr};

// PortAudio's callback thread: real-time, so no lock, no allocation, no waiting.
int Callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
             PaStreamCallbackFlags flags, void* user) {
    auto* s = static_cast<Stream*>(user);
    void (*probe)(bool) = callbackProbe.load(std::memory_order_relaxed);
    if (probe != nullptr) {
        probe(true);
    }
    const bool overflow = (flags & paInputOverflow) != 0;
    if (overflow && !s->overflowing) {
        s->overflows.fetch_add(1, std::memory_order_relaxed);
    }
    s->overflowing = overflow;
    const auto* in = static_cast<const int16_t*>(input);
    // Input was lost somewhere before or among these frames: with a fixed callback size,
    // PortAudio does not say where. So they are taken as the hole itself: a block begun before
    // them starts over, and the next block starts after them, rather than join two stretches
    // of sound. Converted, both points reach the sink only after the converter's delay, and
    // the converter tells it there.
    if (s->converter != nullptr) {
        if (overflow) {
            s->converter->Discontinuity();
        }
        if (in != nullptr) {
            s->converter->Process(in, frames, *s->sink);
        }
        if (overflow) {
            s->converter->Discontinuity();
        }
    } else if (overflow) {
        s->sink->Discontinuity();
    } else if (in != nullptr) {
        s->sink->Deliver(in, frames);
    }
    if (probe != nullptr) {
        probe(false);
    }
    return paContinue;
}

struct OpenResult {
    MMRESULT rc = MMSYSERR_BADDEVICEID;
    std::string why;
    Stream* stream = nullptr;
};

// Control thread.
void DoOpen(OpenResult& r, uint32_t rate, FrameSink* sink, bool convert) {
    SilenceBackends();
    PaError e = Pa_Initialize();
    if (e != paNoError) {
        r.why = "PortAudio could not start: " + PaText(e);
        return;
    }
    const PaDeviceIndex dev = Pa_GetDefaultInputDevice();
    const PaDeviceInfo* info = dev == paNoDevice ? nullptr : Pa_GetDeviceInfo(dev);
    if (info == nullptr || info->maxInputChannels < 1) {
        r.why = "there is no default input device (no sound server or sound card)";
        TerminatePortAudio();
        return;
    }
#if defined(__linux__)
    // PortAudio's ALSA host makes its period the callback's chunk times a power of two such
    // that the buffer holds at most this many periods (4 unless told). With 4, 0.1 s of
    // buffer means periods of 30 ms, and the callbacks come three at a time, back to back,
    // every 30 ms: the one buffer is full after the first of a burst, the next finds none
    // queued, and every block loses 10 ms and comes 60 ms after the last. Allowed enough
    // periods, the period is the chunk and the callbacks come one every 10 ms.
    if (const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
        api != nullptr && api->type == paALSA) {
        PaAlsa_SetNumPeriods(32);
    }
#endif
    PaStreamParameters p{};
    p.device = dev;
    p.channelCount = 1;
    p.sampleFormat = paInt16;
    // About 0.1 s of buffering below PortAudio. The lowest latency the device offers (20 ms
    // through ALSA's pulse plugin at 48 kHz) overran on a loaded machine and spliced blocks;
    // the callbacks still come every chunk, so the blocks are not delayed by it.
    p.suggestedLatency = kSuggestedLatency;

    auto s = std::make_unique<Stream>();
    s->sink = sink;
    double deviceRate = rate;
    bool needConversion = convert || Pa_IsFormatSupported(&p, nullptr, rate) != paFormatIsSupported;
    if (needConversion) {
        deviceRate = info->defaultSampleRate;
        if (Pa_IsFormatSupported(&p, nullptr, deviceRate) != paFormatIsSupported) {
            p.channelCount = std::min(2, info->maxInputChannels);
        }
    }
    // Chunks of 10 ms: short enough for a prompt block, and a fixed size for the buffers.
    const auto chunk = static_cast<unsigned long>(std::max(1l, std::lround(deviceRate / 100)));
    e = Pa_OpenStream(&s->pa, &p, nullptr, deviceRate, chunk, paClipOff, &Callback, s.get());
    if (e != paNoError) {
        r.why = "PortAudio could not open the default input: " + PaText(e);
        s.reset();
        TerminatePortAudio();
        return;
    }
    // PortAudio takes any rate within 1 % of the one asked for: a device at 20180 Hz is
    // opened for 20000 and would make every frequency 0.9 % off. What the stream really runs
    // at is converted like any other rate.
    const PaStreamInfo* stream = Pa_GetStreamInfo(s->pa);
    const double actual =
        stream != nullptr && stream->sampleRate > 0 ? stream->sampleRate : deviceRate;
    if (std::fabs(actual - rate) > 0.01) {
        needConversion = true;
    }
    if (needConversion) {
        s->converter = RateConverter::Create(actual, rate, p.channelCount, chunk, r.why);
        if (s->converter == nullptr) {
            Pa_CloseStream(s->pa);
            s.reset();
            TerminatePortAudio();
            return;
        }
    }
    r.rc = MMSYSERR_NOERROR;
    r.stream = s.release();
}

// Control thread.
void DoClose(Stream* s) {
    Pa_CloseStream(s->pa);
    delete s;
    TerminatePortAudio();
}

class PortAudioDevice final : public Device {
public:
    ~PortAudioDevice() override {
        if (stream_ != nullptr && !abandoned_) {
            Close();
        }
    }

    MMRESULT Open(uint32_t rate, FrameSink* sink, std::string& why) override {
        auto r = std::make_shared<OpenResult>();
        const bool convert = forceConversion;
        Control& control = Control::Get();
        const bool wasStuck = control.Stuck();
        const bool ran =
            control.Run([r, rate, sink, convert] { DoOpen(*r, rate, sink, convert); }, kOpenLimit,
                        [r] {
                            // Nobody waits for this open any more; its stream was
                            // never started, so no callback can have run.
                            if (r->stream != nullptr) {
                                DoClose(r->stream);
                            }
                        });
        if (!ran) {
            why = wasStuck ? "the sound system is still not answering"
                           : "the sound system did not answer within 1.5 s";
            return MMSYSERR_BADDEVICEID;
        }
        if (r->rc != MMSYSERR_NOERROR) {
            why = r->why;
            return r->rc;
        }
        stream_ = r->stream;
        return MMSYSERR_NOERROR;
    }

    // The converter forgets the sound before a stop here, on the control thread: the first
    // block after a restart holds nothing from before it.
    MMRESULT Start() override {
        return Call([](Stream* s) {
            if (s->converter != nullptr) {
                s->converter->Reset();
            }
            return Pa_StartStream(s->pa);
        });
    }

    // Abort rather than stop: a stop waits for the pending buffers to drain, which never
    // happens when the server stopped delivering.
    MMRESULT Stop() override {
        return Call([](Stream* s) { return Pa_AbortStream(s->pa); });
    }

    MMRESULT Close() override {
        if (stream_ == nullptr || abandoned_) {
            return MMSYSERR_ERROR;
        }
        Stream* s = stream_;
        if (!Control::Get().Run([s] { DoClose(s); }, kCallLimit)) {
            abandoned_ = true; // the control thread deletes it if the call ever returns
            return MMSYSERR_ERROR;
        }
        stream_ = nullptr;
        return MMSYSERR_NOERROR;
    }

    bool Abandoned() const override { return abandoned_; }

    uint64_t Overflows() const override {
        return stream_ != nullptr && !abandoned_
                   ? stream_->overflows.load(std::memory_order_relaxed)
                   : 0;
    }

    const char* Name() const override { return "PortAudio"; }

private:
    // GUI thread: one PortAudio call on the stream, bounded in time.
    template <class F> MMRESULT Call(F f) {
        if (stream_ == nullptr || abandoned_) {
            return MMSYSERR_ERROR;
        }
        Stream* s = stream_;
        auto result = std::make_shared<PaError>(paNoError);
        if (!Control::Get().Run([s, f, result] { *result = f(s); }, kCallLimit)) {
            // The call may yet start or keep the stream going: the sink must outlive us.
            abandoned_ = true;
            return MMSYSERR_ERROR;
        }
        return *result == paNoError ? MMSYSERR_NOERROR : MMSYSERR_ERROR;
    }

    Stream* stream_ = nullptr;
    bool abandoned_ = false;
};

} // namespace

std::unique_ptr<Device> MakePortAudioDevice() {
    return std::make_unique<PortAudioDevice>();
}

bool SetPortAudioConversionForTesting(bool always) {
    return std::exchange(forceConversion, always);
}

CallbackProbe SetPortAudioCallbackProbeForTesting(CallbackProbe probe) {
    return callbackProbe.exchange(probe);
}

} // namespace wavein
