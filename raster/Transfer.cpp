/*
 * Draws one bitmap's rectangle into another: checks the input, clips the target area, then copies
 * or combines rows directly when the sizes match and otherwise calls the resampler. The change is
 * announced once, after the pixels are written.
 */
#include "raster/Transfer.h"

#include <cstring>

#include "core/Exceptions.h"
#include "raster/Resampler.h"

namespace vorlo {

void TransferRect(TBitmap32* dst, const TRect& dstRect, const TRect& dstClip, TBitmap32* src, const TRect& srcRect,
                  TCustomResampler* resampler, TDrawMode mode, const TPixelCombineEvent& combine) {
  if (!src) throw EBitmapException("Source bitmap is nil");
  if (!dst) throw EBitmapException("Destination bitmap is nil");
  if (src->Empty() || dst->Empty() || (mode == dmBlend && src->MasterAlpha() == 0)) return;
  if (srcRect.IsEmpty()) return;
  // An oversized source rectangle is rejected, not clipped, since clipping it would alter the
  // stretch ratio.
  if (srcRect.Left < 0 || srcRect.Top < 0 || srcRect.Right > src->Width() || srcRect.Bottom > src->Height())
    throw ESrcInvalidException("Source rectangle is invalid");
  const TRect clip = IntersectRect(IntersectRect(dstClip, dst->BoundsRect()), dstRect);
  if (clip.IsEmpty()) return;
  // Gives the same result as CombinePixel without a handler, but lets equal sizes use the row
  // copy.
  if (mode == dmCustom && !combine) mode = dmOpaque;

  if (srcRect.Width() == dstRect.Width() && srcRect.Height() == dstRect.Height()) {
    // Offsets from target to source: with lefts 10 and 4, dx is 6 and target column 7 reads source
    // column 13.
    const int32_t dx = srcRect.Left - dstRect.Left, dy = srcRect.Top - dstRect.Top;
    const TBitmap32& s = *src;
    for (int32_t y = clip.Top; y < clip.Bottom; ++y) {
      const TColor32* from = s.ScanLine(y + dy) + clip.Left + dx;
      TColor32* to = dst->ScanLine(y) + clip.Left;
      if (mode == dmOpaque) {
        std::memcpy(to, from, size_t(clip.Width()) * 4);
      } else {
        for (int32_t x = 0; x < clip.Width(); ++x) CombinePixel(from[x], to[x], s, mode, combine);
      }
    }
  } else if (resampler) {
    resampler->Resample(*dst, dstRect, clip, *src, srcRect, mode, combine);
  }
  dst->Changed(dstRect, AREAINFO_RECT);
}

}  // namespace vorlo
