/*
 * Takes global memory handles through allocating, locking, unlocking and freeing, and pins down
 * the return values callers depend on, including those for null handles.
 */
#include "platform/kernel/Memory.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Memory, FixedBlockLockUnlockFree) {
    kernel::HGLOBAL h = kernel::GlobalAlloc(kernel::GMEM_FIXED, 2000);
    ASSERT_NE(h, nullptr);
    void* p = kernel::GlobalLock(h);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0x5A, 2000); // the whole block is writable
    EXPECT_EQ(kernel::GlobalLock(h), p) << "a fixed block keeps its address";
    // Two locks are held here, so the first unlock leaves one and returns true; the second
    // releases the last and returns false.
    EXPECT_TRUE(kernel::GlobalUnlock(h));
    EXPECT_FALSE(kernel::GlobalUnlock(h));
    EXPECT_FALSE(kernel::GlobalUnlock(h)) << "no lock left to give up";
    EXPECT_EQ(kernel::GlobalFree(h), nullptr);
}

TEST(Memory, ZeroInitAndNullHandles) {
    kernel::HGLOBAL h = kernel::GlobalAlloc(kernel::GMEM_ZEROINIT, 64);
    const auto* p = static_cast<const unsigned char*>(kernel::GlobalLock(h));
    for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(p[i], 0);
    }
    kernel::GlobalUnlock(h);
    kernel::GlobalFree(h);
    EXPECT_EQ(kernel::GlobalLock(nullptr), nullptr);
    EXPECT_FALSE(kernel::GlobalUnlock(nullptr));
    EXPECT_EQ(kernel::GlobalFree(nullptr), nullptr);
}

} // namespace
