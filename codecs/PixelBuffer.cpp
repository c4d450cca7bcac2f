/*
 * Allocates zero-filled pixel memory, with calloc for small blocks and an anonymous mapping from 1
 * MiB up, and records which was used so that release makes the matching call. Swapping also
 * exchanges the content ids, so an id follows its bytes.
 */
#include "codecs/PixelBuffer.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <utility>

#include "codecs/Limits.h"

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
  ChargePixelMemory(bytes);
  if (bytes >= kMapThreshold) {
    // Rounds up to whole 2 MiB units: 3 MiB maps 4 MiB. FSize keeps the requested size, so Release
    // has to repeat the same rounding.
    const size_t mapped = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* p = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    ::madvise(p, mapped, MADV_HUGEPAGE);
    FData = static_cast<uint8_t*>(p);
    FSize = bytes;
    FMapped = true;
    return;
  }
  FData = static_cast<uint8_t*>(std::calloc(bytes, 1));
  if (!FData) throw std::bad_alloc();
  FSize = bytes;
}

void TPixelBuffer::Release() {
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
  std::swap(FContentId, other.FContentId);
}

}  // namespace vorlo
