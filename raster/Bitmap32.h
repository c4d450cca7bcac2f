// The 32-bit raster surface that holds one image in memory: width x height
// pixels of TColor32, rows top first with no gap between them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/PixelBuffer.h"
#include "core/Types.h"

namespace vorlo {

class TBitmap;
class TGraphic;
class TPicture;
class TCustomResampler;
class TBitmap32;

enum TDrawMode { dmOpaque, dmBlend, dmCustom, dmTransparent };
enum TCombineMode { cmBlend, cmMerge };
enum TWrapMode { wmClamp, wmRepeat, wmMirror };

// Area kind of a change notification that names a rectangle.
inline constexpr uint32_t AREAINFO_RECT = 0x80000000u;

// Combines a foreground pixel into a background pixel (dmCustom).
using TPixelCombineEvent = std::function<void(TColor32 foreground, TColor32& background, uint32_t masterAlpha)>;
using TNotifyEvent = std::function<void(TBitmap32& sender)>;
using TAreaChangedEvent = std::function<void(TBitmap32& sender, const TRect& area, uint32_t kind)>;

class TBitmap32 {
 public:
  // An empty surface with its own nearest-neighbour resampler.
  TBitmap32();
  ~TBitmap32();
  TBitmap32(const TBitmap32&) = delete;
  TBitmap32& operator=(const TBitmap32&) = delete;

  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  bool Empty() const { return !FPixels || FWidth == 0 || FHeight == 0; }
  TRect BoundsRect() const { return TRect{0, 0, FWidth, FHeight}; }

  // Changes the size; new pixels are all zero. Returns false (and does
  // nothing) when the size is the current one. Raises EOutOfResources ("Can't
  // allocate the DIB handle") when the memory cannot be had; the surface is
  // then empty.
  bool SetDimensions(int32_t width, int32_t height);
  bool SetSize(int32_t width, int32_t height) { return SetDimensions(width, height); }

  // Pixel memory (nullptr when empty). The writable accessors give this
  // surface its own copy first when it shares its pixels with another.
  TColor32* Bits();
  const TColor32* Bits() const {
    if (FPending && !FPending->Expanded.load(std::memory_order_acquire)) ExpandPending();
    return FPixels ? reinterpret_cast<const TColor32*>(FPixels->Data()) : nullptr;
  }
  TColor32* ScanLine(int32_t y) { return Bits() + int64_t(y) * FWidth; }
  const TColor32* ScanLine(int32_t y) const { return Bits() + int64_t(y) * FWidth; }

  // Names the current pixels: equal for surfaces sharing unchanged pixels,
  // different after any change (0 when empty).
  uint64_t ContentId() const { return FPixels ? FPixels->ContentId() : 0; }

  // A 1-bit bitmap is imported as its own rows: they stand for the pixels
  // until something reads the pixels, which expands them once (Bits and
  // ScanLine do). The kernel resampler reads the rows directly, so a scanned
  // page is made into thumbnails without its full-size 32-bit copy. Color0
  // and Color1 are the pixels that bits 0 and 1 expand to. Rows is null once
  // the pixels are expanded, and for every other import.
  struct TBilevelRows {
    std::shared_ptr<const TBitmap> Rows;
    TColor32 Color0 = 0, Color1 = 0;
  };
  TBilevelRows BilevelRows() const;

  // Drawing and filling are limited to the clip rectangle.
  TRect ClipRect() const { return FClipRect; }
  void SetClipRect(const TRect& r) { FClipRect = IntersectRect(r, BoundsRect()); }
  void ResetClipRect() { FClipRect = BoundsRect(); }

  // Sets every pixel inside the clip rectangle; nothing on an empty surface.
  void FillWith(TColor32 color);
  void FillRect(const TRect& r, TColor32 color);  // within the clip rectangle, no notification
  // Sets every pixel's alpha to 255.
  void ForceOpaque();

  // Imports: another surface (size, pixels and settings), a graphic (a decoded
  // bitmap or one that draws itself), or the graphic a picture loader holds.
  // A null source empties the surface.
  void Assign(const TBitmap32& source);
  // Takes size and pixels of a surface that imported a picture, as if the same
  // picture were imported here (the pixels are shared until either surface
  // writes to them); this surface's settings stay.
  void ImportPixelsOf(const TBitmap32& source);
  void ImportPicture(const TGraphic* graphic);
  void ImportPicture(const TPicture& picture);
  // As above, shown on the colour `backdrop`. An opaque backdrop (alpha 255)
  // is what the views show transparent pixels on: a graphic that draws itself
  // is drawn onto it (a GIF's unpainted pixels, an icon's masked ones show
  // it), and a bitmap whose alpha is useful (TAlphaUse) is drawn onto it as
  // its alpha kind says; every pixel comes out opaque. A backdrop of alpha 0
  // keeps the bitmap's alpha (and an icon's transparency as alpha 0).
  // Answers whether the backdrop shows through anywhere, so that another
  // backdrop would give other pixels.
  bool ImportPicture(const TPicture& picture, TColor32 backdrop);
  // The same, but a 1-bit bitmap is taken out of the picture (which is left
  // empty) instead of copied.
  bool TakePicture(TPicture& picture, TColor32 backdrop);
  // Loads the file through the picture loader and imports it. A failed load
  // leaves the surface untouched.
  void LoadImageFile(const std::string& path);

