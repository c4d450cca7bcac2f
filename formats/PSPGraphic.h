// Paint Shop Pro images of major version 3 and later: the general image
// attributes, the colour palette and the raster layers. Each visible raster
// layer's channels (composite, red, green, blue, and its transparency mask)
// are read raw, run-length or zlib-compressed and drawn through the colour
// manager at the layer's place on the bitmap, over what earlier layers drew,
// blended by the layer's opacity and mask.
#pragma once

#include <cstdint>

#include "core/PixelBuffer.h"
#include "formats/VevororEzGraphic.h"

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

  // The part of a layer the file stores: its size, its place on the canvas
  // (which it may overlap only in part), the bytes of one stored channel row,
  // and the layer's opacity.
  struct TLayerArea {
    int64_t Left = 0, Top = 0, Width = 0, Height = 0;
    uint32_t RowBytes = 0;
    uint8_t Opacity = 255;
  };

  // Bytes of one channel row of `width` pixels: (width + 7) / 8 for 1-bit
  // images, width / 2 + 1 for 4-bit images, width for 8-bit channels.
  static uint32_t ChannelRowBytes(uint32_t width, uint8_t sampleBits);
  // Reads the header and attributes block: the major version, and the fields
  // into ImageProperties.
  uint16_t ReadHeaderBlock(TStream& stream);
  // The layers of a layer start block, each drawn over the bitmap; answers
  // how many raster layers were drawn.
  int ReadLayers(TStream& stream, uint16_t version);
  // One channel block of a layer into its buffer: a colour channel or the
  // transparency mask; other channels are skipped. Answers false when the
  // stream holds no more blocks.
  bool ReadChannel(TStream& stream, uint16_t version, const TLayerArea& area);
  // Draws the layer's channels over the bitmap at the layer's place, blended
  // by its opacity and transparency mask (normal blending, whatever the
  // layer's blend mode).
  void DrawLayer(const TLayerArea& area);

  // The layer's channels, one per channel type (height rows of RowBytes
  // bytes), and its transparency mask (one byte per pixel).
  TPixelBuffer FChannels[ctChannelTypes];
  TPixelBuffer FMask;
  // Whether the layer being drawn gave a transparency mask (whose bytes its
  // data did not reach are 0).
  bool FMaskGiven = false;
  // A layer has drawn into the bitmap.
  bool FDrawn = false;
};

}  // namespace vorlo
