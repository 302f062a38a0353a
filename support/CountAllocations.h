// Counts the heap allocations (malloc and its kin, and so also operator new) made on threads
// that asked to be watched: for the tests that show that a real-time path never allocates, and
// for the benchmarks that count a span's allocations. Link kelvara::count_allocations.
//
// It replaces the C allocation functions of the program with ones that count and then
// call the C library's own. The sanitizers bring allocators of their own that must not be
// replaced, so in a sanitizer build nothing is counted and Works() is false.
#pragma once

namespace allocations {

// True when allocations are counted in this build.
bool Works();

// The calling thread's allocations count from now on (until Unwatch).
void Watch();
void Unwatch();

// Allocations made on watched threads since the program started.
long Counted();

} // namespace allocations
