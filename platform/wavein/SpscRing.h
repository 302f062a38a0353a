// A fixed-capacity single-producer single-consumer ring of trivially copyable values, in the
// manner of the ring buffers of audio programs: one thread pushes, one thread pops (the same
// thread, or another), neither waits and neither allocates. The one ring of the capture layer:
// it passes buffer headers between the GUI thread and the device thread, and holds frames on
// a device's own thread (the frames waiting for the next buffer, the rate converter's output
// and the points of its holes).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>

namespace wavein {

template <class T> class SpscRing {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    // Room for at least `capacity` values (rounded up to a power of two).
    explicit SpscRing(std::size_t capacity = 0) { Reset(capacity); }
    SpscRing(const SpscRing&) = delete;
    SpscRing& operator=(const SpscRing&) = delete;

    // While neither side runs: empties the ring and makes room for at least `capacity` values.
    // Allocates only when the ring grows.
    void Reset(std::size_t capacity) {
        std::size_t size = 1;
        while (size < capacity) {
            size *= 2;
        }
        if (size > mask_ + 1 || slots_ == nullptr) {
            slots_ = std::make_unique<T[]>(size);
            mask_ = size - 1;
        }
        head_.store(0, std::memory_order_relaxed);
        tail_.store(0, std::memory_order_relaxed);
    }

    std::size_t Capacity() const noexcept { return mask_ + 1; }

    // Producer thread only. False when the ring is full.
    bool Push(const T& value) noexcept { return Write(&value, 1) == 1; }

    // Producer thread only: copies as many of the `n` values as there is room for, oldest
    // first, and returns how many.
    std::size_t Write(const T* values, std::size_t n) noexcept {
        const std::size_t tail = tail_.load(std::memory_order_relaxed);
        const std::size_t room = Capacity() - (tail - head_.load(std::memory_order_acquire));
        if (n > room) {
            n = room;
        }
        for (std::size_t done = 0; done < n;) {
            const std::size_t at = (tail + done) & mask_;
            std::size_t span = Capacity() - at;
            if (span > n - done) {
                span = n - done;
            }
            std::copy_n(values + done, span, slots_.get() + at);
            done += span;
        }
        tail_.store(tail + n, std::memory_order_release);
        return n;
    }

    // Consumer thread only. False when the ring is empty.
    bool Pop(T& value) noexcept {
        if (!Peek(value)) {
            return false;
        }
        Drop(1);
        return true;
    }

    // Consumer thread only: the oldest value, left in the ring. False when it is empty.
    bool Peek(T& value) const noexcept {
        const std::span<const T> front = Front();
        if (front.empty()) {
            return false;
        }
        value = front[0];
        return true;
    }

    // Consumer thread only: the oldest values, as far as they lie in one run (all of them, or
    // those up to the end of the storage).
    std::span<const T> Front() const noexcept {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t size = tail_.load(std::memory_order_acquire) - head;
        const std::size_t at = head & mask_;
        const std::size_t run = Capacity() - at;
        return {slots_.get() + at, size < run ? size : run};
    }

    // Consumer thread only: lets go of the `n` oldest values (at most all of them).
    void Drop(std::size_t n) noexcept {
        const std::size_t head = head_.load(std::memory_order_relaxed);
        const std::size_t size = tail_.load(std::memory_order_acquire) - head;
        head_.store(head + (n < size ? n : size), std::memory_order_release);
    }

    // Either thread; exact only when the other side is idle.
    std::size_t Size() const noexcept {
        return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire);
    }
    bool Empty() const noexcept { return Size() == 0; }

private:
    std::unique_ptr<T[]> slots_;
    std::size_t mask_ = 0;
    alignas(64) std::atomic<std::size_t> head_{0};
    alignas(64) std::atomic<std::size_t> tail_{0};
};

} // namespace wavein
