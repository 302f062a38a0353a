/*
 * Puts counting wrappers in front of the C allocation functions: a wrapper calls Note, which
 * raises one process-wide total if the calling thread has set its flag, then forwards to glibc's
 * own __libc_ entry. The total is never reset, so a measurement is the difference between two
 * readings of Counted.
 */
#include "support/CountAllocations.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

namespace {
thread_local bool watched = false;
std::atomic<long> counted{0};

inline void Note() {
    if (watched) {
        // Relaxed order is enough, because the total is a bare tally and no other data is
        // published through it.
        counted.fetch_add(1, std::memory_order_relaxed);
    }
}
} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

namespace allocations {
bool Works() {
    return false;
}
void Watch() {}
void Unwatch() {}
long Counted() {
    return 0;
}
} // namespace allocations

#else

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void* __libc_valloc(std::size_t);
void* __libc_pvalloc(std::size_t);

void* malloc(std::size_t n) {
    Note();
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
    Note();
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
    Note();
    return __libc_realloc(p, n);
}
void* memalign(std::size_t align, std::size_t n) {
    Note();
    return __libc_memalign(align, n);
}
void* aligned_alloc(std::size_t align, std::size_t n) {
    Note();
    return __libc_memalign(align, n);
}
int posix_memalign(void** out, std::size_t align, std::size_t n) {
    Note();
    void* p = __libc_memalign(align, n);
    if (p == nullptr) {
        // Failure travels in the return value, and *out keeps its old content.
        return ENOMEM;
    }
    *out = p;
    return 0;
}
void* valloc(std::size_t n) {
    Note();
    return __libc_valloc(n);
}
void* pvalloc(std::size_t n) {
    Note();
    return __libc_pvalloc(n);
}
} // extern "C"

namespace allocations {
bool Works() {
    return true;
}
void Watch() {
    watched = true;
}
void Unwatch() {
    watched = false;
}
long Counted() {
    return counted.load();
}
} // namespace allocations

#endif
