// An ALSA capture device of the tests' own: it records a sine tone at one fixed rate and
// channel count only, paced by the monotonic clock as a sound card is paced by its crystal.
// It lets the tests send PortAudio down the conversion path without a sound card or a sound
// server, and make the faults of a real card happen on purpose.
//
// Loaded by ALSA as an external PCM plugin; a configuration of the test names it:
//
//   pcm_type.kvtone { lib "/path/to/libkelvara_tone_pcm.so" }
//   pcm.!default {
//       type kvtone
//       rate 48000        # the only rate offered (default 48000)
//       channels 2        # the only channel count offered (default 2)
//       tone 10           # frequency of the sine in Hz (default 1000)
//       amplitude 12000   # of 32767 (default 12000)
//       step 0            # Hz added to the tone at each stop of a running stream (default 0)
//       overrun 0         # report an overrun every this many frames after a start (0: never)
//   }
//
// Every channel carries the same tone; its phase starts at 0 at every prepare. A stream that
// is not read for longer than its buffer overruns, as a card's would. An overrun reported on
// purpose (`overrun`) does not count as a stop for `step`, nor does the stop that recovers it.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace {

struct TonePcm {
    snd_pcm_ioplug_t io{};
    int timer = -1;
    unsigned rate = 48000;
    unsigned channels = 2;
    double tone = 1000.0;
    double amplitude = 12000.0;
    double step = 0.0;
    uint64_t overrunEvery = 0;

    uint64_t startNs = 0; // monotonic time of the start
    uint64_t index = 0;   // frames transferred since the prepare: the tone's sample index
};

uint64_t NowNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

TonePcm* Of(snd_pcm_ioplug_t* io) {
    return static_cast<TonePcm*>(io->private_data);
}

// Frames the clock has produced since the start.
uint64_t Elapsed(const TonePcm* p) {
    return (NowNs() - p->startNs) * p->rate / 1000000000u;
}

void ArmTimer(TonePcm* p, bool on) {
    itimerspec spec{};
    if (on) {
        const uint64_t ns = p->io.period_size * 1000000000u / p->rate;
        spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000u);
        spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000u);
        spec.it_interval = spec.it_value;
    }
    timerfd_settime(p->timer, 0, &spec, nullptr);
}

int Start(snd_pcm_ioplug_t* io) {
    TonePcm* p = Of(io);
    p->startNs = NowNs();
    ArmTimer(p, true);
    return 0;
}

int Stop(snd_pcm_ioplug_t* io) {
    TonePcm* p = Of(io);
    ArmTimer(p, false);
    if (io->state == SND_PCM_STATE_RUNNING) {
        p->tone += p->step;
    }
    return 0;
}

snd_pcm_sframes_t Pointer(snd_pcm_ioplug_t* io) {
    TonePcm* p = Of(io);
    if (io->state != SND_PCM_STATE_RUNNING) {
        return static_cast<snd_pcm_sframes_t>(io->hw_ptr % io->buffer_size);
    }
    const uint64_t elapsed = Elapsed(p);
    if (p->overrunEvery != 0 && elapsed >= p->overrunEvery) {
        return -EPIPE;
    }
    // io->appl_ptr counts from the prepare, as `elapsed` counts from the start that follows.
    if (elapsed - io->appl_ptr > io->buffer_size) {
        return -EPIPE; // not read in time: the buffer ran over
    }
    return static_cast<snd_pcm_sframes_t>(elapsed % io->buffer_size);
}

snd_pcm_sframes_t Transfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas,
                           snd_pcm_uframes_t offset, snd_pcm_uframes_t size) {
    TonePcm* p = Of(io);
    const double w = 2.0 * M_PI * p->tone / p->rate;
    for (snd_pcm_uframes_t i = 0; i < size; ++i) {
        const double phase = std::fmod(w * static_cast<double>(p->index + i), 2.0 * M_PI);
        const auto v = static_cast<int16_t>(std::lround(p->amplitude * std::sin(phase)));
        for (unsigned c = 0; c < io->channels; ++c) {
            const snd_pcm_channel_area_t& a = areas[c];
            auto* base = static_cast<char*>(a.addr) + (a.first + (offset + i) * a.step) / 8;
            *reinterpret_cast<int16_t*>(base) = v;
        }
    }
    p->index += size;
    return static_cast<snd_pcm_sframes_t>(size);
}

