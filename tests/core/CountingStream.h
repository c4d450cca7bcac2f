// A stream over bytes in memory that records how far into them reads reached,
// for tests of what a reader reads. Its duplicates read the same bytes and
// record into the same mark (the test keeps the bytes alive).
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>

#include "core/Stream.h"

namespace vorlo::test {

class CountingStream : public TStream {
 public:
  explicit CountingStream(std::span<const uint8_t> bytes) : FBytes(bytes), FFurthest(std::make_shared<int64_t>(0)) {}

  int64_t Read(void* buffer, int64_t count) override {
    const int64_t size = Size();
    if (count <= 0 || FPosition >= size) return 0;
    const int64_t n = std::min(count, size - FPosition);
    std::memcpy(buffer, FBytes.data() + FPosition, size_t(n));
    FPosition += n;
    *FFurthest = std::max(*FFurthest, FPosition);
    return n;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == soBeginning ? 0 : origin == soCurrent ? FPosition : Size();
    return FPosition = std::max<int64_t>(base + offset, 0);
  }
  int64_t Size() const override { return int64_t(FBytes.size()); }
  std::unique_ptr<TStream> Duplicate() const override {
    auto copy = std::make_unique<CountingStream>(*this);
    return copy;
  }

  // The end of the furthest byte read, by this stream or its duplicates.
  int64_t Furthest() const { return *FFurthest; }

 private:
  std::span<const uint8_t> FBytes;
  std::shared_ptr<int64_t> FFurthest;
};

}  // namespace vorlo::test
