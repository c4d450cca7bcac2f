// Reduction of any decoded bitmap to a new 8-bit palettised bitmap: a palette
// chosen by the reduction kind, a colour lookup for it, and a ditherer that
// maps every pixel to a palette index.
#pragma once

#include <cstdint>
#include <memory>

#include "core/Bitmap.h"
#include "core/Types.h"

namespace vorlo {

class TDIB;

enum TColorReduction : uint8_t {
  reduceNone,               // a copy of the source at depth24
  reduceSystem20,           // the 20 system colours
  reduceHalftone,           // the halftone palette
  reduceGray4,              // greys 0, 128, 192, 255
  reduceBlackWhite,         // black and white
  reduceGray256,            // 256 greys
  reduceCube216,            // the 216-colour cube
  reduceQuantize,           // octree palette of 2^bits colours
  reduceQuantizeReserve20,  // octree palette of 236 colours between the system colours
  reduceCustom              // the caller's palette
};

enum TDitherMode : uint8_t {
  ditherNone,
  ditherFloydSteinberg,
  ditherStucki,
  ditherSierra,
  ditherJarvisJudiceNinke,
  ditherSteveArche,
  ditherBurkes
};

// A palette of `colors` entries, all black, then filled from the octree
// quantizer's colour table of the reader's image (rows of blue, green, red).
// With `reserveSystemColors` the palette has 256 entries: the first ten system
// colours, 236 quantized colours, the last ten system colours.
TPalette BuildOctreePalette(TDIB& reader, int32_t colors, int32_t treeDepth, bool reserveSystemColors);

// Reduces `source` to a new bitmap of the same size: depth8 with the kind's
// palette as its 256-entry colour table (unused entries black), or a depth24
// copy for reduceNone. The source is switched to depth24 in place (except for
// reduceNone). `reductionBits` (1..8, clamped) sizes the reduceQuantize palette;
// `customPalette` serves reduceCustom. An unknown kind or dither mode, or an
// empty palette, gives an empty bitmap. A source without pixels raises
// GIFException "Invalid image dimensions".
std::unique_ptr<TBitmap> ReduceBitmapColors(TBitmap& source, TColorReduction kind, TDitherMode ditherMode,
                                            int32_t reductionBits, const TPalette* customPalette);

}  // namespace vorlo
