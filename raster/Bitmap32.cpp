/*
 * Holds a 32-bit pixel surface and fills it from bitmaps, other surfaces and graphics that can
 * only draw themselves. Pixel buffers are shared between surfaces until one asks for write access
 * through Bits or BitsForOverwrite, which first detach it. One-bit images are kept as rows beside
 * the buffer and expanded when pixels are needed, so buffer and pending rows have to be handled as
 * a pair. Imports run inside a scope that holds back change notifications until the new content is
 * complete.
 */
#include "raster/Bitmap32.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "core/Bitmap.h"
#include "core/Canvas.h"
#include "core/Exceptions.h"
#include "core/Picture.h"
#include "raster/Backdrop.h"
#include "raster/Resampler.h"
#include "raster/Transfer.h"

namespace vorlo {

namespace {

// Lowers the update depth and sends one change notification when it ends,
// also when an error passes.
class TImportScope {
 public:
  explicit TImportScope(TBitmap32& b) : FBitmap(b), FExceptions(std::uncaught_exceptions()) { FBitmap.BeginUpdate(); }
  // Destructors are noexcept by default, so without noexcept(false) a listener that throws would
  // end the program.
  ~TImportScope() noexcept(false) {
    FBitmap.EndUpdate();
    // A listener's failure propagates, unless an import error is already on its way.
    if (std::uncaught_exceptions() > FExceptions) {
      try {
        FBitmap.Changed();
      } catch (...) {
      }
    } else {
      FBitmap.Changed();
    }
  }

