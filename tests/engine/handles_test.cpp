// Relocatable blocks: sizes, zeroing, resizing that keeps the handle and the
// first bytes, and the sizes that cannot be had.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/memory/handles.h"

namespace {

using namespace kest::engine;

TEST(HandlesTest, ANewHandleHoldsItsSize) {
    // Size 0 must still give a non-null handle, since null is how a refused size is reported.
    for (int32_t size : {0, 1, 52, 65536}) {
        Handle h = NewHandle(size);
        ASSERT_NE(h, nullptr) << size;
        EXPECT_EQ(GetHandleSize(h), size);
        DisposeHandle(h);
    }
}

TEST(HandlesTest, AClearedHandleIsAllZero) {
    Handle h = NewHandleClear(4096);
    ASSERT_NE(h, nullptr);
    // ASSERT stops the test here, because the loop below reads through both pointers.
    ASSERT_NE(*h, nullptr);
    for (int32_t i = 0; i < 4096; ++i) ASSERT_EQ((*h)[i], 0) << i;
    DisposeHandle(h);
}

TEST(HandlesTest, ResizingKeepsTheHandleAndTheFirstBytes) {
    Handle h = NewHandle(4);
    std::memcpy(*h, "kest", 4);
    // Growing from 4 bytes to 1 MiB may move the block, so the checks go through *h afresh after
    // each resize and keep no copy of it.
    ASSERT_TRUE(SetHandleSize(h, 1 << 20));
    EXPECT_EQ(GetHandleSize(h), 1 << 20);
    EXPECT_EQ(std::memcmp(*h, "kest", 4), 0);
    EXPECT_EQ((*h)[(1 << 20) - 1], 0);  // grown bytes are zero
    ASSERT_TRUE(SetHandleSize(h, 2));
    EXPECT_EQ(GetHandleSize(h), 2);
    EXPECT_EQ(std::memcmp(*h, "ke", 2), 0);
    // Sets size and contents together: the 2-byte block becomes 5 bytes, without the literal's
    // terminating zero.
    ASSERT_TRUE(SetHandleBytes(h, "movie", 5));
    EXPECT_EQ(GetHandleSize(h), 5);
    EXPECT_EQ(std::memcmp(*h, "movie", 5), 0);
    DisposeHandle(h);
}

TEST(HandlesTest, SizesThatCannotBeHadGiveNothing) {
    EXPECT_EQ(NewHandle(-1), nullptr);
    EXPECT_EQ(NewHandleClear(-52), nullptr);
    Handle h = NewHandle(8);
    // A refused resize leaves the handle valid at its old 8 bytes, still to be disposed of.
    EXPECT_FALSE(SetHandleSize(h, -1));
    EXPECT_EQ(GetHandleSize(h), 8);
    DisposeHandle(h);
    EXPECT_EQ(GetHandleSize(nullptr), 0);
    DisposeHandle(nullptr);  // nothing to release
}

}  // namespace
