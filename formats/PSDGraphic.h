// Photoshop images: the merged picture that follows the layers, in every colour
// mode the rows can be shown in (bitmap, grey, indexed, RGB, CMYK, Lab,
// multichannel and duotone), stored raw or PackBits-compressed, with 8 or 16
// bits per sample. Layers, masks and image resources are skipped. One-plane
// images are copied row by row into the bitmap; the planes of the others are
// combined into rows by the colour manager.
#pragma once

#include <cstdint>
#include <span>

#include "formats/VevororEzGraphic.h"

namespace vorlo {

class TPSDGraphic : public TVevororEzGraphic {
  VORLO_READER_CLASS()

 public:
  // True when more than 26 bytes remain, the signature is "8BPS" in any letter
  // case and the version is 1. The position is restored.
  static bool ProbeStream(TStream& stream);

  // Reads the 26-byte header and skips the colour mode data, the image
  // resources and the layer and mask information up to the compression code,
  // which it reads. Answers false when the signature is not exactly "8BPS".
  bool ReadImageInfo(TStream& stream, uint32_t imageIndex) override;

  // Decodes the merged image of the file that starts at the stream's position.
  void LoadFromStream(TStream& stream) override;

 private:
  // The rows of a one-plane image (channel 0), raw or PackBits-compressed.
  void ReadOnePlane(TStream& stream, std::span<const uint8_t> rowTable);
  // The first `planes` planes, raw or PackBits-compressed, combined into rows.
  void ReadPlanes(TStream& stream, std::span<const uint8_t> rowTable, uint32_t planes);
  // The same for byte samples of red, green, blue (and alpha), each plane row
  // put straight into its place in the bitmap's rows.
  void ScatterPlanes(TStream& stream, std::span<const uint8_t> rowTable, uint32_t planes);
};

}  // namespace vorlo
