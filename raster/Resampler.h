// Resamplers: how a surface is drawn into a rectangle of another size. Each
// surface owns one; any change of its settings is announced as a change of the
// surface, so the views showing it repaint.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "raster/Bitmap32.h"

namespace vorlo {

class TCustomResampler {
 public:
  explicit TCustomResampler(TBitmap32& bitmap) : FBitmap(&bitmap) {}
  virtual ~TCustomResampler() = default;
  TCustomResampler(const TCustomResampler&) = delete;
  TCustomResampler& operator=(const TCustomResampler&) = delete;

  virtual std::string_view ClassName() const = 0;
  // Half-width of the area a sample draws from (used to widen invalidated areas).
  virtual float Width() const = 0;
  // Draws `srcRect` of `src` into `dstRect` of `dst`, computing only the part
  // inside `dstClip`.
  virtual void Resample(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src,
                        const TRect& srcRect, TDrawMode mode, const TPixelCombineEvent& combine) = 0;
  // A resampler of the same class and settings for another surface.
  virtual std::unique_ptr<TCustomResampler> Clone(TBitmap32& owner) const = 0;

  // The surface this resampler belongs to (not owned: the surface owns it).
  TBitmap32* Bitmap() const { return FBitmap; }
  void SetBitmap(TBitmap32* bitmap) { FBitmap = bitmap; }

 protected:
  // Announces a settings change as a change of the surface.
  void Changed() {
    if (FBitmap) FBitmap->Changed();
  }

 private:
  TBitmap32* FBitmap;
};

enum TPixelAccessMode { pamUnsafe, pamSafe, pamWrap, pamTransparentEdge };

class TBitmap32Resampler : public TCustomResampler {
 public:
  using TCustomResampler::TCustomResampler;
  TPixelAccessMode PixelAccessMode() const { return FPixelAccessMode; }
  void SetPixelAccessMode(TPixelAccessMode v) {
    if (v != FPixelAccessMode) FPixelAccessMode = v, Changed();
  }

 protected:
  TPixelAccessMode FPixelAccessMode = pamSafe;
};

// Each target pixel takes the source pixel under its centre.
class TNearestResampler : public TBitmap32Resampler {
 public:
  using TBitmap32Resampler::TBitmap32Resampler;
  std::string_view ClassName() const override { return "TNearestResampler"; }
  float Width() const override { return 1.0f; }
  void Resample(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src, const TRect& srcRect,
                TDrawMode mode, const TPixelCombineEvent& combine) override;
  std::unique_ptr<TCustomResampler> Clone(TBitmap32& owner) const override;
};

// Bilinear stretch: the kernel stretch with a linear kernel.
class TLinearResampler : public TBitmap32Resampler {
 public:
  using TBitmap32Resampler::TBitmap32Resampler;
  std::string_view ClassName() const override { return "TLinearResampler"; }
  float Width() const override { return 1.0f; }
  void Resample(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src, const TRect& srcRect,
                TDrawMode mode, const TPixelCombineEvent& combine) override;
  std::unique_ptr<TCustomResampler> Clone(TBitmap32& owner) const override;
};

// A fast preview stretch: shrinking averages whole blocks of source pixels,
// enlarging is bilinear.
class TDraftResampler : public TLinearResampler {
 public:
  using TLinearResampler::TLinearResampler;
  std::string_view ClassName() const override { return "TDraftResampler"; }
  void Resample(TBitmap32& dst, const TRect& dstRect, const TRect& dstClip, const TBitmap32& src, const TRect& srcRect,
                TDrawMode mode, const TPixelCombineEvent& combine) override;
  std::unique_ptr<TCustomResampler> Clone(TBitmap32& owner) const override;
};

// The registry of resampler classes, by class name.
using TResamplerFactory = std::unique_ptr<TCustomResampler> (*)(TBitmap32& owner);
struct TResamplerClass {
  std::string_view Name;
  TResamplerFactory Create;
};
// The registered classes in registration order.
const std::vector<TResamplerClass>& ResamplerClasses();
// The factory of a registered class, or nullptr.
TResamplerFactory FindResamplerClass(std::string_view name);

// Combines one pixel into the target by the draw mode (dmOpaque stores it).
void CombinePixel(TColor32 source, TColor32& target, const TBitmap32& sourceBitmap, TDrawMode mode,
                  const TPixelCombineEvent& combine);

}  // namespace vorlo
