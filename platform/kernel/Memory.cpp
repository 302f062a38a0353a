#include "Memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace kernel {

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
    block->data = static_cast<unsigned char*>(std::malloc(bytes == 0 ? 1 : bytes));
    if (block->data == nullptr) {
        delete block;
        return nullptr;
    }
    if ((flags & GMEM_ZEROINIT) != 0) {
        std::memset(block->data, 0, bytes);
    }
    return block;
}

void* GlobalLock(HGLOBAL block) {
    if (block == nullptr) {
        return nullptr;
    }
    ++block->locks;
    return block->data;
}

bool GlobalUnlock(HGLOBAL block) {
    if (block == nullptr || block->locks == 0) {
        return false;
    }
    --block->locks;
    return block->locks > 0;
}

HGLOBAL GlobalFree(HGLOBAL block) {
    if (block == nullptr) {
        return nullptr;
    }
    std::free(block->data);
    delete block;
    return nullptr;
}

} // namespace kernel
