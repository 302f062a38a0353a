/*
 * Plays a queue of sample chunks, breaks and overflows into a sink, from a thread that the device
 * starts for itself. One mutex guards the queue, the settings and the record of calls; one
 * condition variable wakes the device thread for new chunks or a stop, and wakes WaitDelivered
 * after a delivery. The queue belongs to the input, not to the device, so chunks left over at a
 * stop wait for the next start.
 */
#include "platform/wavein/ScriptedDevice.h"

#include <algorithm>

namespace wavein {

class ScriptedDevice final : public Device {
public:
    explicit ScriptedDevice(std::shared_ptr<ScriptedInput> input) : input_(std::move(input)) {}
    ~ScriptedDevice() override { Stop(); }

    MMRESULT Open(uint32_t rate, FrameSink* sink, std::string& why) override {
        std::lock_guard lock(input_->mutex_);
        input_->calls_.push_back("Open " + std::to_string(rate));
        sink_ = sink;
        // With neverAnswer_ set the reason is held back here, and OpenGivenUp hands it out.
        why = input_->neverAnswer_ ? std::string() : input_->openWhy_;
        return input_->openResult_;
    }

    MMRESULT Start() override {
        {
            std::lock_guard lock(input_->mutex_);
            input_->calls_.push_back("Start");
            // A repeated Start is recorded but makes no second thread: assigning to a joinable
            // thread_ would end the program.
            if (running_) {
                return MMSYSERR_NOERROR;
            }
            running_ = true;
        }
        thread_ = std::thread([this] { input_->Run(sink_, running_, overflows_); });
        return MMSYSERR_NOERROR;
    }

    MMRESULT Stop() override {
        {
            std::lock_guard lock(input_->mutex_);
            // With no thread to join nothing is recorded, so the Stop inside Close or the
            // destructor adds no second entry after an explicit one.
            if (!thread_.joinable()) {
                return MMSYSERR_NOERROR;
            }
            input_->calls_.push_back("Stop");
            running_ = false;
        }
        input_->changed_.notify_all();
        // Joined with the mutex free, because Run takes it again before it can see running_ fall.
        // A delivery under way ends first, so the sink hears nothing from this thread afterwards.
        thread_.join();
        return MMSYSERR_NOERROR;
    }

    MMRESULT Close() override {
        // Ahead of the lock, since Stop takes the same non-recursive mutex.
        Stop();
        std::lock_guard lock(input_->mutex_);
        input_->calls_.push_back("Close");
        return MMSYSERR_NOERROR;
    }

    uint64_t Overflows() const override { return overflows_.load(std::memory_order_relaxed); }

    const char* Name() const override { return "scripted"; }

    bool OpenGivenUp(std::string& why) const override {
        std::lock_guard lock(input_->mutex_);
        if (!input_->neverAnswer_) {
            return false;
        }
        why = input_->openWhy_;
        return true;
    }

private:
    std::shared_ptr<ScriptedInput> input_;
    FrameSink* sink_ = nullptr;
    bool running_ = false; // guarded by input_->mutex_
    std::atomic<uint64_t> overflows_{0};
    std::thread thread_;
};

ScriptedInput::~ScriptedInput() = default;

void ScriptedInput::FailOpen(MMRESULT code, std::string why) {
    std::lock_guard lock(mutex_);
    openResult_ = code;
    openWhy_ = std::move(why);
}

void ScriptedInput::NeverAnswer(std::string why) {
    std::lock_guard lock(mutex_);
    neverAnswer_ = true;
    openWhy_ = std::move(why);
}

void ScriptedInput::Feed(const std::vector<int16_t>& samples, std::size_t chunk) {
    {
        std::lock_guard lock(mutex_);
        for (std::size_t pos = 0; pos < samples.size(); pos += chunk) {
            // 700 samples with a chunk of 300 queue 300, 300 and 100. The chunk must be above
            // zero, as the loop advances by it.
            const std::size_t end = std::min(samples.size(), pos + chunk);
            chunks_.push_back({std::vector<int16_t>(samples.begin() + pos, samples.begin() + end)});
        }
    }
    changed_.notify_all();
}

void ScriptedInput::Break() {
    {
        std::lock_guard lock(mutex_);
        chunks_.push_back({});
    }
    changed_.notify_all();
}

void ScriptedInput::Overflow() {
    {
        std::lock_guard lock(mutex_);
        chunks_.push_back({{}, true});
    }
    changed_.notify_all();
}

bool ScriptedInput::WaitDelivered(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // An empty queue is not enough: Run takes a chunk out before the sink has it, and delivering_
    // covers that interval.
    return changed_.wait_for(lock, limit, [&] { return chunks_.empty() && !delivering_; });
}

std::vector<std::string> ScriptedInput::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

DeviceFactory ScriptedInput::Factory() {
    // Weak, so that a stored factory does not keep the input alive; the input must still exist
    // when the factory is called.
    std::weak_ptr<ScriptedInput> self = weak_from_this();
    return [self]() -> std::unique_ptr<Device> {
        return std::make_unique<ScriptedDevice>(self.lock());
    };
}

void ScriptedInput::Run(FrameSink* sink, const bool& running, std::atomic<uint64_t>& overflows) {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return !running || !chunks_.empty(); });
        // A stop goes before queued chunks, which stay in place.
        if (!running) {
            return;
        }
        if (neverAnswer_) {
            // The queue is left untouched, so WaitDelivered runs into its limit.
            changed_.wait(lock, [&] { return !running; });
            return;
        }
        Chunk chunk = std::move(chunks_.front());
        chunks_.pop_front();
        delivering_ = true;
        // The sink runs without the mutex, so Feed and Calls need not wait for it.
        lock.unlock();
        if (chunk.overflow) {
            overflows.fetch_add(1, std::memory_order_relaxed);
        }
        if (chunk.samples.empty()) {
            sink->Discontinuity();
        } else {
            sink->Deliver(chunk.samples.data(), chunk.samples.size());
        }
        lock.lock();
        delivering_ = false;
        changed_.notify_all();
    }
}

} // namespace wavein
