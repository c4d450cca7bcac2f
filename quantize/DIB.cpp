/*
 * Gives access to a bitmap row by row, either to its own rows after a depth change or to a private
 * raster that later replaces its image. The writer makes that raster on the first row request, the
 * caller fills it, and the commit moves it over as a whole. A writer commits at most one raster
 * and hands out no rows afterwards.
 */
#include "quantize/DIB.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/Exceptions.h"

namespace vorlo {

TDIBReader::TDIBReader(TBitmap& bitmap, TPixelDepth depth) : TDIB(bitmap, depth) { bitmap.SetDepth(depth); }

TDIBWriter::TDIBWriter(TBitmap& bitmap, TPixelDepth depth, int32_t width, int32_t height, const TPalette* palette)
    : TDIB(bitmap, depth), FSourcePalette(palette), FImageHeight(height), FImageWidth(width) {
  if (depth != depth8 && depth != depth24) throw GIFException(SUnsupportedPixelFormat);
  // A negative size would make a raster of negative length: refused like zero.
  if (width <= 0 || height <= 0) throw GIFException(SInvalidImageDimensions);
}

TDIBWriter::~TDIBWriter() {
  try {
    CommitToBitmap();
  } catch (...) {
  }
}

void TDIBWriter::EnsureRaster() {
  if (FHasRaster || FCommitted) return;
  const int bits = BitsPerPixel(FDepth);
  if (FDepth == depth8) {
    FColorTable.assign(256, TPaletteEntry{});
    if (FSourcePalette) {
      const size_t count = std::min<size_t>(FSourcePalette->size(), 256);
      for (size_t i = 0; i < count; ++i) {
        const TPaletteEntry& e = (*FSourcePalette)[i];
        FColorTable[i] = TPaletteEntry{e.Red, e.Green, e.Blue, 0};
      }
    }
  }
  FRowStride = RowStride(FImageWidth, bits);
  // The bitmap could not take a larger raster either.
  if (FRowStride > kMaxPixelBytes / FImageHeight) {
    // The test divides the limit by the height, which the constructor keeps above zero, so no
    // product can overflow before the size is known to fit.
    FColorTable.clear();
    throw GIFException(SOutOfMemoryDIB);
  }
  try {
    FPixelBlock.assign(size_t(FRowStride * FImageHeight), 0);
  } catch (const std::bad_alloc&) {
    FColorTable.clear();
    throw GIFException(SOutOfMemoryDIB);
  }
  FHasRaster = true;
}

uint8_t* TDIBWriter::RowAddress(int32_t y) {
  EnsureRaster();
  if (!FHasRaster) throw GIFException(SImageHasNoDIB);
  if (y < 0 || y >= FImageHeight) throw EInvalidGraphic(SScanLine);
  return FPixelBlock.data() + int64_t(y) * FRowStride;
}

void TDIBWriter::CommitToBitmap() {
  if (!FHasRaster) return;
  // Both flags change before the bitmap is touched, so a commit that throws halfway is not
  // repeated by the destructor.
  FHasRaster = false;
  FCommitted = true;
  // Release the blocks whatever happens below.
  std::vector<uint8_t> pixels = std::move(FPixelBlock);
  TPalette table = std::move(FColorTable);
  FPixelBlock = {};
  FColorTable = {};

  TBitmap& bitmap = FBoundBitmap;
  bitmap.ReleaseImage();
  bitmap.SetTransparent(false);
  bitmap.SetTransparentColor(clDefault);
  bitmap.SetDepth(FDepth);
  bitmap.SetPalette(std::move(table));
  bitmap.SetSize(FImageWidth, FImageHeight);
  // The two strides may differ, so each row is copied separately with the shorter length and
  // neither buffer is overrun.
  const size_t bytes = size_t(std::min<int64_t>(FRowStride, bitmap.Stride()));
  for (int32_t y = 0; y < FImageHeight; ++y) std::memcpy(bitmap.Row(y), pixels.data() + int64_t(y) * FRowStride, bytes);
}

}  // namespace vorlo
