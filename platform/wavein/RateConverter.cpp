#include "platform/wavein/RateConverter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace wavein {

namespace {

// Silence fed at a reset, in pieces of the working size: libsoxr's buffers reach their
// working size within a few pieces, and its lag behind the schedule repeats every few pieces,
// so that the second half of the priming shows its largest value.
constexpr std::size_t kPrimingPieces = 100;
// The long first stretch of silence, in pieces.
constexpr std::size_t kWarmUpPieces = 100;

} // namespace

struct RateConverter::Soxr {
    soxr_t handle = nullptr;
    ~Soxr() {
        if (handle != nullptr) {
            soxr_delete(handle);
        }
    }
};

std::unique_ptr<RateConverter> RateConverter::Create(double inRate, uint32_t outRate, int channels,
                                                     std::size_t chunk, std::string& why) {
    std::unique_ptr<RateConverter> c(new RateConverter);
    c->soxr_ = std::make_unique<Soxr>();
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // libsoxr's smallest transform sizes: its bursts, and so the silence needed to cover
    // them, shrink from some 40 ms to under 20 (at 48 kHz: a lag of 106 to 326 frames instead
    // of 258 to 752). The filter is the same; the extra work is some microseconds a second.
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    runtime.log2_min_dft_size = 8;
    runtime.log2_large_dft_size = 10;
    soxr_error_t error = nullptr;
    c->soxr_->handle = soxr_create(inRate, outRate, 1, &error, &io, &quality, &runtime);
    if (c->soxr_->handle == nullptr) {
        why = std::string("the rate converter could not start: ") +
              (error != nullptr ? error : "unknown error");
        return nullptr;
    }
    c->ratio_ = outRate / inRate;
    c->channels_ = std::max(1, channels);
    c->chunk_ = std::max<std::size_t>(1, chunk);
    c->mix_.resize(c->chunk_);
    c->out_.resize(static_cast<std::size_t>(std::ceil(static_cast<double>(c->chunk_) * c->ratio_)) +
                   64);
    c->Reset();
    return c;
}

RateConverter::~RateConverter() = default;

void RateConverter::Reset() {
    soxr_clear(soxr_->handle);
    // libsoxr's queues grow to the most they ever held and never shrink. A first call with
    // a long stretch of silence makes them grow at once far beyond what pieces of the working
    // size need; fed piece by piece they would grow now and then for seconds (seen at 3 s).
    uint64_t in = kWarmUpPieces * chunk_;
    uint64_t made = 0;
    {
        std::vector<int16_t> silence(in);
        std::vector<int16_t> scratch(
            static_cast<std::size_t>(std::ceil(static_cast<double>(in) * ratio_)) + 64);
        std::size_t pos = 0;
        while (pos < silence.size()) {
            std::size_t used = 0;
            std::size_t got = 0;
            soxr_process(soxr_->handle, silence.data() + pos, silence.size() - pos, &used,
                         scratch.data(), scratch.size(), &got);
            made += got;
            pos += used;
            if (used == 0 && got == 0) {
                break;
            }
        }
    }
    // Then prime with silence in pieces, recording how far the output falls behind the
    // schedule.
    std::fill(mix_.begin(), mix_.end(), int16_t{0});
    long long maxLag = 0;
    long long lag = 0;
    for (std::size_t k = 0; k < kPrimingPieces; ++k) {
        std::size_t pos = 0;
        while (pos < chunk_) {
            std::size_t used = 0;
            std::size_t got = 0;
            soxr_process(soxr_->handle, mix_.data() + pos, chunk_ - pos, &used, out_.data(),
                         out_.size(), &got);
            made += got;
            pos += used;
            if (used == 0 && got == 0) {
                break;
            }
        }
        in += chunk_;
        lag = static_cast<long long>(std::floor(static_cast<double>(in) * ratio_)) -
              static_cast<long long>(made);
        if (k >= kPrimingPieces / 2) {
            maxLag = std::max(maxLag, lag);
        }
    }
    // Silence to start with: enough that the FIFO never runs dry when the output lags most,
    // and a little more, since over hours the lag was seen to exceed what the priming showed
    // by up to 24 frames.
    const auto margin = static_cast<long long>(std::max<std::size_t>(32, out_.size() / 4));
    const std::size_t lead = static_cast<std::size_t>(std::max(0ll, maxLag - lag + margin));
    delay_ = lead + static_cast<std::size_t>(std::max(0ll, lag));
    const std::size_t capacity = 2 * (lead + out_.size()) + static_cast<std::size_t>(maxLag);
    fifo_.Reset(capacity);
    std::fill(mix_.begin(), mix_.end(), int16_t{0});
    for (std::size_t put = 0; put < lead;) {
        put += fifo_.Write(mix_.data(), std::min(mix_.size(), lead - put));
    }
    consumed_ = 0;
    released_ = 0;
    cuts_.Drop(cuts_.Size());
}

