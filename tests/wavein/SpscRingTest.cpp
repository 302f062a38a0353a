// The capture layer's single-producer single-consumer ring on its own: its capacity, an empty
// and a full ring, values that wrap around the end of its storage, what a reset keeps, that
// no call but a growing reset allocates, and one producer and one consumer on two threads.
#include "platform/wavein/SpscRing.h"
#include "support/CountAllocations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

using wavein::SpscRing;

namespace {

// Everything the consumer can take out now, oldest first.
std::vector<int> TakeAll(SpscRing<int>& ring) {
    std::vector<int> out;
    int v = 0;
    while (ring.Pop(v)) {
        out.push_back(v);
    }
    return out;
}

TEST(SpscRing, CapacityIsTheNextPowerOfTwo) {
    const struct {
        std::size_t asked;
        std::size_t capacity;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {5, 8}, {8, 8}, {1000, 1024}};
    for (const auto& c : cases) {
        SpscRing<int> ring(c.asked);
        EXPECT_EQ(ring.Capacity(), c.capacity) << "asked for " << c.asked;
    }
}

TEST(SpscRing, AnEmptyRingGivesNothingAndADropThereLeavesItEmpty) {
    SpscRing<int> ring(8);
    int v = 7;
    EXPECT_TRUE(ring.Empty());
    EXPECT_FALSE(ring.Pop(v));
    EXPECT_FALSE(ring.Peek(v));
    EXPECT_EQ(v, 7);
    EXPECT_TRUE(ring.Front().empty());

    // A drop of more than there is lets go of what there is and no more.
    ring.Drop(3);
    ASSERT_EQ(ring.Size(), 0u);
    ASSERT_TRUE(ring.Push(1));
    ASSERT_TRUE(ring.Push(2));
    ring.Drop(5);
    ASSERT_TRUE(ring.Empty());
    ASSERT_TRUE(ring.Push(3));
    EXPECT_EQ(TakeAll(ring), std::vector<int>({3}));
}

TEST(SpscRing, AFullRingRefusesMoreUntilAValueIsTaken) {
    SpscRing<int> ring(8);
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(ring.Push(i)) << i;
    }
    EXPECT_EQ(ring.Size(), 8u);
    EXPECT_FALSE(ring.Push(8));
    const int more[] = {8, 9, 10};
    EXPECT_EQ(ring.Write(more, 3), 0u);

    int v = -1;
    ASSERT_TRUE(ring.Pop(v));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(ring.Push(100));
    EXPECT_FALSE(ring.Push(101));
    EXPECT_EQ(TakeAll(ring), std::vector<int>({1, 2, 3, 4, 5, 6, 7, 100}));
}

TEST(SpscRing, AWriteTakesTheOldestOfWhatFits) {
    SpscRing<int> ring(8);
    const int first[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(ring.Write(first, 5), 5u);
    const int second[] = {6, 7, 8, 9, 10};
    EXPECT_EQ(ring.Write(second, 5), 3u);
    EXPECT_EQ(TakeAll(ring), std::vector<int>({1, 2, 3, 4, 5, 6, 7, 8}));
}

// Six values in and out leave both ends at slot 6 of 8: the next five go to slots 6, 7, 0, 1
// and 2. The consumer sees them as two runs, the first up to the end of the storage.
TEST(SpscRing, ValuesThatWrapAroundTheEndComeOutInOrderInTwoRuns) {
    SpscRing<int> ring(8);
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(ring.Push(i));
    }
    ASSERT_EQ(TakeAll(ring).size(), 6u);

    const int values[] = {10, 11, 12, 13, 14};
    ASSERT_EQ(ring.Write(values, 5), 5u);
    EXPECT_EQ(ring.Size(), 5u);
    int v = 0;
    ASSERT_TRUE(ring.Peek(v));
    EXPECT_EQ(v, 10);
    std::span<const int> run = ring.Front();
    EXPECT_EQ(std::vector<int>(run.begin(), run.end()), std::vector<int>({10, 11}));
    ring.Drop(run.size());
    run = ring.Front();
    EXPECT_EQ(std::vector<int>(run.begin(), run.end()), std::vector<int>({12, 13, 14}));
    ring.Drop(1);
    EXPECT_EQ(TakeAll(ring), std::vector<int>({13, 14}));
}

// Many rounds of writes and reads of every size up to the capacity, so that both ends pass the
// end of the storage at every slot.
TEST(SpscRing, EveryValueComesOutOnceInOrderOverManyWrapArounds) {
    SpscRing<int> ring(8);
    int next = 0;
    int expected = 0;
    for (int round = 0; round < 200; ++round) {
        const std::size_t in = 1 + static_cast<std::size_t>(round % 8);
        std::vector<int> values(in);
        for (int& x : values) {
            x = next++;
        }
        ASSERT_EQ(ring.Write(values.data(), in), in) << "round " << round;
        while (!ring.Empty()) {
            const std::span<const int> run = ring.Front();
            ASSERT_FALSE(run.empty());
            for (const int x : run) {
                ASSERT_EQ(x, expected++) << "round " << round;
            }
            ring.Drop(run.size());
        }
    }
    EXPECT_EQ(expected, next);
}

