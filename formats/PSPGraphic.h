// Paint Shop Pro images of major version 3 and later: the general image
// attributes, the colour palette and the raster layers. Each raster layer's
// channels (composite, red, green, blue) are read raw, run-length or
// zlib-compressed and drawn over the whole bitmap through the colour manager,
// a later layer over what an earlier one drew.
#pragma once

#include <cstdint>

#include "codecs/PixelBuffer.h"
#include "codecs/VevororEzGraphic.h"

namespace vorlo {

class TPSPGraphic : public TVevororEzGraphic {
  VORLO_READER_CLASS()

 public:
  // True when more than 36 bytes remain, the signature starts with "Paint Shop
  // Pro Image File" in any letter case and the major version is at least 3.
  // The position is restored.
  static bool ProbeStream(TStream& stream);

  // Reads the file header and the general image attributes block and leaves
  // the stream at that block's end. Answers false for another signature or a
  // major version below 3.
  bool ReadImageInfo(TStream& stream, uint32_t imageIndex) override;

  // Decodes the image of the file that starts at the stream's position.
  void LoadFromStream(TStream& stream) override;

 private:
  // Channel types, which index the channel buffers.
  enum TChannelType : uint16_t { ctComposite, ctRed, ctGreen, ctBlue, ctChannelTypes };

  // Reads the header and attributes block: the major version, and the fields
  // into ImageProperties.
  uint16_t ReadHeaderBlock(TStream& stream);
  // The layers of a layer start block, each drawn over the bitmap; answers
  // how many raster layers were drawn.
  int ReadLayers(TStream& stream, uint16_t version);
  // One channel block of a layer into its buffer; other channel types are
  // skipped. Answers false when the stream holds no more blocks.
  bool ReadChannel(TStream& stream, uint16_t version);
  // Draws the channel buffers into the bitmap's rows.
  void DrawLayer();

  // One channel of height rows of RowBytes bytes per channel type, kept from
  // layer to layer.
  TPixelBuffer FChannels[ctChannelTypes];
};

}  // namespace vorlo
