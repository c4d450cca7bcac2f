// The limits every image passes before pixel memory is taken for it, and the
// run-wide memory budget that parallel conversions share.
//
// Readers check what a header announces with CheckImageSize before they
// allocate anything for the pixels; the bitmap and the surfaces check again
// when they allocate. Pixel memory itself is charged to the calling thread's
// memory lease, if it has one: a batch worker takes a lease for each file, so
// that several workers together stay within one budget.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vorlo {

// Pixel memory of one bitmap or surface beyond this many bytes is refused
// ("Can't allocate the DIB handle").
inline constexpr int64_t kMaxPixelBytes = int64_t(1) << 30;
// Neither side of an image may exceed this many pixels, so that no product of
// sizes a header announces can overflow.
inline constexpr uint64_t kMaxImageSide = uint64_t(1) << 24;

// What a header may announce. The defaults are the product's; tests and the
// fuzzers lower them (before any reading starts) to keep their inputs small.
struct TImageLimits {
  uint64_t MaxSide = kMaxImageSide;
  uint64_t MaxPixels = kMaxImageSide * kMaxImageSide;
  uint64_t MaxPixelBytes = uint64_t(kMaxPixelBytes);
};
const TImageLimits& ImageLimits();
// Replaces the process's limits; call it before any thread reads images.
void SetImageLimits(const TImageLimits& limits);

// Bytes of an image of width x height pixels at `bitsPerPixel`, rows padded to
// 4 bytes, as a bitmap holds it (64-bit, cannot overflow for sides within
// kMaxImageSide).
uint64_t ImageBytes(uint64_t width, uint64_t height, uint32_t bitsPerPixel);
// Raises EOutOfResources ("Can't allocate the DIB handle") when either side,
// the number of pixels or the image's pixel memory at `bitsPerPixel` exceeds
// the limits. Zero sizes pass: what an empty image means is the reader's to say.
void CheckImageSize(uint64_t width, uint64_t height, uint32_t bitsPerPixel);
// Raises EOutOfResources when one buffer of `bytes` would exceed kMaxPixelBytes.
void CheckPixelBytes(uint64_t bytes);
// What a reader calls once it knows an image's size, before any pixel memory
// is taken: CheckImageSize, then a reservation on the thread's memory lease (if
// any) of what loading and showing the image will take: its bitmap at
// `bitsPerPixel` and a 32-bit surface of the same size. Allocations then draw
// on the reservation; a worker whose reservation does not fit waits here,
// before it holds any of the image's memory.
void ReserveImageMemory(uint64_t width, uint64_t height, uint32_t bitsPerPixel);

class TMemoryLease;

// Memory shared by the workers of one run. A worker's first charge that does
// not fit waits until others release theirs; so that a file larger than the
// whole budget still converts, a charge never waits when no other worker is
// running with memory of its own (they all hold nothing, or wait themselves).
class TMemoryBudget {
 public:
  explicit TMemoryBudget(uint64_t limit) : FLimit(limit) {}
  TMemoryBudget(const TMemoryBudget&) = delete;
  TMemoryBudget& operator=(const TMemoryBudget&) = delete;

  uint64_t Limit() const { return FLimit; }
  uint64_t InUse() const;
  // The most that was charged at once.
  uint64_t Peak() const;
  // How many charges had to wait.
  uint64_t Waits() const;

 private:
  friend class TMemoryLease;
  void Charge(TMemoryLease& lease, uint64_t bytes);
  void Release(TMemoryLease& lease);

  const uint64_t FLimit;
  mutable std::mutex FMutex;
  std::condition_variable FReleased;
  uint64_t FInUse = 0;
  uint64_t FPeak = 0;
  uint64_t FWaits = 0;
  // Leases that hold memory and are not waiting.
  int FRunning = 0;
};

// The memory one worker takes for one file: charged while the lease lives,
// returned to the budget when it ends. A lease installs itself as the calling
// thread's lease (restoring the previous one at its end); pixel memory that the
// thread allocates meanwhile is charged to it.
class TMemoryLease {
 public:
  explicit TMemoryLease(TMemoryBudget& budget);
  ~TMemoryLease();
  TMemoryLease(const TMemoryLease&) = delete;
  TMemoryLease& operator=(const TMemoryLease&) = delete;

  // What the lease holds of the budget, and what was allocated under it.
  uint64_t Held() const { return FHeld; }
  uint64_t Used() const { return FUsed; }
  // Pixel memory allocated: drawn from what the lease holds, the rest charged
  // to the budget (may wait, see TMemoryBudget).
  void Charge(uint64_t bytes) {
    FUsed += bytes;
    if (FUsed > FHeld) FBudget.Charge(*this, FUsed - FHeld);
  }
  // Memory that allocations are about to take: charged now (may wait), so
  // that a worker waits before it holds any of it.
  void Reserve(uint64_t bytes) {
    if (FUsed + bytes > FHeld) FBudget.Charge(*this, FUsed + bytes - FHeld);
  }

 private:
  friend class TMemoryBudget;
  TMemoryBudget& FBudget;
  TMemoryLease* FPrevious;
  uint64_t FHeld = 0;
  uint64_t FUsed = 0;
  bool FRunning = false;
};

// Charges pixel memory to the calling thread's lease; nothing without one.
void ChargePixelMemory(uint64_t bytes);

// The default budget of a run: half the machine's memory, at least 2 GiB.
uint64_t DefaultMemoryBudget();

}  // namespace vorlo
