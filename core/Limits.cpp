/*
 * Refuses oversized images and makes threads share a budget of pixel memory. Charges go from the
 * thread's current lease to its budget, which blocks the thread while the amount does not fit and
 * another lease is running. A lease that ends gives everything back and wakes the waiters.
 */
#include "core/Limits.h"

#include <unistd.h>

#include <algorithm>

#include "core/Exceptions.h"

namespace vorlo {

namespace {
thread_local TMemoryLease* GLease = nullptr;
TImageLimits GLimits;
}  // namespace

const TImageLimits& ImageLimits() { return GLimits; }
void SetImageLimits(const TImageLimits& limits) { GLimits = limits; }

uint64_t ImageBytes(uint64_t width, uint64_t height, uint32_t bitsPerPixel) {
  // Rounds the row's bits up to whole 32-bit words: 10 pixels at 24 bits are 240 bits, (240 + 31)
  // / 32 = 8 words, so 32 bytes a row.
  return (width * bitsPerPixel + 31) / 32 * 4 * height;
}

void CheckImageSize(uint64_t width, uint64_t height, uint32_t bitsPerPixel) {
  const TImageLimits& l = GLimits;
  // The sides are tested first because the products rely on it: with both at most 2^24 and at most
  // 128 bits a pixel, the byte count stays within 2^52.
  if (width > l.MaxSide || height > l.MaxSide || width > kMaxImageSide || height > kMaxImageSide ||
      bitsPerPixel > 128 || width * height > l.MaxPixels || ImageBytes(width, height, bitsPerPixel) > l.MaxPixelBytes)
    throw EOutOfResources(SOutOfResourcesDIB);
}

void CheckPixelBytes(uint64_t bytes) {
  if (bytes > GLimits.MaxPixelBytes) throw EOutOfResources(SOutOfResourcesDIB);
}

// ---- Budget ---------------------------------------------------------------------

uint64_t TMemoryBudget::InUse() const {
  std::lock_guard lock(FMutex);
  return FInUse;
}

uint64_t TMemoryBudget::Peak() const {
  std::lock_guard lock(FMutex);
  return FPeak;
}

uint64_t TMemoryBudget::Waits() const {
  std::lock_guard lock(FMutex);
  return FWaits;
}

void TMemoryBudget::Charge(TMemoryLease& lease, uint64_t bytes) {
  std::unique_lock lock(FMutex);
  // Others running with memory of their own will release it; waiting for
  // anyone else could wait forever.
  auto othersRunning = [&] { return FRunning - (lease.FRunning ? 1 : 0) > 0; };
  if (FInUse + bytes > FLimit && othersRunning()) {
    ++FWaits;
    // A waiting lease does not count as running, although it keeps what it holds; otherwise two
    // waiting leases would each wait for the other.
    if (lease.FRunning) {
      lease.FRunning = false;
      --FRunning;
      FReleased.notify_all();  // a waiter may now be the only one left
    }
    // Tested again under the lock after each wake-up: when all leases wait, the first one through
    // marks itself running below, and the next goes on waiting unless its bytes fit.
    FReleased.wait(lock, [&] { return FInUse + bytes <= FLimit || !othersRunning(); });
  }
  FInUse += bytes;
  FPeak = std::max(FPeak, FInUse);
  lease.FHeld += bytes;
  if (!lease.FRunning && lease.FHeld > 0) {
    lease.FRunning = true;
    ++FRunning;
  }
}

void TMemoryBudget::Release(TMemoryLease& lease) {
  std::lock_guard lock(FMutex);
  FInUse -= lease.FHeld;
  lease.FHeld = 0;
  if (lease.FRunning) {
    lease.FRunning = false;
    --FRunning;
  }
  FReleased.notify_all();
}

TMemoryLease::TMemoryLease(TMemoryBudget& budget) : FBudget(budget), FPrevious(GLease) { GLease = this; }

TMemoryLease::~TMemoryLease() {
  FBudget.Release(*this);
  // Leases on one thread form a stack, so they must end in reverse order of creation, on the
  // thread that made them.
  GLease = FPrevious;
}

void ChargePixelMemory(uint64_t bytes) {
  if (GLease && bytes) GLease->Charge(bytes);
}

void ReserveImageMemory(uint64_t width, uint64_t height, uint32_t bitsPerPixel) {
  CheckImageSize(width, height, bitsPerPixel);
  if (GLease) GLease->Reserve(ImageBytes(width, height, bitsPerPixel) + width * height * 4);
}

uint64_t DefaultMemoryBudget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
  // sysconf gives -1 when it cannot tell; half is then 0 and the 2 GiB minimum applies.
  const uint64_t half = pages > 0 && pageSize > 0 ? uint64_t(pages) * uint64_t(pageSize) / 2 : 0;
  return std::max<uint64_t>(half, uint64_t(2) << 30);
}

}  // namespace vorlo
