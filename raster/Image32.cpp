#include "raster/Image32.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "raster/Resampler.h"

namespace vorlo {

namespace {

// The integer nearest to v (ties to even), saturated to 32 bits; 0 for a value
// that is not a number.
int32_t NearestInt(long double v) {
  if (std::isnan(v)) return 0;
  v = std::nearbyint(v);
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

// a * b / c rounded to the nearest integer, halves away from zero; 0 when c is 0.
int64_t MulDivRound(int64_t a, int64_t b, int64_t c) {
  if (c == 0) return 0;
  const int64_t p = a * b;
  const int64_t q = p / c, rem = p % c;
  const bool negative = (p < 0) != (c < 0);
  if (2 * (rem < 0 ? -rem : rem) >= (c < 0 ? -c : c)) return negative ? q - 1 : q + 1;
  return q;
}

int32_t Saturate(int64_t v) {
  return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

TRect OffsetRect(const TRect& r, int32_t dx, int32_t dy) {
  return TRect{Saturate(int64_t(r.Left) + dx), Saturate(int64_t(r.Top) + dy), Saturate(int64_t(r.Right) + dx),
               Saturate(int64_t(r.Bottom) + dy)};
}

// Raises an update depth for one scope, also when an error passes.
class TUpdateScope {
 public:
  explicit TUpdateScope(TBitmap32& b) : FBitmap(b) { FBitmap.BeginUpdate(); }
  ~TUpdateScope() { FBitmap.EndUpdate(); }

 private:
  TBitmap32& FBitmap;
};

class TLockScope {
 public:
  explicit TLockScope(TBitmap32& b) : FBitmap(b) { FBitmap.Lock(); }
  ~TLockScope() { FBitmap.Unlock(); }

 private:
  TBitmap32& FBitmap;
};

}  // namespace

TImage32::TImage32(int32_t width, int32_t height) : FWidth(std::max(width, 0)), FHeight(std::max(height, 0)) {
  FPaintStages = {
      {true, true, pskClearBackground, 0}, {true, false, pskControlFrame, 0},        {true, true, pskDrawBitmap, 0},
      {true, false, pskBitmapFrame, 0},    {true, true, pskDrawLayers, 0x80000000u},
  };
  FBitmap.OnChange = [this](TBitmap32&) { BitmapChanged(); };
  FBitmap.OnAreaChanged = [this](TBitmap32&, const TRect& area, uint32_t) { BitmapAreaChanged(area); };
  FBitmap.OnResize = [this](TBitmap32&) { BitmapResized(); };
  FBuffer.OnAreaChanged = [this](TBitmap32&, const TRect& area, uint32_t) { BufferAreaChanged(area); };
  ResizeBuffer();
}

TImage32::~TImage32() {
  FBitmap.OnChange = nullptr;
  FBitmap.OnAreaChanged = nullptr;
  FBitmap.OnResize = nullptr;
  FBuffer.OnAreaChanged = nullptr;
}

void TImage32::SetSize(int32_t width, int32_t height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == FWidth && height == FHeight) return;
  FWidth = width;
  FHeight = height;
  ResizeBuffer();
  Invalidate();
}

void TImage32::ResizeBuffer() {
  // Each axis keeps a margin of up to 40 pixels, so that small size changes of
  // the view do not reallocate the buffer.
  auto rule = [](int32_t n, int32_t b) {
    if (b < n)
      b = n > std::numeric_limits<int32_t>::max() - 40 ? n : n + 40;
    else if (n < b - 40)
      b = n;
    return std::max(b, 1);
  };
  const int32_t w = rule(FWidth, FBuffer.Width()), h = rule(FHeight, FBuffer.Height());
  if (FBuffer.SetDimensions(w, h)) Invalidate();
}

void TImage32::SetScaleMode(TScaleMode v) {
  if (v == FScaleMode) return;
  FScaleMode = v;
  InvalidateCache();
  Changed();
}

void TImage32::SetScale(float v) {
  if (v < 0.001f) v = 0.001f;
  if (v == FScaleX && v == FScaleY) return;
  InvalidateCache();
  FScaleX = FScaleY = v;
  Changed();
}

void TImage32::SetBitmapAlign(TBitmapAlign v) {
  InvalidateCache();
  FBitmapAlign = v;
  Changed();
}

void TImage32::SetOffsetHorz(float v) {
  if (v == FOffsetHorz) return;
  FOffsetHorz = v;
  InvalidateCache();
  Changed();
}

void TImage32::SetOffsetVert(float v) {
  if (v == FOffsetVert) return;
  FOffsetVert = v;
  InvalidateCache();
  Changed();
}

void TImage32::SetColor(TColor v) {
  FColor = v;
  Invalidate();
}

void TImage32::SetRepaintMode(TRepaintMode v) {
  FRepaintMode = v;
  Invalidate();
}

TPoint TImage32::FittedSize() const {
  if (FBitmap.Empty() || FWidth == 0 || FHeight == 0) return TPoint{0, 0};
  return FitSize(FScaleMode, FScaleX, FScaleY, TPoint{FWidth, FHeight}, TPoint{FBitmap.Width(), FBitmap.Height()});
}

TPoint TImage32::FitSize(TScaleMode mode, float scaleX, float scaleY, TPoint view, TPoint image) {
  if (image.X <= 0 || image.Y <= 0 || view.X == 0 || view.Y == 0) return TPoint{0, 0};
  const int32_t vw = view.X, vh = view.Y, bw = image.X, bh = image.Y;
  // Products of an integer and a float are exact in extended precision.
  using Ext = long double;
  if (mode == smOptimal)
    mode = (vw < bw || vh < bh) ? smResize : smNormal;
  else if (mode == smOptimalScaled)
    mode = (vw < NearestInt(Ext(bw) * scaleX) || vh < NearestInt(Ext(bh) * scaleY)) ? smResize : smScale;
  TPoint size;
  switch (mode) {
    case smStretch:
      size = TPoint{vw, vh};
      break;
    case smResize: {
      const float rx = float(Ext(vw) / bw), ry = float(Ext(vh) / bh);
      if (rx >= ry)
        size = TPoint{NearestInt(Ext(bw) * ry), vh};
      else
        size = TPoint{vw, NearestInt(Ext(bh) * rx)};
      break;
    }
    case smScale:
      size = TPoint{NearestInt(Ext(bw) * scaleX), NearestInt(Ext(bh) * scaleY)};
      break;
    default:
      size = TPoint{bw, bh};
      break;
  }
  if (size.X < 1) size.X = 0;
  if (size.Y < 1) size.Y = 0;
  return size;
}

TRect TImage32::PlacedRect() const {
  if (FBitmap.Empty()) return TRect{};
  const TPoint size = FittedSize();
  const TRect r{0, 0, size.X, size.Y};
  switch (FBitmapAlign) {
    case baCenter:
      // Integer division truncates toward zero: a rectangle larger than the
      // view leaves its extra pixel on the right or bottom.
      return OffsetRect(r, Saturate((int64_t(FWidth) - size.X) / 2), Saturate((int64_t(FHeight) - size.Y) / 2));
    case baCustom:
      return OffsetRect(r, NearestInt(FOffsetHorz), NearestInt(FOffsetVert));
    default:
      return r;
  }
}

void TImage32::EndUpdate() {
  if (FUpdateCount > 0) --FUpdateCount;
}

void TImage32::Changed() {
  if (FUpdateCount == 0) Invalidate();
}

void TImage32::Invalidate() {
  FBufferValid = false;
  InvalidateCache();
  if (OnInvalidate) OnInvalidate();
}

void TImage32::UpdateCache() {
  FCachedRect = PlacedRect();
  const int64_t bw = FBitmap.Empty() ? 0 : FBitmap.Width(), bh = FBitmap.Empty() ? 0 : FBitmap.Height();
  const int64_t pw = FCachedRect.Width(), ph = FCachedRect.Height();
  FScale16X = MulDivRound(pw, 65536, bw);
  FScale16Y = MulDivRound(ph, 65536, bh);
  FInvScale16X = MulDivRound(bw, 65536, pw);
  FInvScale16Y = MulDivRound(bh, 65536, ph);
  FCacheValid = true;
}

void TImage32::BitmapChanged() {
  // rmDirect repaints from the area notification that precedes this one.
  if (FRepaintMode != rmDirect) Changed();
}

void TImage32::BitmapResized() {
  InvalidateCache();
  Invalidate();
}

void TImage32::BitmapAreaChanged(const TRect& area) {
  if (FRepaintMode != rmDirect) return;
  if (!FCacheValid) UpdateCache();
  // Widen the area by what the kernel reaches, then map it into the view.
  const float radius = FBitmap.Resampler().Width();
  const int64_t m = (std::isfinite(radius) ? int64_t(std::clamp(radius, -1e9f, 1e9f)) : 0) + 1;
  // Products divided by 65536 truncate toward zero.
  auto map = [](int64_t v, int64_t scale, int32_t offset) {
    const __int128 p = __int128(v) * scale / 65536 + offset;
    return Saturate(int64_t(std::clamp<__int128>(p, INT64_MIN, INT64_MAX)));
  };
  auto mapX = [&](int64_t v) { return map(v, FScale16X, FCachedRect.Left); };
  auto mapY = [&](int64_t v) { return map(v, FScale16Y, FCachedRect.Top); };
  TRect r{mapX(int64_t(area.Left) - m), mapY(int64_t(area.Top) - m), mapX(int64_t(area.Right) + m),
          mapY(int64_t(area.Bottom) + m)};
  // The rounded 16.16 scale can fall short of the placed size: for a large
  // image the truncated right or bottom edge, margin included, may stop one
  // pixel inside the drawn image, which would then keep what it showed before
  // (the previous file's pixels, in a folder run). So the rectangle always
  // covers the view pixels the changed area itself is drawn onto.
  if (!FBitmap.Empty()) {
    auto floorDiv = [](__int128 a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    auto exact = [&](int64_t v, int64_t placed, int64_t size, int32_t offset, bool up) {
      const __int128 p = __int128(v) * placed;
      const __int128 q = up ? -floorDiv(-p, size) : floorDiv(p, size);
      return Saturate(int64_t(std::clamp<__int128>(q + offset, INT64_MIN, INT64_MAX)));
    };
    const int64_t pw = FCachedRect.Width(), ph = FCachedRect.Height(), bw = FBitmap.Width(), bh = FBitmap.Height();
    r.Left = std::min(r.Left, exact(area.Left, pw, bw, FCachedRect.Left, false));
    r.Top = std::min(r.Top, exact(area.Top, ph, bh, FCachedRect.Top, false));
    r.Right = std::max(r.Right, exact(area.Right, pw, bw, FCachedRect.Left, true));
    r.Bottom = std::max(r.Bottom, exact(area.Bottom, ph, bh, FCachedRect.Top, true));
  }
  FInvalidRects.push_back(r);
  FBufferValid = false;
  if (FPainting) return;
  // Repaint at once and hand the repainted rectangles to the window.
  const std::vector<TRect> rects = FInvalidRects;
  Paint();
  if (OnDirectPaint)
    for (const TRect& rect : rects) {
      const TRect shown = IntersectRect(rect, ClientRect());
      if (!shown.IsEmpty()) OnDirectPaint(shown);
    }
}

void TImage32::BufferAreaChanged(const TRect& area) {
  // Drawing into the buffer from outside shows at the next paint.
  if (FRepaintMode != rmDirect || FPainting) return;
  FInvalidRects.push_back(area);
  if (OnInvalidate) OnInvalidate();
}

void TImage32::Paint() {
  if (FPainting) return;
  struct TPaintingScope {
    bool& Flag;
    explicit TPaintingScope(bool& f) : Flag(f) { Flag = true; }
    ~TPaintingScope() { Flag = false; }
  } painting(FPainting);
  if (!FBufferValid) PaintBuffer();
  FInvalidRects.clear();
}

void TImage32::Repaint() {
  Invalidate();
  Paint();
}

void TImage32::PaintBuffer() {
  if (!FCacheValid) UpdateCache();
  {
    TUpdateScope scope(FBuffer);
    if (FInvalidRects.empty()) {
      FBuffer.SetClipRect(ClientRect());
      ExecuteStages();
    } else {
      for (const TRect& r : FInvalidRects) {
        const TRect clip = IntersectRect(r, ClientRect());
        if (clip.IsEmpty()) continue;
        FBuffer.SetClipRect(clip);
        ExecuteStages();
      }
    }
    FBuffer.SetClipRect(ClientRect());
  }
  FBufferValid = true;
}

void TImage32::ExecuteStages() {
  for (size_t i = 0; i < FPaintStages.size(); ++i) {
    const TPaintStage& stage = FPaintStages[i];
    if (!stage.RunTime) continue;
    switch (stage.Stage) {
      case pskCustom:
        if (OnPaintStage) OnPaintStage(*this, FBuffer, uint32_t(i));
        break;
      case pskClearBuffer:
        ExecClearBuffer();
        break;
      case pskClearBackground:
        ExecClearBackground();
        break;
      case pskDrawBitmap:
        ExecDrawBitmap();
        break;
      default:
        break;  // no layers; frames are drawn at design time only
    }
  }
}

void TImage32::ExecClearBuffer() { FBuffer.FillRect(FBuffer.BoundsRect(), ToColor32(FColor)); }

void TImage32::ExecClearBackground() {
  // Every fill is limited by the buffer's clip rectangle.
  const TColor32 c = ToColor32(FColor);
  if (!FInvalidRects.empty()) {
    for (const TRect& r : FInvalidRects) FBuffer.FillRect(r, c);
    return;
  }
  if (FBitmap.Empty() || FBitmap.DrawMode() != dmOpaque) {
    FBuffer.FillRect(FBuffer.BoundsRect(), c);
    return;
  }
  const TRect& r = FCachedRect;
  const int32_t vw = FWidth, vh = FHeight;
  if (r.Left <= 0 && r.Top <= 0 && r.Right >= vw && (r.Bottom >= vh || FBitmapAlign == baTile)) return;
  // The four bands around the image: above, below, left and right of it.
  FBuffer.FillRect(TRect{0, 0, vw, r.Top}, c);
  FBuffer.FillRect(TRect{0, r.Bottom, vw, vh}, c);
  FBuffer.FillRect(TRect{0, r.Top, r.Left, r.Bottom}, c);
  FBuffer.FillRect(TRect{r.Right, r.Top, vw, r.Bottom}, c);
}

void TImage32::ExecDrawBitmap() {
  const TRect r = FCachedRect;
  if (FBitmap.Empty() || r.IsEmpty()) return;
  TLockScope lock(FBitmap);
  if (FBitmapAlign != baTile) {
    FBitmap.DrawInto(FBuffer, r);
    return;
  }
  // Tiles from the placed rectangle on, until the view is covered.
  const int64_t w = r.Width(), h = r.Height();
  for (int64_t y = r.Top; y < FHeight; y += h)
    for (int64_t x = r.Left; x < FWidth; x += w)
      FBitmap.DrawInto(FBuffer, TRect{int32_t(x), int32_t(y), Saturate(x + w), Saturate(y + h)});
}

void TImage32::CopyClientTo(TBitmap32& target) const {
  target.SetDimensions(FWidth, FHeight);
  if (target.Empty()) return;
  for (int32_t y = 0; y < FHeight; ++y)
    std::memcpy(target.ScanLine(y), FBuffer.ScanLine(y), size_t(FWidth) * sizeof(TColor32));
  target.Changed();
}

}  // namespace vorlo
