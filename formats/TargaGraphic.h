// Truevision TGA images: uncompressed and run-length encoded, colour-mapped,
// true-colour and grey. Pixel values are never converted: every row is copied,
// or run-length expanded, straight into the bitmap row; the colour manager only
// picks the bitmap's depth and builds the palettes.
#pragma once

#include <cstdint>

#include "formats/VevororEzGraphic.h"

namespace vorlo {

class TTargaGraphic : public TVevororEzGraphic {
  VORLO_READER_CLASS()

 public:
  // True when more than 18 bytes remain and the header's image type, colour
  // map type, map entry size and pixel depth are ones this reader knows. The
  // position is restored.
  static bool ProbeStream(TStream& stream);

  // Reads the 18-byte header at the stream's position; validates nothing and
  // answers true. The stream is left just after the header.
  bool ReadImageInfo(TStream& stream, uint32_t imageIndex) override;

  // Decodes the image that starts at the stream's position.
  void LoadFromStream(TStream& stream) override;
};

}  // namespace vorlo
