// The budget movies share for their pictures: what is taken never passes the
// capacity, a refused share takes nothing, and every share gives its bytes
// back when it goes, moved or not.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "engine/memory/memory_budget.h"

namespace {

using kest::engine::MemoryBudget;

TEST(MemoryBudgetTest, SharesNeverPassTheCapacityAndGiveTheirBytesBack) {
    MemoryBudget budget(100);
    {
        MemoryBudget::Share first = budget.Take(60);
        EXPECT_EQ(first.Bytes(), 60u);
        MemoryBudget::Share refused = budget.Take(41);  // 101 in all
        EXPECT_EQ(refused.Bytes(), 0u);
        EXPECT_EQ(budget.Held(), 60u);
        MemoryBudget::Share growing = budget.Open();
        EXPECT_TRUE(growing.Grow(40));
        EXPECT_FALSE(growing.Grow(1));  // all or nothing
        EXPECT_EQ(budget.Held(), 100u);
        growing.Shrink(1000);  // no more than it holds
        EXPECT_EQ(growing.Bytes(), 0u);
        EXPECT_EQ(budget.Held(), 60u);
        MemoryBudget::Share moved = std::move(first);
        EXPECT_EQ(first.Bytes(), 0u);
        EXPECT_EQ(budget.Held(), 60u);
        moved = budget.Take(10);  // the 60 it held go back
        EXPECT_EQ(budget.Held(), 10u);
        {
            const MemoryBudget::Share part = moved.Split(4);
            EXPECT_EQ(moved.Bytes(), 6u);
            EXPECT_EQ(budget.Held(), 10u);  // the same bytes, now in two shares
        }
        EXPECT_EQ(budget.Held(), 6u);  // the part went back with its share
    }
    EXPECT_EQ(budget.Held(), 0u);
    MemoryBudget::Share detached;
    EXPECT_FALSE(detached.Grow(1));
}

TEST(MemoryBudgetTest, PicturesAreSizedByTheirFormat) {
    EXPECT_EQ(kest::engine::PictureBytes(1280, 720, AV_PIX_FMT_YUV420P), size_t(1280) * 720 * 3 / 2);
    EXPECT_EQ(kest::engine::PictureBytes(1280, 720, AV_PIX_FMT_BGRA), size_t(1280) * 720 * 4);
    EXPECT_EQ(kest::engine::PictureBytes(0, 720, AV_PIX_FMT_BGRA), 0u);
    EXPECT_EQ(kest::engine::PictureBytes(16, 16, AV_PIX_FMT_NONE), 16u * 16 * 4);
    EXPECT_LT(kest::engine::kPictureBudgetBytes, size_t(1) << 31);  // a 32-bit process's too
}

}  // namespace
