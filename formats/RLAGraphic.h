// Wavefront RLA images: a 740-byte big-endian header, a table of row offsets,
// and per row one run-length encoded record for each channel (red, green,
// blue, then the matte), combined by the colour manager, with the gamma the
// header gives.
#pragma once

#include <cstdint>

#include "codecs/VevororEzGraphic.h"

namespace vorlo {

class TRLAGraphic : public TVevororEzGraphic {
  VORLO_READER_CLASS()

 public:
  // True when more than 740 bytes remain, the revision is 0xFFFE and the
  // channel kind is "rgb" or "xyz" (any case). The position is restored.
  static bool ProbeStream(TStream& stream);

  // Reads the header (exact read) and describes the image. Answers false for
  // data that are no RLA image (neither the revision 0xFFFE nor the channel
  // kind "rgb", or an active window without columns) and for "xyz" images.
  bool ReadImageInfo(TStream& stream, uint32_t imageIndex) override;

  // Decodes the image that starts at the stream's position.
  void LoadFromStream(TStream& stream) override;
};

}  // namespace vorlo
