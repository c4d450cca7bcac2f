// Autodesk Animator cels and pictures: a 32-byte header, a palette of 256
// entries with 6-bit components, then uncompressed 8-bit pixels, top row first.
#pragma once

#include <cstdint>

#include "formats/VevororEzGraphic.h"

namespace vorlo {

class TAutodeskGraphic : public TVevororEzGraphic {
  VORLO_READER_CLASS()

 public:
  // True when more than 32 bytes remain and the header has the magic number,
  // 8 bits per pixel and no compression. The position is restored.
  static bool ProbeStream(TStream& stream);

  // Reads the header at the stream's position (plain reads: a short one reads
  // as zeros); answers false unless it starts with the magic number.
  bool ReadImageInfo(TStream& stream, uint32_t imageIndex) override;

  // Decodes the image that starts at the stream's position. The pixels are
  // read with plain reads: rows the file does not hold stay 0.
  void LoadFromStream(TStream& stream) override;
};

}  // namespace vorlo
