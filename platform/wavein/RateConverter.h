// The rate conversion of the PortAudio device: frames recorded at the device's own rate (and
// channel count) in, mono frames at the wanted rate out, released to a FrameSink at the
// wanted rate as the device's frames come in.
//
// Why the release is paced. libsoxr works in blocks of its own: fed 10 ms of 48 kHz sound at a
// time it returns 264, 264, 122, 0, ... frames of 20 kHz instead of 200 each time. Handed on
// as they come, those bursts make a buffer fill early, in the middle of a burst, and the rest
// of the burst then finds no buffer queued and is dropped: sound lost beyond the gap that the
// program's own hand-back explains, and blocks that arrive 35 or 70 ms apart. So the
// converter's output goes into a FIFO of its own, and each call releases exactly the frames
// that the input consumed so far stands for (input frames x out rate / in rate), no more and
// no less. The FIFO starts with enough silence to cover the converter's largest lag behind
// that schedule, measured while priming; the lag is libsoxr's filter delay and block, a few
// tens of milliseconds. That silence, and the priming's own that the converter still holds,
// stands for no input: the first Delay() frames after a reset are taken on the schedule but
// not handed on, so that the first frame the sink gets is the first input frame's.
//
// Threads. Create and Reset run on the device's control thread, never while Process runs;
// Process runs on the device's callback thread and never allocates, locks or waits: Reset
// clears libsoxr and primes it with silence, so that its buffers have grown to their working
// size before the first real call (left to itself libsoxr allocates in its first calls).
#pragma once

#include "platform/wavein/Device.h"
#include "platform/wavein/SpscRing.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace wavein {

class RateConverter {
public:
    // Control thread. Frames of `channels` interleaved 16-bit channels at `inRate` Hz, at most
    // `chunk` frames per call of Process (longer calls are taken in pieces). Null, with the
    // reason in `why`, when libsoxr refuses.
    static std::unique_ptr<RateConverter> Create(double inRate, uint32_t outRate, int channels,
                                                 std::size_t chunk, std::string& why);
    ~RateConverter();
    RateConverter(const RateConverter&) = delete;
    RateConverter& operator=(const RateConverter&) = delete;

    // Control thread, while Process does not run: forgets all sound so far, so that what is
    // released next comes from the next call of Process only, and prepares the buffers again.
    void Reset();

    // Callback thread: takes `frames` frames and hands to `sink` the frames now due.
    void Process(const int16_t* in, std::size_t frames, FrameSink& sink) noexcept;

    // Callback thread: the sound does not go on across this point of the input (the end of
    // what Process has taken so far). It meets in the output only after the converter's
    // delay, so the sink's Discontinuity is called there, between the last frame released
    // from before this point and the first from after it (the converter's filter smears a
    // jump over a few frames on either side).
    void Discontinuity() noexcept;

    // How many output frames the released sound lags behind the input: after a reset this
    // much silence (up to the pre-ringing of the converter's filter just before the sound)
    // comes out first and is not handed on, so that the sink gets Delay() frames fewer than
    // the schedule stands for. Control thread.
    std::size_t Delay() const { return delay_; }

private:
    RateConverter() = default;
    void Convert(const int16_t* mono, std::size_t n) noexcept;
    void Push(const int16_t* frames, std::size_t n) noexcept;
    void Release(std::size_t n, FrameSink& sink) noexcept;

    struct Soxr;
    std::unique_ptr<Soxr> soxr_;
    double ratio_ = 1.0; // out rate / in rate
    int channels_ = 1;
    std::size_t chunk_ = 0;
    std::vector<int16_t> mix_; // one piece, mixed down to mono
    std::vector<int16_t> out_; // what libsoxr returns for one piece

    // The converted frames not yet released, sized at the reset.
    SpscRing<int16_t> fifo_;

    uint64_t consumed_ = 0; // input frames since the reset
    uint64_t released_ = 0; // output frames released since the reset
    // Where in the released frames the sink is to be told of holes, earliest first.
    SpscRing<uint64_t> cuts_{8};
    std::size_t delay_ = 0;
};

} // namespace wavein