TEST(SpscRing, AResetEmptiesTheRingAndKeepsItsStorageUnlessItGrows) {
    SpscRing<int> ring(8);
    ASSERT_TRUE(ring.Push(1));
    ASSERT_TRUE(ring.Push(2));
    ASSERT_TRUE(ring.Push(3));
    int v = 0;
    ASSERT_TRUE(ring.Pop(v));
    ring.Reset(4);
    EXPECT_TRUE(ring.Empty());
    EXPECT_EQ(ring.Capacity(), 8u);
    ring.Reset(20);
    EXPECT_TRUE(ring.Empty());
    EXPECT_EQ(ring.Capacity(), 32u);
    for (int i = 0; i < 32; ++i) {
        ASSERT_TRUE(ring.Push(i));
    }
    EXPECT_FALSE(ring.Push(32));
}

// The ring sits on the device thread's path, which never allocates.
TEST(SpscRing, NoCallAllocatesButAResetThatGrows) {
    if (!allocations::Works()) {
        GTEST_SKIP() << "allocations are not counted in this build";
    }
    SpscRing<int> ring(8);
    const int values[] = {1, 2, 3, 4, 5};
    int v = 0;
    const long before = allocations::Counted();
    allocations::Watch();
    for (int round = 0; round < 10; ++round) {
        ring.Write(values, 5);
        ring.Push(6);
        ring.Peek(v);
        ring.Pop(v);
        ring.Drop(ring.Front().size());
        ring.Drop(ring.Size());
    }
    ring.Reset(8);
    const long calls = allocations::Counted() - before;
    ring.Reset(9);
    const long grown = allocations::Counted() - before - calls;
    allocations::Unwatch();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(grown, 1);
}

// A value that shows whether it arrived whole: its second half follows from its first.
struct Stamped {
    uint64_t sequence;
    uint64_t check;
};
constexpr uint64_t Check(uint64_t sequence) {
    return ~sequence * 0x9E3779B97F4A7C15u;
}

// The producer pushes and writes runs of varying length into a small ring, yielding when it is
// full; the consumer on the test's thread takes runs and single values. Every value comes
// through once, whole and in order. Under ThreadSanitizer this also holds the ring's memory
// order: the producer's copy into a slot happens before the consumer reads it, and the
// consumer's read before the producer writes the slot again.
TEST(SpscRing, OneProducerAndOneConsumerOnTwoThreadsPassEveryValueOnceInOrder) {
    constexpr uint64_t kValues = 1u << 20;
    SpscRing<Stamped> ring(64);
    std::atomic<bool> produced{false};
    std::thread producer([&ring, &produced] {
        uint64_t next = 0;
        Stamped run[13];
        std::size_t length = 1;
        while (next < kValues) {
            if (length == 1) {
                const Stamped one{next, Check(next)};
                if (ring.Push(one)) {
                    ++next;
                } else {
                    std::this_thread::yield();
                }
            } else {
                std::size_t n = 0;
                for (; n < length && next + n < kValues; ++n) {
                    run[n] = {next + n, Check(next + n)};
                }
                const std::size_t written = ring.Write(run, n);
                next += written;
                if (written < n) {
                    std::this_thread::yield();
                }
            }
            length = length % 13 + 1;
        }
        produced.store(true, std::memory_order_release);
    });

    uint64_t expected = 0;
    uint64_t wrong = 0;
    bool byRuns = true;
    // Ends also where values went missing: once everything is produced and the ring is empty.
    while (expected < kValues) {
        if (produced.load(std::memory_order_acquire) && ring.Empty()) {
            break;
        }
        if (byRuns) {
            const std::span<const Stamped> front = ring.Front();
            for (const Stamped& s : front) {
                wrong += (s.sequence != expected || s.check != Check(expected)) ? 1 : 0;
                ++expected;
            }
            ring.Drop(front.size());
            if (front.empty()) {
                std::this_thread::yield();
            }
        } else {
            Stamped s{};
            if (ring.Pop(s)) {
                wrong += (s.sequence != expected || s.check != Check(expected)) ? 1 : 0;
                ++expected;
            } else {
                std::this_thread::yield();
            }
        }
        byRuns = !byRuns;
    }
    producer.join();
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(expected, kValues);
    EXPECT_TRUE(ring.Empty());
}

} // namespace