int Prepare(snd_pcm_ioplug_t* io) {
    TonePcm* p = Of(io);
    p->index = 0;
    return 0;
}

int PollRevents(snd_pcm_ioplug_t* io, struct pollfd*, unsigned int, unsigned short* revents) {
    TonePcm* p = Of(io);
    uint64_t ticks = 0;
    [[maybe_unused]] const auto n = ::read(p->timer, &ticks, sizeof ticks);
    *revents = POLLIN;
    return 0;
}

int Close(snd_pcm_ioplug_t* io) {
    TonePcm* p = Of(io);
    ::close(p->timer);
    delete p;
    return 0;
}

const snd_pcm_ioplug_callback_t callbacks = [] {
    snd_pcm_ioplug_callback_t c{};
    c.start = Start;
    c.stop = Stop;
    c.pointer = Pointer;
    c.transfer = Transfer;
    c.close = Close;
    c.prepare = Prepare;
    c.poll_revents = PollRevents;
    return c;
}();

bool ReadNumber(snd_config_t* n, double& out) {
    long l = 0;
    if (snd_config_get_integer(n, &l) == 0) {
        out = static_cast<double>(l);
        return true;
    }
    return snd_config_get_real(n, &out) == 0;
}

} // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(kvtone) {
    if (stream != SND_PCM_STREAM_CAPTURE) {
        return -ENOENT; // no playback side; PortAudio asks, quietly
    }
    auto* p = new TonePcm;
    snd_config_iterator_t i;
    snd_config_iterator_t next;
    snd_config_for_each(i, next, conf) {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id = nullptr;
        if (snd_config_get_id(n, &id) < 0) {
            continue;
        }
        const std::string_view key(id);
        if (key == "comment" || key == "type" || key == "hint") {
            continue;
        }
        double v = 0.0;
        if (!ReadNumber(n, v) || v < 0) {
            SNDERR("kvtone: %s wants a number", id);
            delete p;
            return -EINVAL;
        }
        if (key == "rate") {
            p->rate = static_cast<unsigned>(v);
        } else if (key == "channels") {
            p->channels = static_cast<unsigned>(v);
        } else if (key == "tone") {
            p->tone = v;
        } else if (key == "amplitude") {
            p->amplitude = v;
        } else if (key == "step") {
            p->step = v;
        } else if (key == "overrun") {
            p->overrunEvery = static_cast<uint64_t>(v);
        } else {
            SNDERR("kvtone: unknown field %s", id);
            delete p;
            return -EINVAL;
        }
    }
    p->timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (p->timer < 0) {
        delete p;
        return -errno;
    }
    p->io.version = SND_PCM_IOPLUG_VERSION;
    p->io.name = "Kelvara test tone";
    p->io.callback = &callbacks;
    p->io.private_data = p;
    p->io.poll_fd = p->timer;
    p->io.poll_events = POLLIN;
    p->io.mmap_rw = 0;
    int err = snd_pcm_ioplug_create(&p->io, name, stream, mode);
    if (err < 0) {
        ::close(p->timer);
        delete p;
        return err;
    }
    static const unsigned access[] = {SND_PCM_ACCESS_MMAP_INTERLEAVED,
                                      SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned formats[] = {SND_PCM_FORMAT_S16_LE};
    snd_pcm_ioplug_t* io = &p->io;
    if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 2, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, p->channels,
                                               p->channels)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, p->rate, p->rate)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 64, 1 << 20)) <
            0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0) {
        snd_pcm_ioplug_delete(io); // calls Close
        return err;
    }
    *pcmp = io->pcm;
    return 0;
}

SND_PCM_PLUGIN_SYMBOL(kvtone)

} // extern "C"
