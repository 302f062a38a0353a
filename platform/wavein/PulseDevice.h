// The device of desktops: the default source of a sound server that speaks the PulseAudio
// protocol (PulseAudio itself, or PipeWire through pipewire-pulse), through libpulse's
// asynchronous API on a main-loop thread of its own.
//
// Threads. Open, Start, Stop and Close are called on the GUI thread; they take the main loop's
// lock only around a few non-blocking libpulse calls, and the one wait, for the server's first
// answer at the open, is bounded. Everything else runs on the main-loop thread with that lock
// held: the server's replies, the data callback (pa_stream_peek, the copy into the sink,
// pa_stream_drop: nothing allocated, nothing waited for), the reconnection timer, the
// deadline of each reconnection attempt and the stall watch.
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
//   socket without blocking, and closing a connection does not wait for the server. Each
//   reconnection attempt has a deadline of its own (1 s), so that a peer that takes the
//   connection and never answers costs one attempt.
// - The stream is moved to another source, or its source is suspended or resumed: the sink
//   hears of the break, and what the server still holds of the sound before it is dropped.
// - The stream stops delivering while it records (started, its source not suspended): after
//   1 s without frames it is opened again as after the server's loss, with one line on
//   standard error.
//
// The stream asks for fragments of a fixed length (kFragmentMs in PulseDevice.cpp) and lets
// the server set its source's latency to match. The server hands the frames over in pieces
// of its own (on PipeWire, one graph quantum at a time), which do not fall on block edges;
// the layer above keeps the frames that come after a block's end, so the pieces set how late
// a block may be, not how long the periods are on average.
#pragma once

#include "platform/wavein/Device.h"

#include <memory>

namespace wavein {

std::unique_ptr<Device> MakePulseDevice();

} // namespace wavein
