// The system's millisecond tick counter: an unsigned 32-bit count that wraps after 2^32 ms.
#pragma once

#include <cstdint>
#include <functional>

namespace kernel {

// Milliseconds of a monotonic clock, modulo 2^32. Any thread may call it.
uint32_t GetTickCount();

// For tests only: replaces the counter's source and returns the one it replaces; an empty
// function is the system clock. Call only while no other thread reads the counter.
std::function<uint32_t()> SetTickSourceForTesting(std::function<uint32_t()> source);

// |later - earlier| in wrapping 32-bit signed arithmetic, its absolute value taken as a
// 32-bit number: the length of an interval whose ends were read from the counter.
uint32_t TickSpan(int32_t earlier, int32_t later);

} // namespace kernel
