// The device of desktops: the default source of a sound server that speaks the PulseAudio
// protocol (PulseAudio itself, or PipeWire through pipewire-pulse), through libpulse's
// asynchronous API on a main-loop thread of its own.
//
// Threads. Open, Start, Stop and Close are called on the GUI thread; they take the main loop's
// lock only around a few non-blocking libpulse calls, and the one wait, for the server's first
// answer at the open, is bounded. Everything else runs on the main-loop thread with that lock
// held: the server's replies, the data callback (pa_stream_peek, the copy into the sink,
// pa_stream_drop: nothing allocated, nothing waited for) and the reconnection timer.
//
// What it promises beyond the Device interface:
// - No server at all (nothing listening where libpulse looks): Open fails at once with
//   MMSYSERR_NODRIVER, so that the caller may try another kind of device. libpulse never
//   starts a server for us.
// - A server that is there but has not answered by the open's deadline (1.5 s: frozen, or a
//   machine too busy): Open succeeds all the same and the connection goes on in the
//   background; Start and Stop keep their meaning, and frames flow once the server answers.
//   If it never does, OpenGivenUp says so after Close.
// - The server goes away during capture (killed, restarted, crashed): the device keeps its
//   sink, reconnects with a back-off (the first try after 0.25 s, then 0.5, 1, 2, 2, ... s)
//   and records from the then default source; the sink hears of the break (Discontinuity).
// - Every call returns promptly also when the server hangs: libpulse only writes to its
//   socket without blocking, and closing a connection does not wait for the server.
//
// The stream asks for 50-ms fragments, one block of the program: on PulseAudio that is one
// wake-up per block, 50.0 ms apart. PipeWire runs its graph in quanta of at most 2048 frames
// at 48 kHz (42.7 ms), so there fragments of 50 ms arrive 42.7 or 85.3 ms apart, 50 ms on
// average, nothing lost; smaller fragments steady that (500 bytes: 42.7 or 53.3 ms) but cost
// three times the wake-ups and, measured, more than a point of the server's CPU.
#pragma once

#include "platform/wavein/Device.h"

#include <memory>

namespace wavein {

std::unique_ptr<Device> MakePulseDevice();

} // namespace wavein
