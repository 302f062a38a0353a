// The fallback device: PortAudio's default input, recorded from where no sound server that
// speaks the PulseAudio protocol runs (SystemDevice.h): plain ALSA, other systems.
//
// It asks for the wanted rate, mono, 16-bit. A device that refuses that format is opened at
// its own default rate (and in stereo if it refuses mono), and the frames are mixed down and
// converted to the wanted rate with libsoxr, as the system's mapper would do; so is a stream
// whose actual rate is not quite the wanted one (PortAudio takes a rate within 1 %). The
// converted frames are handed on at the wanted rate, in step with the device's callbacks
// (RateConverter.h). PortAudio is asked for about 0.1 s of buffering, and the overruns it
// reports are counted (Device::Overflows).
//
// PortAudio is never called on the GUI thread. All of its calls, Pa_Initialize included, run
// on one control thread of this file, and the GUI thread waits for each of them only for a
// bounded time: with a frozen sound server Pa_Initialize and Pa_OpenStream have been seen to
// block for minutes, and Pa_StopStream to spin for 89 s when no data flowed. A call that does
// not finish in time makes the device fail with an error code; the control thread is left to
// finish it (an open that completes late is closed again at once), and no later call waits
// on PortAudio while it is still stuck.
#pragma once

#include "platform/wavein/Device.h"

#include <memory>

namespace wavein {

std::unique_ptr<Device> MakePortAudioDevice();

// For tests only: open at the device's default rate and convert even when the device would
// take the wanted rate, so that the conversion is tested against a real server. Returns the
// setting it replaces. GUI thread, while no device is open.
bool SetPortAudioConversionForTesting(bool always);

// For tests only: `probe` is called on PortAudio's callback thread as each callback begins
// (true) and ends (false), so that a test can watch what the callback does (its allocations).
// Null for none. Returns the probe it replaced. Any thread.
using CallbackProbe = void (*)(bool inside);
CallbackProbe SetPortAudioCallbackProbeForTesting(CallbackProbe probe);

} // namespace wavein
