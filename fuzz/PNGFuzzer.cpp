// The PNG reader on mutated files whose chunk CRCs are mostly repaired after
// each mutation, so that the fuzzer gets past the CRC check into the colour
// setups, the zlib loop, the filters and Adam7. Every input is decoded twice:
// as the converter does, and as an icon entry (straight alpha).
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <exception>

#include "codecs/Stream.h"
#include "formats/PNGGraphic.h"
#include "raster/Bitmap32.h"

namespace {

uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Rewrites the CRC of every chunk that lies wholly inside the data.
void RepairCrcs(uint8_t* data, size_t size) {
  size_t pos = 8;
  while (pos + 12 <= size) {
    const uint64_t length = Be32(data + pos);
    if (pos + 12 + length > size) break;
    const uint32_t crc = uint32_t(crc32(0, data + pos + 4, uInt(length + 4)));
    uint8_t* stored = data + pos + 8 + length;
    stored[0] = uint8_t(crc >> 24), stored[1] = uint8_t(crc >> 16), stored[2] = uint8_t(crc >> 8);
    stored[3] = uint8_t(crc);
    pos += 12 + length;
  }
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  // One mutant in eight keeps its damaged CRCs.
  if (seed % 8 != 0) RepairCrcs(data, size);
  return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Sizes the bitmap accepts but that only cost time (a few hundred MiB of
  // fill for a file of a few bytes) are left to the unit tests.
  if (size >= 24 && uint64_t(Be32(data + 16)) * Be32(data + 20) > (uint64_t(1) << 22)) return 0;
  for (bool straightAlpha : {false, true}) {
    try {
      vorlo::TBorrowedMemoryStream stream(data, size);
      vorlo::TPNGGraphic png;
      png.SetStraightAlpha(straightAlpha);
      png.LoadFromStream(stream);
      vorlo::TBitmap32 surface;
      surface.ImportPicture(&png);
    } catch (const std::exception&) {
      // Refusing bad data is the expected outcome.
    }
  }
  return 0;
}
