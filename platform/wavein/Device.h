// The driver below the wave-input functions: something that delivers mono 16-bit frames at
// a given rate from its own thread. The program records from a sound server that speaks the
// PulseAudio protocol (PulseDevice.h) and, where none runs, through PortAudio
// (PortAudioDevice.h); SystemDevice.h makes that choice. Unit tests of the layer put a
// scripted device in its place (ScriptedDevice.h). Everything above this interface, the
// buffer queue, the hand-off of full buffers and the notices, is the same for all of them.
#pragma once

#include "platform/wavein/WaveIn.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace wavein {

// Where a device puts its frames.
class FrameSink {
public:
    // Device thread only (libpulse's main-loop thread, PortAudio's callback thread, or the
    // scripted device's thread).
    // Copies the frames into the queued buffers and returns at once: it never blocks, never
    // takes a lock and never allocates, so it is safe in a real-time callback.
    virtual void Deliver(const int16_t* frames, std::size_t count) noexcept = 0;

    // Device thread, under the same rules as Deliver. The frames that follow do not continue
    // the ones before (the sound server went away and came back, or left a hole): a buffer
    // that is partly filled starts over, so that no block joins two stretches of sound.
    virtual void Discontinuity() noexcept = 0;

protected:
    ~FrameSink() = default;
};

class Device {
public:
    virtual ~Device() = default;

    // All four are called on the GUI thread, in the order Open, (Start, Stop)*, Close, and
    // each returns within a bounded time even when the sound system hangs; none is called
    // again after Close.

    // Opens the default input for `rate` Hz, mono, 16-bit. Frames go to `sink` between Start
    // and Stop. On failure returns MMSYSERR_BADDEVICEID (or another error) and says why in
    // `why`, in a few words fit for a diagnostic line. MMSYSERR_NODRIVER means that the
    // device's sound system is not there at all (no server to connect to), so that another
    // kind of device may be tried.
    virtual MMRESULT Open(uint32_t rate, FrameSink* sink, std::string& why) = 0;
    virtual MMRESULT Start() = 0;
    // Stops delivering. Normally no call of the sink is running or follows once it returns;
    // when the sound system hung the layer's own gate keeps a late call away from buffers.
    virtual MMRESULT Stop() = 0;
    virtual MMRESULT Close() = 0;

    // True when the device could not be sure that its thread has let go of the sink (a
    // stop or close that timed out). The sink must then outlive the device: the layer keeps
    // it, a few hundred bytes, until the process ends rather than risk a call into freed
    // memory.
    virtual bool Abandoned() const { return false; }

    // How many times since the open the sound system reported input lost (an overrun: input
    // not taken in time, or a hole in what it hands over). Every device counts what its sound
    // system reports: PortAudio's input-overflow flag, libpulse's overflow callback and the
    // holes its stream hands over, the scripted device's overflows. GUI thread; exact once the
    // device is stopped, a moment behind while it runs.
    virtual uint64_t Overflows() const = 0;

    // A few words naming the kind of device, for tests and diagnostics: "PulseAudio protocol",
    // "PortAudio", "scripted".
    virtual const char* Name() const { return "unnamed"; }

    // After Close: true when Open returned before the sound system had answered and the open
    // never completed, so that nothing was ever recorded; `why` then says why, as Open would
    // have. The layer reports it as an open that failed.
    virtual bool OpenGivenUp(std::string& why) const {
        (void)why;
        return false;
    }
};

using DeviceFactory = std::function<std::unique_ptr<Device>()>;

// The test seams of this layer follow one convention (support/ScopedSeam.h): each returns
// what it replaces, and tests hold a seam::Scoped that puts it back.

// For tests only: the devices that waveInOpen opens from now on; returns the factory it
// replaces. An empty factory is the program's own choice of device. The program never calls
// this; it has no way to choose its sound input. GUI thread, while no device is open.
DeviceFactory SetDeviceFactoryForTesting(DeviceFactory factory);

// For tests only: the clock of the layer (nanoseconds, any origin, never going back), which
// times a buffer's absence between its return and its hand-back; returns the clock it
// replaces, nullptr for the monotonic clock. Called on the device thread too, so it must be
// safe there (no lock, no allocation). GUI thread, while no device is open.
using Clock = int64_t (*)() noexcept;
Clock SetClockForTesting(Clock clock);

// For tests only: called at the entry of every wave-input function with the function's name,
// the handle, and the format or header it was given (else nullptr); returns the trace it
// replaces, an empty function for none. GUI thread.
struct CallRecord {
    const char* name = nullptr;
    HWAVEIN handle = nullptr;
    const WAVEFORMATEX* format = nullptr;
    const WAVEHDR* header = nullptr;
};
using CallTrace = std::function<void(const CallRecord&)>;
CallTrace SetCallTraceForTesting(CallTrace trace);

// For tests only: the Name() of the device behind an open handle (nullptr for a handle that is
// not open). GUI thread.
const char* DeviceNameForTesting(HWAVEIN handle);

} // namespace wavein
