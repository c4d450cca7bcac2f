// Kodak Photo-CD image packs: the base resolution (768 x 512) is read from its
// uncompressed luma and half-resolution chroma planes, the chroma planes are
// doubled, the Photo YCC samples converted to colour, and the quarter turn the
// pack records is applied.
#pragma once

#include <cstdint>

#include "formats/VevororEzGraphic.h"

namespace vorlo {

class TPCDGraphic : public TVevororEzGraphic {
  VORLO_READER_CLASS()

 public:
  // True when more than 6144 bytes remain and the data start with an overview
  // pack's or an image pack's signature. The position is restored.
  static bool ProbeStream(TStream& stream);

  // Reads the first three sectors (exact read) and describes the image of
  // resolution level `imageIndex` (0 to 5; larger counts as 5; an overview
  // pack always level 0). Answers false when neither signature is there.
  bool ReadImageInfo(TStream& stream, uint32_t imageIndex) override;

  // Decodes the base image of the image pack that starts at the stream's
  // position. Overview packs are refused.
  void LoadFromStream(TStream& stream) override;
};

}  // namespace vorlo
