#include "platform/wavein/SystemDevice.h"

#include "platform/wavein/PortAudioDevice.h"
#include "platform/wavein/PulseDevice.h"

namespace wavein {

namespace {

class FallbackDevice final : public Device {
public:
    FallbackDevice(DeviceFactory first, DeviceFactory second)
        : first_(std::move(first)), second_(std::move(second)) {}

    MMRESULT Open(uint32_t rate, FrameSink* sink, std::string& why) override {
        chosen_ = first_();
        const MMRESULT rc = chosen_->Open(rate, sink, why);
        if (rc != MMSYSERR_NODRIVER) {
            return rc;
        }
        // Nothing of the first kind is there. Its open ended at once (no server to connect
        // to), so the second gets the whole of its own time limit.
        if (!chosen_->Abandoned()) {
            chosen_.reset();
        } else {
            kept_ = std::move(chosen_);
        }
        chosen_ = second_();
        why.clear();
        return chosen_->Open(rate, sink, why);
    }

    MMRESULT Start() override { return chosen_->Start(); }
    MMRESULT Stop() override { return chosen_->Stop(); }
    MMRESULT Close() override { return chosen_->Close(); }
    bool Abandoned() const override {
        return (chosen_ && chosen_->Abandoned()) || (kept_ && kept_->Abandoned());
    }
    uint64_t Overflows() const override { return chosen_ ? chosen_->Overflows() : 0; }
    const char* Name() const override { return chosen_ ? chosen_->Name() : "none"; }
    bool OpenGivenUp(std::string& why) const override { return chosen_->OpenGivenUp(why); }

private:
    DeviceFactory first_;
    DeviceFactory second_;
    std::unique_ptr<Device> chosen_;
    std::unique_ptr<Device> kept_; // a first device whose thread may still reach the sink
};

} // namespace

std::unique_ptr<Device> MakeFallbackDevice(DeviceFactory first, DeviceFactory second) {
    return std::make_unique<FallbackDevice>(std::move(first), std::move(second));
}

std::unique_ptr<Device> MakeSystemDevice() {
    return MakeFallbackDevice(&MakePulseDevice, &MakePortAudioDevice);
}

} // namespace wavein
