/*
 * Produces the colour-reduced copy of a bitmap. Apart from reduceNone, which yields a 24-bit copy,
 * the source is read as 24-bit rows, a palette is picked or computed, and a lookup is chosen to go
 * with it. The dither engine, built around that lookup, then turns each pixel into an index that
 * is written to an 8-bit row. The steps depend on each other in that order: the octree palette
 * needs the reader, the searching lookups need the palette, and the ditherer needs the lookup.
 */
#include "quantize/ColorReduction.h"

#include <algorithm>
#include <vector>

#include "core/Palettes.h"
#include "quantize/ColorLookup.h"
#include "quantize/ColorQuantizer.h"
#include "quantize/DIB.h"
#include "quantize/DitherEngine.h"

namespace vorlo {

// The result has `colors` entries even when the image yields fewer; the rest keep their default
// value. With reserveSystemColors the caller's `colors` is overridden and the 256 entries are
// split into 10 system, 236 computed and 10 system colours.
TPalette BuildOctreePalette(TDIB& reader, int32_t colors, int32_t treeDepth, bool reserveSystemColors) {
  if (reserveSystemColors) colors = 256;
  TPalette palette(size_t(std::max<int32_t>(colors, 0)), TPaletteEntry{});
  const size_t first = reserveSystemColors ? 10 : 0;
  const int32_t limit = reserveSystemColors ? 236 : colors;

  std::vector<TRGBQuad> table(size_t(std::max<int32_t>(limit, 0)));
  int32_t count;
  {
    // The inner scope releases the whole tree as soon as the table has been extracted.
    TColorQuantizer quantizer(limit, treeDepth);
    quantizer.ScanImage(reader);
    count = quantizer.ExtractColorTable(table);
  }
  for (int32_t i = 0; i < count; ++i) {
    const TRGBQuad& q = table[size_t(i)];
    // In the reserved layout the last possible index is 10 + 235 = 245, just below the second
    // system block.
    palette[first + size_t(i)] = TPaletteEntry{q.Red, q.Green, q.Blue, 0};
  }
  if (reserveSystemColors) {
    const TPalette& system = SystemPalette20();
    std::copy(system.begin(), system.begin() + 10, palette.begin());
    // Fills entries 246 to 255, which relies on the system palette having exactly 20 colours.
    std::copy(system.begin() + 10, system.end(), palette.begin() + 246);
  }
  return palette;
}

namespace {

std::unique_ptr<TDitherEngine> CreateDitherer(TDitherMode mode, int32_t width, TColorLookup& lookup) {
  switch (mode) {
    case ditherNone:
      return std::make_unique<TDitherEngine>(width, lookup);
    case ditherFloydSteinberg:
      return std::make_unique<TFloydSteinbergDitherer>(width, lookup);
    case ditherStucki:
      return std::make_unique<TStuckiDitherer>(width, lookup);
    case ditherSierra:
      return std::make_unique<TSierraDitherer>(width, lookup);
    case ditherJarvisJudiceNinke:
      return std::make_unique<TJaJuNiDitherer>(width, lookup);
    case ditherSteveArche:
      return std::make_unique<TSteveArcheDitherer>(width, lookup);
    case ditherBurkes:
      return std::make_unique<TBurkesDitherer>(width, lookup);
  }
  // Reached for a mode outside the cases above; the caller checks for null and gives up before
  // creating a writer.
  return nullptr;
}

}  // namespace

std::unique_ptr<TBitmap> ReduceBitmapColors(TBitmap& source, TColorReduction kind, TDitherMode ditherMode,
                                            int32_t reductionBits, const TPalette* customPalette) {
  auto result = std::make_unique<TBitmap>();
  if (kind == reduceNone) {
    result->Assign(source);
    result->SetDepth(depth24);
    return result;
  }

  // Declared so that leaving the scope, also by an error, releases them in the
  // order lookup, ditherer, writer, reader, palette.
  std::unique_ptr<TPalette> palette;
  std::unique_ptr<TDIBReader> reader;
  std::unique_ptr<TDIBWriter> writer;
  std::unique_ptr<TDitherEngine> ditherer;
  std::unique_ptr<TColorLookup> lookup;

  reader = std::make_unique<TDIBReader>(source, depth24);
  if (kind > reduceCustom) return result;

  switch (kind) {
    case reduceSystem20:
      palette = std::make_unique<TPalette>(SystemPalette20());
      break;
    case reduceHalftone:
      palette = std::make_unique<TPalette>(HalftonePalette());
      break;
    case reduceGray4:
      palette = std::make_unique<TPalette>(GrayPalette4());
      break;
    case reduceBlackWhite:
      palette = std::make_unique<TPalette>(MonochromePalette());
      break;
    case reduceGray256:
      palette = std::make_unique<TPalette>(GrayPalette256());
      break;
    case reduceCube216:
      palette = std::make_unique<TPalette>(NetscapePalette());
      break;
    case reduceQuantize: {
      // Out-of-range values are pulled in: 0 bits gives 2 colours, 12 bits gives 256.
      const int32_t bits = std::clamp<int32_t>(reductionBits, 1, 8);
      // This reads all the reader's rows once; the pixel loop below then reads the same rows
      // again.
      palette = std::make_unique<TPalette>(BuildOctreePalette(*reader, int32_t(1) << bits, 8, false));
      break;
    }
    case reduceQuantizeReserve20:
      palette = std::make_unique<TPalette>(BuildOctreePalette(*reader, 256, 8, true));
      break;
    case reduceCustom:
      // A null custom palette becomes an empty one, which ends the work at the EntryCount test
      // below.
      palette = std::make_unique<TPalette>(customPalette ? *customPalette : TPalette{});
      break;
    case reduceNone:
      break;
  }

  // The first three lookups never see the palette, so the palette chosen above must have the entry
  // order they assume. Only reduceQuantize uses the cached search, whose answers can be slightly
  // off; the kinds under default, reduceQuantizeReserve20 among them, get the full search.
  switch (kind) {
    case reduceBlackWhite:
      lookup = std::make_unique<TMonochromeLookup>();
      break;
    case reduceGray256:
      lookup = std::make_unique<TGrayScaleLookup>();
      break;
    case reduceCube216:
      lookup = std::make_unique<TNetscapeColorLookup>();
      break;
    case reduceQuantize:
      lookup = std::make_unique<TFastColorLookup>(*palette);
      break;
    default:
      lookup = std::make_unique<TSlowColorLookup>(*palette);
      break;
  }
  // With no entries there is no valid index to write, so the result is returned without pixels.
  if (lookup->EntryCount() == 0) return result;

  const int32_t width = source.Width(), height = source.Height();
  ditherer = CreateDitherer(ditherMode, width, *lookup);
  if (!ditherer) return result;

  writer = std::make_unique<TDIBWriter>(*result, depth8, width, height, palette.get());

  uint8_t r, g, b;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src = reader->RowAddress(y);
    uint8_t* dst = writer->RowAddress(y);
    // The ditherer decides which column comes next, so a row may run in either direction; leaving
    // 0 to width - 1 on either side ends it. The loop relies on DitherPixel to move the column on.
    for (int32_t x = ditherer->CurrentColumn(); x >= 0 && x < width; x = ditherer->CurrentColumn()) {
      // Rows are in blue, green, red order, so p[2] is red. The 64-bit product keeps 3 * x from
      // overflowing for very wide images.
      const uint8_t* p = src + 3 * int64_t(x);
      // The lookups choose among at most 256 entries, so an index fits the byte. The matched
      // colour returned in r, g and b is not needed here.
      dst[x] = uint8_t(ditherer->DitherPixel(p[2], p[1], p[0], r, g, b));
    }
    ditherer->AdvanceRow();
  }

  lookup.reset();
  ditherer.reset();
  // Has to follow the last row and come before the writer is released.
  writer->CommitToBitmap();
  writer.reset();
  reader.reset();
  palette.reset();
  return result;
}

}  // namespace vorlo
