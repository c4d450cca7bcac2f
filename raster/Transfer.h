// The transfer that draws one surface into a rectangle of another: a plain
// copy when the sizes are equal, else the source's resampler.
#pragma once

#include "raster/Bitmap32.h"

namespace vorlo {

class TCustomResampler;

void TransferRect(TBitmap32* dst, const TRect& dstRect, const TRect& dstClip, TBitmap32* src, const TRect& srcRect,
                  TCustomResampler* resampler, TDrawMode mode, const TPixelCombineEvent& combine);

}  // namespace vorlo
