// Movable-memory blocks in the manner of the classic global heap: a handle to a block of a
// given size, and a lock that yields its address. Used for the capture buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kernel {

struct MemoryBlock;
using HGLOBAL = MemoryBlock*;

constexpr uint32_t GMEM_FIXED = 0x0000;
constexpr uint32_t GMEM_ZEROINIT = 0x0040;

// A new block of `bytes` bytes (zeroed with GMEM_ZEROINIT), or nullptr when none can be had.
HGLOBAL GlobalAlloc(uint32_t flags, std::size_t bytes);
// The block's address, and one more lock on it; nullptr for a null handle.
void* GlobalLock(HGLOBAL block);
// Gives up one lock. True while the block is still locked afterwards.
bool GlobalUnlock(HGLOBAL block);
// Releases the block. Returns nullptr on success, the handle itself on failure.
HGLOBAL GlobalFree(HGLOBAL block);

// For tests only: called with the function's name ("GlobalAlloc", "GlobalLock",
// "GlobalUnlock", "GlobalFree") and the block whenever one of the four succeeds (GlobalFree just
// before the release); nullptr stops it. Returns the trace it replaces. Call only while no other
// thread uses these functions.
using MemoryTrace = void (*)(const char* call, HGLOBAL block);
MemoryTrace SetMemoryTraceForTesting(MemoryTrace trace);

} // namespace kernel
