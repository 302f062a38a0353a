#include "platform/wavein/PulseDevice.h"

#include "platform/messages/Diagnostic.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace wavein {

namespace {

using namespace std::chrono_literals;

// The open's one deadline, as for every device: well inside the 2 s in which the window must
// be up.
constexpr auto kOpenLimit = 1500ms;

// The fragment, half a block of the program. The server wakes once a fragment; a block's last
// frame may come up to a fragment late, so single periods reach 50 ms and a fragment. Fragments
// of a block would wake it half as often (the server's extra CPU for our stream about 40 %
// lower) but let a period reach 100 ms, on PipeWire even where a recorder with such fragments
// beside it sees none longer than 55 ms.
constexpr uint32_t kFragmentMs = 25;

// Reconnection after the server went away: the first try soon, then every second. A try at a
// server that is not there is one refused connect on a local socket; a longer wait would only
// lengthen the silence after the server is back.
constexpr pa_usec_t kFirstRetryUs = 250 * PA_USEC_PER_MSEC;
constexpr pa_usec_t kLastRetryUs = 1000 * PA_USEC_PER_MSEC;
// Each reconnection attempt, from the connect to a recording stream: a server that is back
// answers within milliseconds. A peer that takes the connection and never answers (a hung
// server, a stale proxy on the socket) would otherwise hold the reconnection for libpulse's
// own 30-s timeout, long after the real server is back; so it costs one attempt, and the
// next begins at once.
constexpr pa_usec_t kAttemptLimitUs = 1000 * PA_USEC_PER_MSEC;
// A stream that has delivered and then hands over nothing for this long while it records
// (started, and its source not suspended) has stalled: a server that is frozen, or one that
// goes on but no longer feeds it. It is opened again as after the server's loss. A running
// source delivers every fragment (silence included), so no live stream is ever this quiet.
constexpr pa_usec_t kStallUs = 1000 * PA_USEC_PER_MSEC;
// The main loop runs its due timers before it reads its sockets: after a second in which its
// thread did not run at all (a machine under load), the watch would fire before the frames
// that came meanwhile are read. So a stall is only taken for one once the loop has gone round
// again, this much later.
constexpr pa_usec_t kStallGraceUs = 50 * PA_USEC_PER_MSEC;

// What the desktop's sound settings show for our stream. The icon is the one of the desktop
// file (packaging/org.kelvara.Kelvara.desktop).
constexpr const char* kAppName = "Kelvara";
constexpr const char* kAppId = "org.kelvara.Kelvara";
constexpr const char* kAppIcon = "microphone-sensitivity-high";
constexpr const char* kStreamName = "Sound input";
// "production": a tool that works on sound, as audio editors are; servers route it as a
// recording and leave it alone when a call comes ("phone" would be a call itself).
constexpr const char* kMediaRole = "production";

class PulseDevice final : public Device {
public:
    ~PulseDevice() override { Close(); }

    // GUI thread.
    MMRESULT Open(uint32_t rate, FrameSink* sink, std::string& why) override {
        rate_ = rate;
        sink_ = sink;
        loop_ = pa_threaded_mainloop_new();
        if (loop_ == nullptr) {
            why = "libpulse could not make its main loop";
            return MMSYSERR_NOMEM;
        }
        pa_threaded_mainloop_set_name(loop_, "kelvara-pulse");
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
            why = "libpulse could not start its main loop";
            return MMSYSERR_NOMEM;
        }
        pa_threaded_mainloop_lock(loop_);
        Connect();
        pa_threaded_mainloop_unlock(loop_);

        Answer answer = Answer::None;
        {
            std::unique_lock lock(mutex_);
            answered_.wait_for(lock, kOpenLimit, [&] { return answer_ != Answer::None; });
        }
        pa_threaded_mainloop_lock(loop_);
        {
            std::lock_guard lock(mutex_);
            answer = answer_;
            why = answerWhy_;
            // Not answered yet: the server is there (it took the connection) but may be
            // frozen, or the machine busy. A device that exists opens, however long that
            // takes, so the rest of the open goes on in the background.
            background_ = answer == Answer::None;
        }
        pa_threaded_mainloop_unlock(loop_);

