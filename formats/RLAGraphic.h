// Wavefront RLA images: a 740-byte big-endian header, a table of row offsets,
// and per row one run-length encoded record for each channel (red, green,
// blue, then the matte; or a single grey channel), combined by the colour
// manager and shown as the gamma the header records means them.
#pragma once

#include <cstdint>

#include "formats/VevororEzGraphic.h"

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

  // Files without the revision mark that ProbeStream looks for are common:
  // the header check is ReadImageInfo's.
  bool ReadsHeaderOf(TStream& stream) override { return ReadsImageInfo(stream); }

  // Decodes the image that starts at the stream's position.
  void LoadFromStream(TStream& stream) override;

 private:
  // The header's gamma field holds a gamma (ImageProperties.Gamma is 1.0
  // both for a gamma of 1.0 and for a field without one).
  bool FGammaRecorded = false;
};

}  // namespace vorlo
