// Which device the program records from.
//
// A desktop's sound server speaks the PulseAudio protocol (PulseAudio itself, or PipeWire
// through pipewire-pulse): the program asks it directly (PulseDevice.h), which costs a tenth
// of going through PortAudio and ALSA's pulse plugin, and which lives through a restart of
// the server. Only where no such server is there at all, nothing listening where libpulse
// looks, does it fall back to PortAudio (PortAudioDevice.h): plain ALSA, other systems.
//
// A server that is there but does not answer is not a reason to fall back: the fallback
// would reach the same server through ALSA's pulse plugin and hang in it.
#pragma once

#include "platform/wavein/Device.h"

#include <memory>

namespace wavein {

// The PulseAudio-protocol device, and PortAudio where it finds no server.
std::unique_ptr<Device> MakeSystemDevice();

// A device that opens `first` and, only when that answers MMSYSERR_NODRIVER, `second` in its
// place; from then on every call goes to the one that opened. Its Name() and Overflows() are
// that device's.
std::unique_ptr<Device> MakeFallbackDevice(DeviceFactory first, DeviceFactory second);

} // namespace wavein