        switch (answer) {
        case Answer::None:
        case Answer::Ready:
            why.clear();
            return MMSYSERR_NOERROR;
        case Answer::NoServer:
            Close();
            return MMSYSERR_NODRIVER;
        case Answer::Failed:
            break;
        }
        Close();
        return MMSYSERR_BADDEVICEID;
    }

    // GUI thread.
    MMRESULT Start() override {
        if (loop_ == nullptr) {
            return MMSYSERR_ERROR;
        }
        pa_threaded_mainloop_lock(loop_);
        started_ = true;
        if (StreamReady()) {
            Cork(false);
        }
        pa_threaded_mainloop_unlock(loop_);
        return MMSYSERR_NOERROR;
    }

    // GUI thread. Once the lock is ours no callback runs, and the next one finds started_
    // false, so no frame reaches the sink after this returns.
    MMRESULT Stop() override {
        if (loop_ == nullptr) {
            return MMSYSERR_ERROR;
        }
        pa_threaded_mainloop_lock(loop_);
        started_ = false;
        if (StreamReady()) {
            Cork(true);
        }
        pa_threaded_mainloop_unlock(loop_);
        return MMSYSERR_NOERROR;
    }

    // GUI thread. Bounded also when the server hangs: disconnecting only closes our socket,
    // and the main loop's thread is never blocked on the server.
    MMRESULT Close() override {
        if (loop_ == nullptr) {
            return MMSYSERR_NOERROR;
        }
        pa_threaded_mainloop_lock(loop_);
        started_ = false;
        givenUp_ = background_ && !everReady_;
        Drop();
        pa_threaded_mainloop_unlock(loop_);
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
        loop_ = nullptr;
        return MMSYSERR_NOERROR;
    }

    uint64_t Overflows() const override { return overflows_.load(std::memory_order_relaxed); }

    const char* Name() const override { return "PulseAudio protocol"; }

    bool OpenGivenUp(std::string& why) const override {
        if (!givenUp_) {
            return false;
        }
        std::lock_guard lock(mutex_);
        why = lastWhy_.empty() ? "the sound server did not answer" : lastWhy_;
        return true;
    }

private:
    enum class Answer { None, Ready, NoServer, Failed };

    // ---- Main-loop thread, or any thread that holds the main loop's lock ----------------

    // Begins a connection to the default server. Its progress comes to OnContextState.
    void Connect() {
        NewContext();
        ConnectContext();
    }

