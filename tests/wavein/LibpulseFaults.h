// Input lost, as libpulse reports it, and a stream that stops delivering, made to happen in a
// real recording stream from a real server: the test program's own definitions of three
// libpulse functions come before the library's (LibpulseFaults.cpp) and call on to it.
// Servers do not report the input they drop for a recording client, so this is the one way
// to have it reported.
#pragma once

namespace libpulse_faults {

// The next `count` fragments that a stream hands over (pa_stream_peek) each come after a
// call of the stream's overflow callback, made as libpulse makes it: on the main-loop thread,
// with the loop's lock held. Any thread.
void InjectOverflows(int count);

// The next `count` fragments are handed over as holes, without their data, as libpulse hands
// over input missing from the stream. Any thread.
void InjectHoles(int count);

// From now on the stream hands over nothing (pa_stream_peek finds it empty, and what the
// server sends is dropped unseen), as a stream that stalls while its server goes on, until
// the next recording stream is connected. Any thread.
void InjectStall();

// Whether the stall injected last still holds (no recording stream connected since). Any
// thread.
bool Stalling();

// What is still to be injected (overflows and holes).
int Pending();

} // namespace libpulse_faults