  // Draws the whole surface into `dstRect` of `target` with this surface's
  // draw mode, combiner and resampler.
  void DrawInto(TBitmap32& target, const TRect& dstRect);

  TDrawMode DrawMode() const { return FDrawMode; }
  void SetDrawMode(TDrawMode v);
  TCombineMode CombineMode() const { return FCombineMode; }
  void SetCombineMode(TCombineMode v);
  TWrapMode WrapMode() const { return FWrapMode; }
  void SetWrapMode(TWrapMode v);
  uint32_t MasterAlpha() const { return FMasterAlpha; }
  void SetMasterAlpha(uint32_t v);
  TColor32 OuterColor() const { return FOuterColor; }
  void SetOuterColor(TColor32 v);

  // The owned resampler. Assigning a different one releases the old one first,
  // then announces the change; null or the current one is ignored.
  TCustomResampler& Resampler() const { return *FResampler; }
  void SetResampler(std::unique_ptr<TCustomResampler> resampler);
  // Makes a resampler of class R for this surface and returns it.
  template <typename R, typename... Args>
  R& CreateResampler(Args&&... args) {
    auto r = std::make_unique<R>(*this, std::forward<Args>(args)...);
    R& ref = *r;
    SetResampler(std::move(r));
    return ref;
  }
  std::string_view ResamplerClassName() const;
  // Writing a different registered name replaces the resampler.
  void SetResamplerClassName(std::string_view name);

  // While the update depth is above 0, change notifications are held back.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate() {
    if (FUpdateCount > 0) --FUpdateCount;
  }
  int UpdateCount() const { return FUpdateCount; }
  // Whole-surface change notification.
  void Changed();
  // Change notification for one rectangle.
  void Changed(const TRect& area, uint32_t kind = AREAINFO_RECT);

  // The re-entrant lock a view takes while it reads the surface.
  void Lock() { ++FLockCount; }
  void Unlock() { --FLockCount; }
  int LockCount() const { return FLockCount; }

  TNotifyEvent OnChange;
  TAreaChangedEvent OnAreaChanged;
  TNotifyEvent OnResize;
  TNotifyEvent OnHandleChanged;
  TPixelCombineEvent OnPixelCombine;

 private:
  // The pixels for a writer that overwrites every one of them: pixels shared
  // with another surface are not copied first.
  TColor32* BitsForOverwrite();
  // Both answer whether an opaque backdrop shows through (see ImportPicture);
  // a backdrop of alpha 0 leaves the alpha as the bitmap has it.
  bool ImportBitmap(const class TBitmap& bitmap, TColor32 backdrop = 0);
  // Takes a 1-bit bitmap of the surface's size as its pending rows.
  bool ImportBilevel(std::shared_ptr<const TBitmap> rows, TColor32 backdrop = 0);
  void ImportByDrawing(TGraphic& graphic, TColor32 backdrop = 0);
  void ImportTwoBackgrounds(TGraphic& graphic);
  // Writes the pending 1-bit rows into the pixels, unless that is done
  // already (through another surface that shares them).
  void ExpandPending() const;

  struct TPendingRows {
    std::mutex Lock;
    std::atomic<bool> Expanded{false};
    TBilevelRows Rows;  // until expanded
  };

  int32_t FWidth = 0;
  int32_t FHeight = 0;
  std::shared_ptr<TPixelBuffer> FPixels;
  // Shared, like the pixels, by the surfaces that share them.
  std::shared_ptr<TPendingRows> FPending;
  TRect FClipRect;
  TDrawMode FDrawMode = dmOpaque;
  TCombineMode FCombineMode = cmBlend;
  TWrapMode FWrapMode = wmClamp;
  uint32_t FMasterAlpha = 255;
  TColor32 FOuterColor = 0;
  std::unique_ptr<TCustomResampler> FResampler;
  int FUpdateCount = 0;
  int FLockCount = 0;
};

}  // namespace vorlo