    void ConnectContext() {
        const unsigned connection = connection_;
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 &&
            connection == connection_) {
            // Failed before it began, and OnContextState has not heard of it.
            Failed(pa_context_errno(context_), "");
        }
    }

    void NewContext() {
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, kAppName);
        pa_proplist_sets(props, PA_PROP_APPLICATION_ID, kAppId);
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, kAppIcon);
        context_ =
            pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), kAppName, props);
        pa_proplist_free(props);
        pa_context_set_state_callback(context_, &PulseDevice::ContextStateThunk, this);
        ++connection_;
    }

    void OnContextState(pa_context* c) {
        if (c != context_) {
            return;
        }
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            everConnected_ = true;
            NewStream();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            Failed(pa_context_errno(c), "");
            break;
        default:
            break;
        }
    }

    void NewStream() {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_S16NE;
        spec.rate = rate_;
        spec.channels = 1;
        pa_proplist* props = pa_proplist_new();
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, kMediaRole);
        pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, kAppIcon);
        stream_ = pa_stream_new_with_proplist(context_, kStreamName, &spec, nullptr, props);
        pa_proplist_free(props);
        if (stream_ == nullptr) {
            Failed(pa_context_errno(context_), "the sound server refused the recording stream");
            return;
        }
        pa_stream_set_state_callback(stream_, &PulseDevice::StreamStateThunk, this);
        pa_stream_set_read_callback(stream_, &PulseDevice::ReadThunk, this);
        // Moved to another source (the user's choice in the sound settings, or a new default)
        // or data lost on the way: what follows does not continue what came before.
        skipping_ = false;
        resumeRest_ = false;
        pa_stream_set_moved_callback(stream_, &PulseDevice::MovedThunk, this);
        // Suspended or resumed (a desktop suspends idle devices): the same, since the sound
        // after it does not go on from the sound before.
        pa_stream_set_suspended_callback(stream_, &PulseDevice::SuspendedThunk, this);
        pa_stream_set_overflow_callback(stream_, &PulseDevice::BreakThunk, this);
        pa_buffer_attr attr;
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
        attr.fragsize = fragmentBytes_ =
            static_cast<uint32_t>(pa_usec_to_bytes(kFragmentMs * PA_USEC_PER_MSEC, &spec));
        // The default source, whichever it is now; corked until Start.
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(stream_, nullptr, &attr, flags) < 0) {
            Failed(pa_context_errno(context_), "the sound server refused the recording stream");
        }
    }

    void OnStreamState(pa_stream* s) {
        if (s != stream_) {
            return;
        }
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY:
            EndAttempt();
            everReady_ = true;
            if (const pa_buffer_attr* attr = pa_stream_get_buffer_attr(s)) {
                fragmentBytes_ = attr->fragsize; // what the server granted
            }
            retryUs_ = kFirstRetryUs;
            if (started_) {
                Cork(false);
            }
            stallSeen_ = false;
            watch_ = pa_context_rttime_new(context_, pa_rtclock_now() + kStallUs,
                                           &PulseDevice::WatchThunk, this);
            Settle(Answer::Ready, "");
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED: {
            const int error = pa_context_errno(context_);
            Failed(error, error == PA_ERR_NOENTITY ? "the sound server has no input to record"
                                                   : "the sound server ended the recording");
            break;
        }
        default:
            break;
        }
    }

    // Real-time work: hand every fragment that has come to the sink, as it is.
    void OnReadable(pa_stream* s) {
        const void* data = nullptr;
        std::size_t bytes = 0;
        bool came = false;
        while (pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
            came = true;
            if (resumeRest_ && !skipping_) {
                // The first piece after a resume: the rest of the source's fragment from
                // before the suspension, when it is shorter than a fragment (OnSuspended).
                resumeRest_ = false;
                if (bytes < fragmentBytes_) {
                    pa_stream_drop(s);
                    continue;
                }
            }
            if (started_ && !skipping_) {
                if (data == nullptr) {
                    Lost(); // a hole in the recording
                } else {
                    sink_->Deliver(static_cast<const int16_t*>(data), bytes / sizeof(int16_t));
                }
            }
            pa_stream_drop(s);
        }
        if (came) {
            lastFramesUs_ = pa_rtclock_now();
            stallReported_ = false;
        }
    }

    // The connection or the stream has failed. While the open still waits for its first
    // answer that is the answer; afterwards the server went away, and we come back later.
    void Failed(int error, const char* what) {
        std::string why = what != nullptr && *what != '\0'
                              ? std::string(what) + " (" + pa_strerror(error) + ")"
                              : std::string("the sound server failed: ") + pa_strerror(error);
        bool waiting = false;
        {
            std::lock_guard lock(mutex_);
            lastWhy_ = why;
            waiting = answer_ == Answer::None && !background_;
        }
        if (waiting) {
            const bool noServer = !everConnected_ && error == PA_ERR_CONNECTIONREFUSED;
            if (noServer) {
                why = "no sound server to connect to";
            }
            Drop();
            Settle(noServer ? Answer::NoServer : Answer::Failed, why);
            return;
        }
        if (started_) {
            sink_->Discontinuity();
        }
        Drop();
        ScheduleRetry();
    }

    void ScheduleRetry() {
        NewContext();
        retry_ = pa_context_rttime_new(context_, pa_rtclock_now() + retryUs_,
                                       &PulseDevice::RetryThunk, this);
        retryUs_ = std::min(retryUs_ * 2, kLastRetryUs);
    }

    void OnRetry() {
        pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
        retry_ = nullptr;
        Attempt();
    }

    // A reconnection attempt with its deadline (kAttemptLimitUs).
    void Attempt() {
        attempt_ = pa_context_rttime_new(context_, pa_rtclock_now() + kAttemptLimitUs,
                                         &PulseDevice::AttemptOverThunk, this);
        ConnectContext();
    }

    void EndAttempt() {
        if (attempt_ != nullptr) {
            pa_threaded_mainloop_get_api(loop_)->time_free(attempt_);
            attempt_ = nullptr;
        }
    }

    // The attempt's deadline passed with no recording stream: the peer does not answer.
    void OnAttemptOver() {
        {
            std::lock_guard lock(mutex_);
            lastWhy_ = "the sound server did not answer";
        }
        Drop();
        NewContext();
        Attempt();
    }

    // The stall watch, once a stall's time (kStallUs): a stream that records and has handed
    // over nothing since its last frames is opened again, with one line on standard error
    // (one for each stall: none again until frames have come).
    void OnWatch() {
        const pa_usec_t now = pa_rtclock_now();
        const bool recording = started_ && StreamReady() && !pa_stream_is_suspended(stream_);
        if (recording && lastFramesUs_ != 0 && now - lastFramesUs_ >= kStallUs) {
            if (!stallSeen_) {
                stallSeen_ = true;
                pa_context_rttime_restart(context_, watch_, now + kStallGraceUs);
                return;
            }
            if (!stallReported_) {
                stallReported_ = true;
                messages::PrintDiagnostic(QStringLiteral(
                    "the sound input delivered nothing for 1 s; it is opened again"));
            }
            {
                std::lock_guard lock(mutex_);
                lastWhy_ = "the sound server stopped delivering";
            }
            sink_->Discontinuity();
            Drop();
            ScheduleRetry();
            return;
        }
        stallSeen_ = false;
        const pa_usec_t next = recording && lastFramesUs_ != 0 ? lastFramesUs_ : now;
        pa_context_rttime_restart(context_, watch_, next + kStallUs);
    }

    // Lets go of the stream, the connection and a pending retry. No callback of theirs
    // reaches us afterwards.
    void Drop() {
        if (retry_ != nullptr) {
            pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
            retry_ = nullptr;
        }
        EndAttempt();
        if (watch_ != nullptr) {
            pa_threaded_mainloop_get_api(loop_)->time_free(watch_);
            watch_ = nullptr;
        }
        if (stream_ != nullptr) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_set_moved_callback(stream_, nullptr, nullptr);
            pa_stream_set_suspended_callback(stream_, nullptr, nullptr);
            pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) {
                pa_stream_disconnect(stream_);
            }
            pa_stream_unref(stream_);
            stream_ = nullptr;
        }
        if (context_ != nullptr) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }

    bool StreamReady() const {
        return stream_ != nullptr && pa_stream_get_state(stream_) == PA_STREAM_READY;
    }

    // Stops or resumes recording. What the server still holds from before a stop is flushed,
    // so that a new start records only what comes after it.
    void Cork(bool cork) {
        if (!cork) {
            Flush();
            lastFramesUs_ = 0; // watched again from the first frames
        }
        if (pa_operation* op = pa_stream_cork(stream_, cork ? 1 : 0, nullptr, nullptr)) {
            pa_operation_unref(op);
        }
        if (cork) {
            Flush();
        }
    }

    void Flush() {
        if (pa_operation* op = pa_stream_flush(stream_, nullptr, nullptr)) {
            pa_operation_unref(op);
        }
    }

    void Settle(Answer answer, std::string why) {
        {
            std::lock_guard lock(mutex_);
            if (answer_ != Answer::None || background_) {
                return;
            }
            answer_ = answer;
            answerWhy_ = std::move(why);
        }
        answered_.notify_all();
    }

    static void ContextStateThunk(pa_context* c, void* self) {
        static_cast<PulseDevice*>(self)->OnContextState(c);
    }
    static void StreamStateThunk(pa_stream* s, void* self) {
        static_cast<PulseDevice*>(self)->OnStreamState(s);
    }
    // Our stream now records from another source, or its source was suspended or resumed.
    // PulseAudio sends the notice where the new sound's frames begin; pipewire-pulse goes on
    // for a while with what it holds of the old one. So what the server holds is flushed, and
    // everything that comes before the flush's reply is dropped: the first block after the
    // notice is all of the new sound.
    void OnMoved(pa_stream* s) {
        if (s != stream_) {
            return;
        }
        if (started_) {
            sink_->Discontinuity();
        }
        lastFramesUs_ = 0; // watched again from the first frames of the new sound
        if (pa_operation* op = pa_stream_flush(stream_, &PulseDevice::FlushedThunk, this)) {
            skipping_ = true;
            pa_operation_unref(op);
        }
    }

    static void MovedThunk(pa_stream* s, void* self) {
        static_cast<PulseDevice*>(self)->OnMoved(s);
    }
    // Suspended or resumed: as for a move. After a resume PulseAudio hands over first the rest
    // of the fragment its source was filling when it was suspended, sound from before the
    // suspension, and then, where a player feeds the source through a sink and buffers 100 ms
    // or more, goes on one fragment later: the fragment's time between is lost, for every
    // recorder alike. That rest comes after the flush's reply, as a piece of its own shorter
    // than a fragment; it is dropped as the rest of the old sound, so that the first block
    // after the resume does not join it to the new. Where nothing is lost, the piece dropped
    // is the first few milliseconds of the new sound.
    void OnSuspended(pa_stream* s) {
        if (s != stream_) {
            return;
        }
        OnMoved(s);
        resumeRest_ = !pa_stream_is_suspended(s);
    }
    static void SuspendedThunk(pa_stream* s, void* self) {
        static_cast<PulseDevice*>(self)->OnSuspended(s);
    }
    static void FlushedThunk(pa_stream* s, int, void* self) {
        auto* device = static_cast<PulseDevice*>(self);
        if (s == device->stream_ && device->skipping_) {
            device->skipping_ = false;
            if (device->started_) {
                device->sink_->Discontinuity();
            }
        }
    }
    // Input lost on the way (libpulse's overflow callback, or a hole in the stream): counted
    // (Overflows), and what follows does not continue what came before.
    //
    // libpulse 16 calls the overflow callback for playback streams only, and neither
    // PulseAudio nor pipewire-pulse sends a recording client word of the input they drop when
    // the client falls behind (PulseAudio drops what no longer fits its queue, pipewire-pulse
    // skips ahead): the callback is kept for a server or a libpulse that does report it.
    void Lost() {
        overflows_.fetch_add(1, std::memory_order_relaxed);
        sink_->Discontinuity();
    }
    static void BreakThunk(pa_stream* s, void* self) {
        auto* device = static_cast<PulseDevice*>(self);
        if (s == device->stream_ && device->started_) {
            device->Lost();
        }
    }
    static void ReadThunk(pa_stream* s, std::size_t, void* self) {
        static_cast<PulseDevice*>(self)->OnReadable(s);
    }
    static void RetryThunk(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        static_cast<PulseDevice*>(self)->OnRetry();
    }
    static void WatchThunk(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* self) {
        static_cast<PulseDevice*>(self)->OnWatch();
    }
    static void AttemptOverThunk(pa_mainloop_api*, pa_time_event*, const struct timeval*,
                                 void* self) {
        static_cast<PulseDevice*>(self)->OnAttemptOver();
    }

    // Set by Open before the main loop runs, then read-only.
    uint32_t rate_ = 0;
    FrameSink* sink_ = nullptr;
    pa_threaded_mainloop* loop_ = nullptr; // GUI thread

    // Under the main loop's lock.
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    pa_time_event* retry_ = nullptr;
    pa_time_event* attempt_ = nullptr; // the deadline of a reconnection attempt
    pa_time_event* watch_ = nullptr;   // the stall watch of a stream that is ready (OnWatch)
    pa_usec_t lastFramesUs_ = 0;       // the latest frames since a start or resume; 0: none yet
    bool stallSeen_ = false;           // the watch found the stall's time passed (kStallGraceUs)
    bool stallReported_ = false;       // the stall since the last frames has been told
    pa_usec_t retryUs_ = kFirstRetryUs;
    bool started_ = false;
    bool skipping_ = false;      // dropping what comes before a flush's reply (OnMoved)
    bool resumeRest_ = false;    // the next piece may be the rest from before a suspension
    uint32_t fragmentBytes_ = 0; // the stream's fragment (kFragmentMs), in bytes
    bool everConnected_ = false; // some connection of ours reached the server
    bool everReady_ = false;     // some stream of ours has recorded
    bool background_ = false;    // Open returned before the server answered (also under mutex_)
    unsigned connection_ = 0;    // counts the contexts made
    // Input lost while started (Lost): written on the main-loop thread, read by Overflows.
    std::atomic<uint64_t> overflows_{0};

    // The open's first answer, waited for by the GUI thread. Under mutex_ (and written with
    // the main loop's lock held too).
    mutable std::mutex mutex_;
    std::condition_variable answered_;
    Answer answer_ = Answer::None;
    std::string answerWhy_;
    std::string lastWhy_;

    bool givenUp_ = false; // GUI thread, after Close
};

} // namespace

std::unique_ptr<Device> MakePulseDevice() {
    return std::make_unique<PulseDevice>();
}

} // namespace wavein
