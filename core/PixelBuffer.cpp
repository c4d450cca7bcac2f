/*
 * Allocates zeroed pixel memory in one of two ways, by size: calloc for small buffers, an aligned
 * anonymous mapping from 1 MiB up. FMapped records which way was taken, because Release must give
 * the memory back by the matching call.
 */
#include "core/PixelBuffer.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "core/Limits.h"

namespace vorlo {

namespace {
constexpr size_t kMapThreshold = size_t(1) << 20;
constexpr size_t kHugePage = size_t(2) << 20;
}  // namespace

uint64_t TPixelBuffer::NextContentId() {
  static std::atomic<uint64_t> next{1};
  return next++;
}

TPixelBuffer::TPixelBuffer(size_t bytes) {
  if (bytes == 0) return;
  // Comes before the allocation because the charge may wait for other workers, and this buffer
  // should hold nothing meanwhile.
  ChargePixelMemory(bytes);
  if (bytes >= kMapThreshold) {
    // Mapped with a huge page's slack and trimmed so the buffer starts on a
    // huge-page boundary: every 2 MiB of it can then be one huge page.
    const size_t mapped = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = ::mmap(nullptr, mapped + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    uint8_t* const start = static_cast<uint8_t*>(p);
    uint8_t* const aligned =
        reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~uintptr_t(kHugePage - 1));
    // The 2 MiB of slack is split between the two ends: a mapping that starts 0.5 MiB past a
    // boundary loses 1.5 MiB here and 0.5 MiB at the tail.
    if (aligned > start) ::munmap(start, size_t(aligned - start));
    const size_t tail = kHugePage - size_t(aligned - start);
    if (tail > 0) ::munmap(aligned + mapped, tail);
    ::madvise(aligned, mapped, MADV_HUGEPAGE);
    FData = aligned;
    FSize = bytes;
    FMapped = true;
    return;
  }
  FData = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (!FData) throw std::bad_alloc();
  FSize = bytes;
}

void TPixelBuffer::Release() {
  // The mapping's length is not stored but worked out from FSize with the constructor's rounding,
  // so the two formulas must stay the same.
  if (FData) {
    if (FMapped)
      ::munmap(FData, (FSize + kHugePage - 1) / kHugePage * kHugePage);
    else
      std::free(FData);
  }
  FData = nullptr;
  FSize = 0;
  FMapped = false;
}

void TPixelBuffer::Swap(TPixelBuffer& other) noexcept {
  std::swap(FData, other.FData);
  std::swap(FSize, other.FSize);
  std::swap(FMapped, other.FMapped);
  // The content number travels with the memory, so a moved buffer is still known by the same
  // number.
  std::swap(FContentId, other.FContentId);
}

}  // namespace vorlo
