// Windows icons and cursors (ico). The entry with the largest area (then the
// most bits per pixel) is the one shown; drawing blends it over the canvas.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/Graphic.h"

namespace vorlo {

class TBitmap;

class TIcon : public TGraphic {
  VORLO_GRAPHIC_CLASS()

 public:
  // Decodes a PNG-compressed icon entry, given as a stream over the entry's
  // bytes, into a bitmap (depth32 with alpha, or any depth). Set by the PNG
  // reader; without it such entries are skipped.
  using TPngEntryDecoder = std::unique_ptr<TBitmap> (*)(TStream& entry);
  static void SetPngEntryDecoder(TPngEntryDecoder decoder);

  // Does the stream, at its position, hold an icon or cursor file (reserved 0,
  // type 1 or 2, at least one entry, the first one's data after the
  // directory)? The position stays.
  static bool ProbeStream(TStream& stream);

  void LoadFromStream(TStream& stream) override;
  int32_t Width() const override { return FWidth; }
  int32_t Height() const override { return FHeight; }
  // Pixels with alpha blend over the canvas; entries without alpha combine
  // through their AND mask: canvas AND mask, then XOR the colour.
  void Draw(TCanvas& canvas, const TRect& rect) override;
  bool MaskedDraw() const override { return true; }

  // The chosen entry: colours (0xAARRGGBB), and per pixel the AND mask bit.
  const std::vector<uint32_t>& Colors() const { return FColors; }
  bool HasAlpha() const { return FHasAlpha; }
  int BitCount() const { return FBits; }

 private:
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  int FBits = 0;
  bool FHasAlpha = false;
  std::vector<uint32_t> FColors;
  std::vector<uint8_t> FMask;  // 1: screen shows through
};

}  // namespace vorlo
