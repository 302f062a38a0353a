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
//   sink, reconnects with a back-off (the first try after 0.25 s, then 0.5 s, then every second)
//   and records from the then default source; the sink hears of the break (Discontinuity).
// - Every call returns promptly also when the server hangs: libpulse only writes to its
//   socket without blocking, and closing a connection does not wait for the server.
//
// The stream asks for fragments of 25 ms, half a block of the program; the server sets its
// source's latency to match. Measured with the program on this machine's test servers (a tone
// played into a null sink at a long latency, so that the recorder sets the pace, as a
// microphone does):
// - PulseAudio hands over what its source pushed, in pieces that do not fall on block edges.
//   A block completes inside a piece, the rest of which finds no buffer queued and is
//   dropped, and a block that comes out a few bytes short waits for the next piece. With
//   50-ms fragments that made 5 to 9 % of the periods 100 ms (the server's extra CPU +0.3 to
//   +0.5 points of a core); with 25 ms, 2 to 5 % are 75 ms (+0.8 to +0.9); 10 ms fragments
//   keep every period at 50 but cost the server +1.4 to +1.5. With a source that is clocked in
//   small pieces every period is 50.0 ms.
// - PipeWire sends exactly a fragment at a time, at the end of a graph cycle; its quantum
//   follows the smallest latency asked for (at most 2048 frames at 48 kHz, 42.7 ms). With
//   25-ms fragments blocks come 42.7 or 64 ms apart on a graph of its own (85.3 with 50-ms
//   fragments), 48 or 53 ms beside a client that asks for 20 ms; 50 ms on average, and
//   nothing is dropped, as a block is exactly two fragments.
#pragma once

#include "platform/wavein/Device.h"

#include <memory>

namespace wavein {

std::unique_ptr<Device> MakePulseDevice();

} // namespace wavein
