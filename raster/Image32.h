// The thumbnail view: shows one image at a fixed client size. It owns the
// image surface (Bitmap) and an off-screen paint buffer; each repaint fills the
// buffer with the background colour and draws the image, fitted, placed and
// resampled, into it. The view has no window of its own: a window layer shows
// the buffer's client part (for example as an image over Buffer().Bits() with
// stride Buffer().Width() * 4, alpha ignored), calls Paint() when it paints,
// and is told through OnInvalidate and OnDirectPaint when to paint.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/Types.h"
#include "raster/Bitmap32.h"

namespace vorlo {

enum TScaleMode { smNormal, smStretch, smScale, smResize, smOptimal, smOptimalScaled };
enum TBitmapAlign { baTopLeft, baCenter, baTile, baCustom };
enum TRepaintMode { rmFull, rmDirect, rmOptimizer };

// Kinds of paint stage.
enum TPaintStageKind {
  pskCustom = 1,           // fires OnPaintStage
  pskClearBuffer = 2,      // fills the whole buffer with the background colour
  pskClearBackground = 3,  // fills what the image does not cover
  pskDrawBitmap = 4,
  pskDrawLayers = 5,
  pskControlFrame = 6,
  pskBitmapFrame = 7,
};

struct TPaintStage {
  bool DsgnTime = false;  // runs at design time
  bool RunTime = false;   // runs at run time
  TPaintStageKind Stage = pskCustom;
  uint32_t Parameter = 0;
};
using TPaintStages = std::vector<TPaintStage>;

class TImage32;
using TPaintStageEvent = std::function<void(TImage32& sender, TBitmap32& buffer, uint32_t stageNum)>;

class TImage32 {
 public:
  // A view of the given client size with an empty image, white background,
  // smNormal, Scale 1, baTopLeft and rmFull.
  explicit TImage32(int32_t width = 0, int32_t height = 0);
  ~TImage32();
  TImage32(const TImage32&) = delete;
  TImage32& operator=(const TImage32&) = delete;

  // Client size.
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  TRect ClientRect() const { return TRect{0, 0, FWidth, FHeight}; }
  // Resizes the client area (and the buffer by its margin rule); repaints fully.
  void SetSize(int32_t width, int32_t height);

  // The image. Its changes repaint the view according to RepaintMode.
  TBitmap32& Bitmap() { return FBitmap; }
  const TBitmap32& Bitmap() const { return FBitmap; }
  // The paint buffer: at least as large as the view; its client part is what
  // the view shows.
  const TBitmap32& Buffer() const { return FBuffer; }

  TScaleMode ScaleMode() const { return FScaleMode; }
  void SetScaleMode(TScaleMode v);
  // The zoom of smScale and smOptimalScaled (one value for both axes). Values
  // below 0.001 become 0.001; setting the current value does nothing.
  float Scale() const { return FScaleX; }
  void SetScale(float v);
  TBitmapAlign BitmapAlign() const { return FBitmapAlign; }
  void SetBitmapAlign(TBitmapAlign v);
  // Offsets of baCustom, rounded to whole pixels when placing.
  float OffsetHorz() const { return FOffsetHorz; }
  void SetOffsetHorz(float v);
  float OffsetVert() const { return FOffsetVert; }
  void SetOffsetVert(float v);
  // Background colour (toolkit colour, negative values name a system colour).
  TColor Color() const { return FColor; }
  void SetColor(TColor v);
  TRepaintMode RepaintMode() const { return FRepaintMode; }
  void SetRepaintMode(TRepaintMode v);

  TPaintStages& PaintStages() { return FPaintStages; }
  TPaintStageEvent OnPaintStage;

  // Size of the drawn image: X is the width, Y the height.
  TPoint FittedSize() const;
  // The size a view of `view` pixels gives an image of `image` pixels with
  // this scale mode and zoom (what FittedSize computes for the view's own).
  static TPoint FitSize(TScaleMode mode, float scaleX, float scaleY, TPoint view, TPoint image);
  // The drawn image's rectangle in view coordinates.
  TRect PlacedRect() const;

  // Changes are announced (as a full repaint request) only while the update
  // depth is 0.
  void BeginUpdate() { ++FUpdateCount; }
  void EndUpdate();
  void Changed();

  // Marks the buffer and placement for a full repaint and asks the window for
  // one (OnInvalidate).
  void Invalidate();
  // What the window's paint does: brings the buffer up to date where it is
  // invalid. Afterwards the buffer's client part is what the screen shows.
  void Paint();
  // Invalidate and Paint at once.
  void Repaint();
  bool BufferValid() const { return FBufferValid; }

  // The client area as it stands (what the screen shows): the buffer's pixels
  // within the view, copied into `target` resized to the view.
  void CopyClientTo(TBitmap32& target) const;
  // One pixel of the client area; 0 outside it.
  TColor32 ClientPixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return 0;
    return FBuffer.ScanLine(y)[x];
  }

  // The view wants to be painted at the window's next chance.
  std::function<void()> OnInvalidate;
  // rmDirect: the buffer was just repainted in this client rectangle because
  // the image changed; copy it to the screen before returning.
  std::function<void(const TRect&)> OnDirectPaint;

 private:
  void ResizeBuffer();
  void InvalidateCache() { FCacheValid = false; }
  void UpdateCache();
  void BitmapChanged();
  void BitmapAreaChanged(const TRect& area);
  void BitmapResized();
  void BufferAreaChanged(const TRect& area);
  void PaintBuffer();
  void ExecuteStages();
  void ExecClearBuffer();
  void ExecClearBackground();
  void ExecDrawBitmap();

  int32_t FWidth = 0;
  int32_t FHeight = 0;
  TBitmap32 FBitmap;
  TBitmap32 FBuffer;
  TScaleMode FScaleMode = smNormal;
  float FScaleX = 1.0f;
  float FScaleY = 1.0f;
  TBitmapAlign FBitmapAlign = baTopLeft;
  float FOffsetHorz = 0.0f;
  float FOffsetVert = 0.0f;
  TColor FColor = clWhite;
  TRepaintMode FRepaintMode = rmFull;
  TPaintStages FPaintStages;
  int FUpdateCount = 0;

  bool FBufferValid = false;
  bool FPainting = false;
  std::vector<TRect> FInvalidRects;

  // Placement cache: the last PlacedRect and the 16.16 fixed-point scales from
  // image to view (and back) per axis.
  bool FCacheValid = false;
  TRect FCachedRect;
  int64_t FScale16X = 0, FScale16Y = 0;
  int64_t FInvScale16X = 0, FInvScale16Y = 0;
};

}  // namespace vorlo
