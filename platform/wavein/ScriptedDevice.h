// A scripted input for unit tests of the wave-input layer: it delivers the samples it is given,
// in the chunks it is given, from a thread of its own, just as a real device's thread
// would; it can refuse to open, and it stops delivering whenever its script runs out, as a
// device whose server went away does. The program never uses it.
//
//     auto input = std::make_shared<wavein::ScriptedInput>();
//     const seam::Scoped factory(wavein::SetDeviceFactoryForTesting, input->Factory());
//     input->Feed(samples, 300);   // delivered in chunks of 300 once the device is started
//     input->WaitDelivered(2s);
#pragma once

#include "platform/wavein/Device.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wavein {

// The script and the record of one test; shared by the devices the factory makes. Every
// method may be called from any thread.
class ScriptedInput : public std::enable_shared_from_this<ScriptedInput> {
public:
    ~ScriptedInput();

    // Devices made from now on fail to open with `code`, saying `why`.
    void FailOpen(MMRESULT code, std::string why);

    // Devices made from now on open, but as a device whose sound system never answered:
    // after Close they say that the open was given up, saying `why`.
    void NeverAnswer(std::string why);

    // Appends `samples`, to be delivered in chunks of `chunk` samples (the last may be
    // shorter) while a device is started. Samples fed while no device runs wait for one.
    void Feed(const std::vector<int16_t>& samples, std::size_t chunk);

    // Marks a break in the sound after what has been fed so far, as a device does whose
    // server went away and came back: the device reports a discontinuity there.
    void Break();

    // Marks input lost after what has been fed so far, as a sound system reports an overrun:
    // the device counts it (Device::Overflows) and reports a discontinuity there.
    void Overflow();

    // Waits until every fed chunk has been delivered. False after `limit`.
    bool WaitDelivered(std::chrono::milliseconds limit);

    // What the devices were asked, in order: "Open 20000", "Start", "Stop", "Close".
    std::vector<std::string> Calls() const;

    DeviceFactory Factory();

private:
    friend class ScriptedDevice;

    // Device thread: delivers chunks to `sink` until `running` falls, and counts the
    // overflows among them in `overflows`.
    void Run(FrameSink* sink, const bool& running, std::atomic<uint64_t>& overflows);

    // Samples to deliver; none: a break, or an overflow.
    struct Chunk {
        std::vector<int16_t> samples;
        bool overflow = false;
    };

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Chunk> chunks_;
    bool delivering_ = false;
    std::vector<std::string> calls_;
    MMRESULT openResult_ = MMSYSERR_NOERROR;
    std::string openWhy_;
    bool neverAnswer_ = false;
};

} // namespace wavein