 private:
  TBitmap32& FBitmap;
  // The number of exceptions in flight when the scope began. Comparing counts shows whether this
  // import failed, even when it runs while another error is already unwinding the stack.
  int FExceptions;
};

// Pixels of a bitmap with a transparent colour: that colour, of any alpha,
// becomes fully transparent.
TColor32 TransparentPixel(TColor32 pixel, TColor32 transparent) {
  // The caller passes the transparent colour with its top byte cleared, so returning it gives
  // alpha 0: with 0x0000FF00 as that colour, 0xFF00FF00 becomes 0x0000FF00.
  return (pixel & 0x00FFFFFFu) == transparent ? transparent : pixel;
}

// The pixels a bitmap was copied into, its transparent colour applied.
void ApplyTransparentColor(const TBitmap& bitmap, TColor32* pixels, int64_t count) {
  if (!bitmap.Transparent()) return;
  const TColor32 t = ToColor32(bitmap.TransparentColor()) & 0x00FFFFFFu;
  for (int64_t i = 0; i < count; ++i) pixels[i] = TransparentPixel(pixels[i], t);
}

// Transparent pixels are drawn onto an opaque backdrop; one of alpha 0 keeps them.
bool IsOpaqueBackdrop(TColor32 backdrop) { return (backdrop >> 24) == 0xFF; }

}  // namespace

TBitmap32::TBitmap32() { CreateResampler<TNearestResampler>(); }

TBitmap32::~TBitmap32() = default;

TColor32* TBitmap32::Bits() {
  if (!FPixels) return nullptr;
  if (FPending) {
    // Expansion has to come before the private copy. Surfaces sharing the buffer share the pending
    // state too, so expanding into the copy would mark the rows as done while the others' buffer
    // had never received them.
    ExpandPending();
    FPending.reset();
  }
  if (FPixels.use_count() > 1) {
    // Shared with another surface: take a private copy before writing.
    auto own = std::make_shared<TPixelBuffer>(FPixels->Size());
    std::memcpy(own->Data(), FPixels->Data(), FPixels->Size());
    FPixels = std::move(own);
  }
  FPixels->Touch();
  // The pointer should be fetched again after another surface has taken this one's pixels: writing
  // through an old pointer would change both.
  return reinterpret_cast<TColor32*>(FPixels->Data());
}

TColor32* TBitmap32::BitsForOverwrite() {
  if (!FPixels) return nullptr;
  // Pixels shared with another surface are left to it: whoever writes every
  // pixel anyway needs no copy of them (nor their pending rows expanded).
  FPending.reset();
  // The caller gets either its old pixels or a new buffer, so it must write every pixel and rely
  // on none of the content.
  if (FPixels.use_count() > 1) FPixels = std::make_shared<TPixelBuffer>(FPixels->Size());
  FPixels->Touch();
  return reinterpret_cast<TColor32*>(FPixels->Data());
}

bool TBitmap32::SetDimensions(int32_t width, int32_t height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  if (width == FWidth && height == FHeight) return false;
  FPixels.reset();
  FPending.reset();
  // The size is zero while the check and the allocation may throw, so a failure leaves an empty
  // surface and not a size without pixels.
  FWidth = FHeight = 0;
  if (width > 0 && height > 0) {
    CheckImageSize(uint32_t(width), uint32_t(height), 32);
    const int64_t bytes = int64_t(width) * int64_t(height) * 4;
    try {
      FPixels = std::make_shared<TPixelBuffer>(size_t(bytes));
    } catch (const std::bad_alloc&) {
      throw EOutOfResources(SOutOfResourcesDIB);
    }
  }
  FWidth = width;
  FHeight = height;
  ResetClipRect();
  // Handlers run once size, buffer and clip rectangle agree. This one and OnResize are called even
  // while updates are held; only Changed looks at the update count.
  if (OnHandleChanged) OnHandleChanged(*this);
  Changed();
  if (OnResize) OnResize(*this);
  return true;
}

void TBitmap32::FillRect(const TRect& r, TColor32 color) {
  const TRect c = IntersectRect(r, FClipRect);
  if (Empty() || c.IsEmpty()) return;
  // Skipping the copy of shared pixels is allowed only when the fill covers the whole surface; a
  // partial fill must keep the rest. No notification is sent from here, that is left to the
  // caller.
  TColor32* bits = c == BoundsRect() ? BitsForOverwrite() : Bits();
  if (c.Left == 0 && c.Right == FWidth) {
    std::fill(bits + int64_t(c.Top) * FWidth, bits + int64_t(c.Bottom) * FWidth, color);
    return;
  }
  for (int32_t y = c.Top; y < c.Bottom; ++y)
    std::fill(bits + int64_t(y) * FWidth + c.Left, bits + int64_t(y) * FWidth + c.Right, color);
}

void TBitmap32::FillWith(TColor32 color) {
  if (Empty()) return;
  // Only the clip rectangle is painted, unlike ForceOpaque, which goes over the whole surface.
  FillRect(FClipRect, color);
  Changed();
}

void TBitmap32::ForceOpaque() {
  if (Empty()) return;
  TColor32* p = Bits();
  const int64_t n = int64_t(FWidth) * FHeight;
  for (int64_t i = 0; i < n; ++i) p[i] |= 0xFF000000u;
  Changed();
}

void TBitmap32::Changed() {
  if (FPixels) FPixels->Touch();
  // Notifications held back here are dropped, not queued, so whoever raised the count has to call
  // Changed after lowering it, as TImportScope does.
  if (FUpdateCount > 0) return;
  if (OnAreaChanged) OnAreaChanged(*this, BoundsRect(), AREAINFO_RECT);
  if (OnChange) OnChange(*this);
}

void TBitmap32::Changed(const TRect& area, uint32_t kind) {
  if (FPixels) FPixels->Touch();
  if (FUpdateCount > 0) return;
  if (OnAreaChanged) OnAreaChanged(*this, area, kind);
  if (OnChange) OnChange(*this);
}

void TBitmap32::SetDrawMode(TDrawMode v) {
  if (v != FDrawMode) FDrawMode = v, Changed();
}
void TBitmap32::SetCombineMode(TCombineMode v) {
  if (v != FCombineMode) FCombineMode = v, Changed();
}
void TBitmap32::SetWrapMode(TWrapMode v) {
  if (v != FWrapMode) FWrapMode = v, Changed();
}
void TBitmap32::SetMasterAlpha(uint32_t v) {
  if (v != FMasterAlpha) FMasterAlpha = v, Changed();
}
void TBitmap32::SetOuterColor(TColor32 v) {
  if (v != FOuterColor) FOuterColor = v, Changed();
}

void TBitmap32::SetResampler(std::unique_ptr<TCustomResampler> resampler) {
  // A null argument keeps the current resampler, because ResamplerClassName and Assign dereference
  // FResampler directly.
  if (!resampler || resampler.get() == FResampler.get()) return;
  FResampler.reset();
  FResampler = std::move(resampler);
  FResampler->SetBitmap(this);
  Changed();
}

std::string_view TBitmap32::ResamplerClassName() const { return FResampler->ClassName(); }

void TBitmap32::SetResamplerClassName(std::string_view name) {
  if (name == ResamplerClassName()) return;
  // A name without a registered factory leaves the resampler as it is.
  if (auto factory = FindResamplerClass(name)) SetResampler(factory(*this));
}

void TBitmap32::Assign(const TBitmap32& source) {
  if (&source == this) return;
  TImportScope scope(*this);
  ImportPixelsOf(source);
  ResetClipRect();
  FDrawMode = source.FDrawMode;
  FCombineMode = source.FCombineMode;
  FWrapMode = source.FWrapMode;
  FMasterAlpha = source.FMasterAlpha;
  FOuterColor = source.FOuterColor;
  // A resampler is tied to one surface through SetBitmap, so the source's is cloned for this one
  // and not shared.
  SetResampler(source.FResampler->Clone(*this));
}

void TBitmap32::ImportPixelsOf(const TBitmap32& source) {
  if (&source == this) return;
  TImportScope scope(*this);
  // Pixels are shared until one of the two surfaces writes to them.
  const bool resized = source.FWidth != FWidth || source.FHeight != FHeight;
  FPixels = source.FPixels;
  // The pending rows must travel with the buffer: without them this surface would take a buffer
  // not yet filled for finished pixels.
  FPending = source.FPending;
  FWidth = source.FWidth;
  FHeight = source.FHeight;
  if (resized) {
    ResetClipRect();
    if (OnHandleChanged) OnHandleChanged(*this);
    if (OnResize) OnResize(*this);
  }
}

TBitmap32::TBilevelRows TBitmap32::BilevelRows() const {
  if (!FPending) return {};
  // The copy is made under the lock because another thread may be expanding the same rows. It
  // holds its own reference to the bitmap, and it is empty once the expansion is done.
  std::lock_guard<std::mutex> lock(FPending->Lock);
  return FPending->Rows;
}

void TBitmap32::ExpandPending() const {
  std::lock_guard<std::mutex> lock(FPending->Lock);
  // Another reader may have finished the work while this one waited for the lock. A relaxed load
  // is enough, since the lock already orders the two.
  if (FPending->Expanded.load(std::memory_order_relaxed)) return;
  const std::shared_ptr<const TBitmap> rows = std::move(FPending->Rows.Rows);
  FPending->Rows = {};
  if (rows && FPixels) {
    TColor32* p = reinterpret_cast<TColor32*>(FPixels->Data());
    rows->CopyTo32(p, FWidth);
    ApplyTransparentColor(*rows, p, int64_t(FWidth) * FHeight);
  }
  // Set last and with release order, so a thread that sees the flag through an acquiring load also
  // sees the pixels written before it.
  FPending->Expanded.store(true, std::memory_order_release);
}

bool TBitmap32::ImportBilevel(std::shared_ptr<const TBitmap> rows, TColor32 backdrop) {
  // Kept as rows (a thirty-second of the pixels' memory) until read; the
  // pixel buffer is this surface's own, with new content, and is written only
  // then.
  BitsForOverwrite();
  TColor32 colors[2] = {rows->PaletteColor32(0), rows->PaletteColor32(1)};
  ApplyTransparentColor(*rows, colors, 2);
  const bool shows = IsOpaqueBackdrop(backdrop) && rows->Transparent();
  if (shows) DrawOnBackdrop(colors, 2, backdrop, akStraight);
  auto pending = std::make_shared<TPendingRows>();
  // The bitmap is moved away here, so its palette and transparency have to be read before this
  // point.
  pending->Rows = TBilevelRows{std::move(rows), colors[0], colors[1]};
  FPending = std::move(pending);
  return shows;
}

bool TBitmap32::ImportBitmap(const TBitmap& bitmap, TColor32 backdrop) {
  SetDimensions(bitmap.Width(), bitmap.Height());
  if (Empty()) return false;
  if (bitmap.Depth() == depth1) {
    // The rows outlive this call, while the caller's bitmap is only borrowed, so they need a
    // bitmap object of their own.
    auto rows = std::make_shared<TBitmap>();
    rows->Assign(bitmap);
    return ImportBilevel(std::move(rows), backdrop);
  }
  // Every depth but depth32 comes out opaque; depth32 keeps its fourth byte.
  TColor32* p = BitsForOverwrite();
  const size_t count = size_t(FWidth) * size_t(FHeight);
  bitmap.CopyTo32(p, FWidth);
  ApplyTransparentColor(bitmap, p, int64_t(count));
  if (!IsOpaqueBackdrop(backdrop) || (bitmap.Depth() != depth32 && !bitmap.Transparent())) return false;
  TAlphaUse use;
  use.Add(p, count);
  if (!use.Useful()) return false;
  // A transparent colour makes straight alpha 0 of pixels of any depth.
  DrawOnBackdrop(p, count, backdrop, bitmap.Depth() == depth32 ? bitmap.AlphaKind() : akStraight);
  return true;
}

void TBitmap32::ImportByDrawing(TGraphic& graphic, TColor32 backdrop) {
  const bool resized = SetDimensions(graphic.Width(), graphic.Height());
  if (Empty()) return;
  // Pixels the graphic leaves unpainted (a GIF's transparent ones) must not
  // show the previous image: they start as the backdrop whatever the size was
  // (new pixels are already zero).
  TColor32* bits = BitsForOverwrite();
  if (!graphic.PaintsEveryPixel() && (backdrop != 0 || !resized))
    std::fill(bits, bits + size_t(FWidth) * size_t(FHeight), backdrop);
  TCanvas canvas(bits, FWidth, FHeight);
  graphic.Draw(canvas, BoundsRect());
  // Whatever alpha the backdrop or the drawing left behind, the result of this path is opaque.
  ForceOpaque();
}

// Finds unpainted pixels by drawing the graphic over two different colours and comparing. A pixel
// that reads 0x336699 both times was painted and becomes 0xFF336699; one that reads 0xFFFFFF and
// then 0xFF0000 let the background through and becomes 0x00FFFFFF. Partly covered pixels differ as
// well and get alpha 0. The graphic must draw the same picture both times.
void TBitmap32::ImportTwoBackgrounds(TGraphic& graphic) {
  SetDimensions(graphic.Width(), graphic.Height());
  if (Empty()) return;
  FillWith(0xFFFFFFFFu);
  TCanvas canvas(Bits(), FWidth, FHeight);
  graphic.Draw(canvas, BoundsRect());
  TBitmap32 second;
  second.SetDimensions(FWidth, FHeight);
  second.FillWith(0xFFFF0000u);
  TCanvas secondCanvas(second.Bits(), FWidth, FHeight);
  graphic.Draw(secondCanvas, BoundsRect());
  TColor32* p = Bits();
  const TColor32* q = second.Bits();
  const int64_t n = int64_t(FWidth) * FHeight;
  for (int64_t i = 0; i < n; ++i) {
    const TColor32 c = p[i] & 0x00FFFFFFu;
    p[i] = (q[i] & 0x00FFFFFFu) == c ? (c | 0xFF000000u) : c;
  }
}

// A graphic that decodes as it draws may fail to get its memory there.
void TBitmap32::ImportPicture(const TGraphic* graphic) {
  TImportScope scope(*this);
  if (!graphic) {
    SetDimensions(0, 0);
    return;
  }
  TGraphic& g = const_cast<TGraphic&>(*graphic);
  ReportAllocationFailure([&] {
    if (auto* bitmap = dynamic_cast<const TBitmap*>(graphic))
      ImportBitmap(*bitmap);
    else
      ImportByDrawing(g);
  });
}

// A backdrop of 0 is not opaque, so transparent pixels stay transparent and masked graphics go
// through the two-background comparison.
void TBitmap32::ImportPicture(const TPicture& picture) { ImportPicture(picture, 0); }

bool TBitmap32::ImportPicture(const TPicture& picture, TColor32 backdrop) {
  TImportScope scope(*this);
  TGraphic* g = picture.Graphic();
  if (!g) {
    SetDimensions(0, 0);
    return false;
  }
  bool shows = false;
  ReportAllocationFailure([&] {
    if (auto* bitmap = dynamic_cast<const TBitmap*>(g)) {
      shows = ImportBitmap(*bitmap, backdrop);
    } else if (g->MaskedDraw() && !IsOpaqueBackdrop(backdrop)) {
      ImportTwoBackgrounds(*g);
    } else {
      ImportByDrawing(*g, backdrop);
      // This reports that the graphic may leave pixels unpainted, without checking whether it did.
      shows = !g->PaintsEveryPixel();
    }
  });
  return shows;
}

// Takes the graphic out of the picture only for a one-bit bitmap, whose rows can then be kept
// without a copy. Other graphics are imported as usual and stay with the picture.
bool TBitmap32::TakePicture(TPicture& picture, TColor32 backdrop) {
  const auto* bitmap = dynamic_cast<const TBitmap*>(picture.Graphic());
  if (!bitmap || bitmap->Depth() != depth1) return ImportPicture(picture, backdrop);
  TImportScope scope(*this);
  bool shows = false;
  ReportAllocationFailure([&] {
    SetDimensions(bitmap->Width(), bitmap->Height());
    // Returning before ReleaseGraphic leaves an empty bitmap in the picture's hands.
    if (Empty()) return;
    shows = ImportBilevel(std::dynamic_pointer_cast<const TBitmap>(std::shared_ptr<TGraphic>(picture.ReleaseGraphic())),
                          backdrop);
  });
  return shows;
}

void TBitmap32::LoadImageFile(const std::string& path) {
  TPicture picture;
  // The file is decoded into a local picture first, so an error raised while loading leaves the
  // surface unchanged.
  picture.LoadFromFile(path);
  ImportPicture(picture);
}

void TBitmap32::DrawInto(TBitmap32& target, const TRect& dstRect) {
  TransferRect(&target, dstRect, target.ClipRect(), this, BoundsRect(), FResampler.get(), FDrawMode, OnPixelCombine);
}

}  // namespace vorlo
