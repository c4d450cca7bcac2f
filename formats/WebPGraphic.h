// WebP images through libwebp: lossy and lossless, with or without alpha; of
// an animation, its first frame on the animation's transparent canvas. Pixels
// come as libwebp gives them (8-bit RGB; an embedded colour profile is not
// applied), decoded straight into the bitmap's rows: depth24, or depth32 with
// straight alpha when the picture has transparency.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/VevororEzGraphic.h"

namespace vorlo {

class TWebPGraphic : public TVevororEzGraphic {
  VORLO_READER_CLASS()

 public:
  // True when at least 20 bytes remain and the first 12 are a RIFF header of
  // form "WEBP" whose first chunk is a VP8, VP8L or VP8X one. The position is
  // restored.
  static bool ProbeStream(TStream& stream);

  // Reads the RIFF header and the file's bytes as far as the header's size
  // says (or the stream goes), and asks libwebp for the picture's size and
  // whether it has alpha. Answers false for data libwebp does not recognise.
  bool ReadImageInfo(TStream& stream, uint32_t imageIndex) override;

  // Decodes the picture (the first frame of an animation) that starts at the
  // stream's position. Data that ends inside the picture's pixels keeps the
  // rows decoded and says so with a warning; a picture of which no row could
  // be decoded fails.
  void LoadFromStream(TStream& stream) override;

 private:
  // The file's bytes, from the RIFF header on, while a load runs.
  std::vector<uint8_t> FData;
};

}  // namespace vorlo
