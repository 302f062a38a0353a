/*
 * Hands out heap memory through handles, each pointing to a small record with the data's address,
 * size and lock count. Locking only counts and returns the address; the data does not move.
 * Successful calls report to an optional trace callback shared by the whole process.
 */
#include "platform/kernel/Memory.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace kernel {

namespace {
MemoryTrace memoryTrace = nullptr;
void Trace(const char* call, HGLOBAL block) {
    if (memoryTrace != nullptr) {
        memoryTrace(call, block);
    }
}
} // namespace

MemoryTrace SetMemoryTraceForTesting(MemoryTrace trace) {
    return std::exchange(memoryTrace, trace);
}

struct MemoryBlock {
    std::size_t size = 0;
    int locks = 0;
    unsigned char* data = nullptr;
};

HGLOBAL GlobalAlloc(uint32_t flags, std::size_t bytes) {
    auto* block = new (std::nothrow) MemoryBlock;
    if (block == nullptr) {
        return nullptr;
    }
    block->size = bytes;
    // malloc(0) may return null, which would look like a failure, so an empty block still gets one
    // byte.
    block->data = static_cast<unsigned char*>(std::malloc(bytes == 0 ? 1 : bytes));
    if (block->data == nullptr) {
        delete block;
        return nullptr;
    }
    if ((flags & GMEM_ZEROINIT) != 0) {
        std::memset(block->data, 0, bytes);
    }
    Trace("GlobalAlloc", block);
    return block;
}

void* GlobalLock(HGLOBAL block) {
    if (block == nullptr) {
        return nullptr;
    }
    ++block->locks;
    Trace("GlobalLock", block);
    return block->data;
}

bool GlobalUnlock(HGLOBAL block) {
    if (block == nullptr || block->locks == 0) {
        // Refusing at zero keeps the count from going negative.
        return false;
    }
    --block->locks;
    Trace("GlobalUnlock", block);
    return block->locks > 0;
}

HGLOBAL GlobalFree(HGLOBAL block) {
    if (block == nullptr) {
        return nullptr;
    }
    // Traced first, while the handle is still valid for the callback.
    Trace("GlobalFree", block);
    std::free(block->data);
    delete block;
    return nullptr;
}

} // namespace kernel