void RateConverter::Process(const int16_t* in, std::size_t frames, FrameSink& sink) noexcept {
    while (frames > 0) {
        const std::size_t n = std::min(frames, chunk_);
        const int16_t* mono = in;
        if (channels_ > 1) {
            for (std::size_t i = 0; i < n; ++i) {
                int sum = 0;
                for (int c = 0; c < channels_; ++c) {
                    sum += in[i * channels_ + c];
                }
                mix_[i] = static_cast<int16_t>(sum / channels_);
            }
            mono = mix_.data();
        }
        Convert(mono, n);
        consumed_ += n;
        in += n * channels_;
        frames -= n;
    }
    const auto due = static_cast<uint64_t>(std::floor(static_cast<double>(consumed_) * ratio_));
    if (due > released_) {
        Release(static_cast<std::size_t>(due - released_), sink);
    }
}

void RateConverter::Discontinuity() noexcept {
    // The last input frame taken so far comes out `delay_` frames after the frame that the
    // schedule pairs with it.
    const uint64_t at =
        static_cast<uint64_t>(std::floor(static_cast<double>(consumed_) * ratio_)) + delay_;
    if (cuts_.Size() == cuts_.Capacity()) {
        // Holes this close together: the earliest is dropped (told with the next one, which
        // starts the buffer over again anyway).
        cuts_.Drop(1);
    }
    cuts_.Push(at);
}

void RateConverter::Convert(const int16_t* mono, std::size_t n) noexcept {
    std::size_t pos = 0;
    while (pos < n) {
        std::size_t used = 0;
        std::size_t got = 0;
        soxr_process(soxr_->handle, mono + pos, n - pos, &used, out_.data(), out_.size(), &got);
        Push(out_.data(), got);
        pos += used;
        if (used == 0 && got == 0) {
            break;
        }
    }
}

void RateConverter::Push(const int16_t* frames, std::size_t n) noexcept {
    // The FIFO is sized at the reset for the converter's largest burst; should it ever fill,
    // the newest frames are the ones that do not fit.
    fifo_.Write(frames, n);
}

void RateConverter::Release(std::size_t n, FrameSink& sink) noexcept {
    // Should the converter ever lag more than the priming showed, what there is goes now and
    // the rest follows with the next call.
    n = std::min(n, fifo_.Size());
    while (n > 0) {
        uint64_t cut = 0;
        while (cuts_.Peek(cut) && cut <= released_) {
            sink.Discontinuity();
            cuts_.Drop(1);
        }
        const std::span<const int16_t> front = fifo_.Front();
        std::size_t span = std::min(n, front.size());
        if (cuts_.Peek(cut) && cut < released_ + span) {
            span = static_cast<std::size_t>(cut - released_);
        }
        if (released_ < delay_) {
            // The silence of the converter's delay, which stands for no input: not handed on.
            span = std::min<std::size_t>(span, static_cast<std::size_t>(delay_ - released_));
        } else {
            sink.Deliver(front.data(), span);
        }
        fifo_.Drop(span);
        released_ += span;
        n -= span;
    }
}

} // namespace wavein
