// The image limits every header passes, and the memory budget that parallel
// workers share.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/Bitmap.h"
#include "core/Exceptions.h"
#include "core/Limits.h"

namespace vorlo {
namespace {

TEST(ImageLimits, CheckImageSizeRefusesWhatNoBitmapMayHold) {
  struct TCase {
    uint64_t Width, Height;
    uint32_t Bits;
    bool Refused;
  };
  const TCase cases[] = {
      {0, 0, 32, false},                                // empty: the reader decides
      {16384, 16384, 32, false},                        // exactly 1 GiB
      {16384, 16385, 32, true},                         // one row more
      {15000, 15000, 24, false},                        // 675 MB
      {1, uint64_t(1) << 24, 8, false},                 // a tall strip at the side cap
      {1, (uint64_t(1) << 24) + 1, 1, true},            // past the side cap
      {(uint64_t(1) << 24) + 1, 1, 1, true},
      {0xFFFFFFFF, 0xFFFFFFFF, 32, true},               // no overflow of the product
      {uint64_t(1) << 40, uint64_t(1) << 40, 1, true},
      {3000000, 2000000, 1, true},
  };
  for (const TCase& c : cases) {
    if (c.Refused) {
      try {
        CheckImageSize(c.Width, c.Height, c.Bits);
        ADD_FAILURE() << c.Width << "x" << c.Height << "x" << c.Bits << " passed";
      } catch (const EOutOfResources& e) {
        EXPECT_STREQ(e.what(), "Can't allocate the DIB handle");
      }
    } else {
      EXPECT_NO_THROW(CheckImageSize(c.Width, c.Height, c.Bits)) << c.Width << "x" << c.Height;
    }
  }
}

TEST(ImageLimits, LoweredLimitsApplyToHeadersAndBitmaps) {
  const TImageLimits saved = ImageLimits();
  TImageLimits small = saved;
  small.MaxPixels = 1000;
  SetImageLimits(small);
  EXPECT_NO_THROW(CheckImageSize(40, 25, 32));
  EXPECT_THROW(CheckImageSize(40, 26, 1), EOutOfResources);
  TBitmap bitmap;
  bitmap.SetDepth(depth8);
  EXPECT_THROW(bitmap.SetSize(100, 100), EOutOfResources);
  SetImageLimits(saved);
  EXPECT_NO_THROW(bitmap.SetSize(100, 100));
}

// Pixel memory allocated on a thread with a lease is charged to it, until the
// lease ends.
TEST(MemoryBudget, LeasesChargePixelMemoryOfTheirThread) {
  TMemoryBudget budget(uint64_t(1) << 30);
  {
    TMemoryLease lease(budget);
    TBitmap bitmap;
    bitmap.SetDepth(depth32);
    bitmap.SetSize(100, 50);
    EXPECT_EQ(lease.Held(), 20000u);
    EXPECT_EQ(budget.InUse(), 20000u);
    {
      TMemoryLease inner(budget);
      TBitmap other;
      other.SetDepth(depth8);
      other.SetSize(4, 4);
      EXPECT_EQ(inner.Held(), 16u);
      EXPECT_EQ(lease.Held(), 20000u);
    }
    TBitmap after;
    after.SetDepth(depth8);
    after.SetSize(8, 1);
    EXPECT_EQ(lease.Held(), 20008u);  // the outer lease is the thread's again
  }
  EXPECT_EQ(budget.InUse(), 0u);
  EXPECT_EQ(budget.Peak(), 20016u);
  // Without a lease nothing is charged.
  TBitmap free;
  free.SetDepth(depth8);
  free.SetSize(10, 10);
  EXPECT_EQ(budget.InUse(), 0u);
}

// A charge that does not fit waits for a running worker to finish; one that
// is alone proceeds even over the budget.
TEST(MemoryBudget, AChargeThatDoesNotFitWaitsForOthers) {
  TMemoryBudget budget(1000);
  {
    TMemoryLease alone(budget);
    alone.Charge(5000);  // larger than the whole budget, nobody else: proceeds
    EXPECT_EQ(budget.InUse(), 5000u);
  }
  std::atomic<bool> secondCharged{false};
  std::atomic<bool> firstReleasing{false};
  std::thread first, second;
  {
    std::atomic<bool> firstCharged{false};
    first = std::thread([&] {
      TMemoryLease lease(budget);
      lease.Charge(800);
      firstCharged = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_FALSE(secondCharged.load());
      firstReleasing = true;
    });
    while (!firstCharged) std::this_thread::yield();
    second = std::thread([&] {
      TMemoryLease lease(budget);
      lease.Charge(500);
      EXPECT_TRUE(firstReleasing.load());
      secondCharged = true;
    });
    first.join();
    second.join();
  }
  EXPECT_TRUE(secondCharged.load());
  EXPECT_EQ(budget.Waits(), 1u);
  EXPECT_LE(budget.Peak(), 5000u);
  EXPECT_EQ(budget.InUse(), 0u);
}

// Two workers that each hold memory and each need more than is left: one of
// them goes on (nobody else is running), so neither waits for ever.
TEST(MemoryBudget, WorkersWaitingForEachOtherDoNotDeadlock) {
  TMemoryBudget budget(1000);
  std::atomic<int> holding{0};
  auto worker = [&] {
    TMemoryLease lease(budget);
    lease.Charge(400);
    ++holding;
    while (holding < 2) std::this_thread::yield();
    lease.Charge(400);  // 1600 would be in use: one waits, the other goes on
  };
  std::thread a(worker), b(worker);
  a.join();
  b.join();
  EXPECT_EQ(budget.InUse(), 0u);
  EXPECT_EQ(budget.Waits(), 1u);   // the first to find it full waits; the other goes on
  EXPECT_EQ(budget.Peak(), 1200u);  // over the budget by what the one going on took
}

}  // namespace
}  // namespace vorlo
