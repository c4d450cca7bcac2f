// PCX images and screen captures of the same layout. The whole pixel area is
// read at once and, when compressed, run-length expanded in one piece (runs may
// cross rows and planes); the rows are then built from it, 16-colour planar
// images by merging their four bit planes, every other layout through the
// colour manager.
#pragma once

#include <cstdint>

#include "formats/VevororEzGraphic.h"

namespace vorlo {

class TPCXGraphic : public TVevororEzGraphic {
  VORLO_READER_CLASS()

 public:
  // True when more than 128 bytes remain and the header's manufacturer byte is
  // 10 or 12, its version 0, 2, 3 or 5 and its encoding 0 or 1. The position
  // is restored.
  static bool ProbeStream(TStream& stream);

  // Reads the 128-byte header; answers false, leaving the rest reset, when the
  // manufacturer byte is neither 10 nor 205.
  bool ReadImageInfo(TStream& stream, uint32_t imageIndex) override;

  // Decodes the image that starts at the stream's position.
  void LoadFromStream(TStream& stream) override;
};

}  // namespace vorlo
