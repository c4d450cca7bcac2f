// Zero-initialised pixel memory. Large blocks come straight from the kernel as
// anonymous mappings with transparent huge pages requested, which makes first
// touching them far cheaper than faulting in 4 KiB pages one at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorlo {

class TPixelBuffer {
 public:
  TPixelBuffer() = default;
  // Allocates `bytes` zeroed bytes; raises std::bad_alloc when that fails.
  explicit TPixelBuffer(size_t bytes);
  ~TPixelBuffer() { Release(); }
  TPixelBuffer(TPixelBuffer&& other) noexcept { Swap(other); }
  TPixelBuffer& operator=(TPixelBuffer&& other) noexcept {
    if (this != &other) {
      Release();
      Swap(other);
    }
    return *this;
  }
  TPixelBuffer(const TPixelBuffer&) = delete;
  TPixelBuffer& operator=(const TPixelBuffer&) = delete;

  // A number that names the buffer's current content: a fresh one for every
  // buffer and after every Touch (writers touch the buffer when they change it).
  uint64_t ContentId() const { return FContentId; }
  void Touch() { FContentId = NextContentId(); }

  uint8_t* Data() { return FData; }
  const uint8_t* Data() const { return FData; }
  size_t Size() const { return FSize; }
  bool Empty() const { return FSize == 0; }
  void Release();

 private:
  static uint64_t NextContentId();
  void Swap(TPixelBuffer& other) noexcept;
  uint8_t* FData = nullptr;
  size_t FSize = 0;
  bool FMapped = false;
  uint64_t FContentId = NextContentId();
};

}  // namespace vorlo
