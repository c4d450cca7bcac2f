// GIF images: the stream read into a tree of items (header with the logical
// screen and global colour table, frames with their extensions and local
// colour tables), LZW decoding of each frame, and drawing into a canvas.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Bitmap.h"
#include "core/Graphic.h"
#include "core/Types.h"

namespace vorlo {

class TGIFImage;
class TGIFSubImage;
class TGIFExtension;

// Reading helpers shared by the items: exact reads fail with "Premature end of data".
namespace gif {
void ReadExact(TStream& stream, void* buffer, int64_t count);
// Reads one byte; false at the end of the stream.
bool ReadByte(TStream& stream, uint8_t& value);
// Reads a sub-block chain as strings, each cut at its first zero byte.
void ReadSubBlockStrings(TStream& stream, std::vector<std::string>& list);
}  // namespace gif

class TGIFItem {
 public:
  explicit TGIFItem(TGIFImage& image) : FImage(image) {}
  virtual ~TGIFItem() = default;
  TGIFItem(const TGIFItem&) = delete;
  TGIFItem& operator=(const TGIFItem&) = delete;

  TGIFImage& Image() const { return FImage; }
  virtual void LoadFromStream(TStream& stream) = 0;
  void ReportWarning(int severity, const std::string& message) const;

 private:
  TGIFImage& FImage;
};

class TGIFColorMap {
 public:
  explicit TGIFColorMap(TGIFImage& image) : FImage(image) {}
  std::vector<TPaletteEntry> ColorTriples;
  size_t TripleCount() const { return ColorTriples.size(); }
  bool Empty() const { return ColorTriples.empty(); }
  void Clear() { ColorTriples.clear(); }
  // Reads `count` entries of red, green, blue.
  void LoadFromStream(TStream& stream, int count);
  // The toolkit colour of an entry: red + green * 256 + blue * 65536. An index
  // outside the table warns "Invalid color index" and uses entry 0; an empty
  // table fails with "Color table is empty".
  TColor Color(int index) const;

 private:
  TGIFImage& FImage;
};

class TGIFHeader : public TGIFItem {
 public:
  explicit TGIFHeader(TGIFImage& image) : TGIFItem(image), GlobalColorTable(image) {}
  void LoadFromStream(TStream& stream) override;
  void Clear();

  uint16_t Width = 0;
  uint16_t Height = 0;
  uint8_t Packed = 0;
  uint8_t BackgroundColorIndex = 0;
  uint8_t AspectRatio = 0;
  TGIFColorMap GlobalColorTable;
};

class TGIFTrailer : public TGIFItem {
 public:
  using TGIFItem::TGIFItem;
  void LoadFromStream(TStream& stream) override;
};

// Describes an extension class for the two registries.
struct TGIFExtensionClass {
  const char* Name;
  const TGIFExtensionClass* Parent;
  std::unique_ptr<TGIFExtension> (*Create)(TGIFSubImage& frame);
  // Looks at the bytes after the label (leaving the stream where it was) and
  // answers the class that should read them; nullptr when there is none.
  const TGIFExtensionClass* (*Refine)(const TGIFExtensionClass& self, TStream& stream);
};

class TGIFExtension : public TGIFItem {
 public:
  explicit TGIFExtension(TGIFSubImage& frame);
  ~TGIFExtension() override;
  TGIFSubImage& OwnerFrame() const { return FFrame; }
  virtual uint8_t ExtensionLabel() const = 0;
  virtual const TGIFExtensionClass& ClassType() const = 0;
  // Reads the introducer and the label, then the class's own part.
  void LoadFromStream(TStream& stream) override;

 protected:
  virtual void LoadBody(TStream& stream) = 0;

 private:
  TGIFSubImage& FFrame;
};

class TGIFGraphicControlExtension : public TGIFExtension {
 public:
  using TGIFExtension::TGIFExtension;
  // Clears the frame's control extension (and the transparency it gave).
  ~TGIFGraphicControlExtension() override;
  static const TGIFExtensionClass& StaticClass();
  const TGIFExtensionClass& ClassType() const override { return StaticClass(); }
  uint8_t ExtensionLabel() const override { return 0xF9; }
  bool TransparentFlag() const { return Packed & 1; }
  int Disposal() const { return (Packed >> 2) & 7; }

  uint8_t BlockSize = 0;
  uint8_t Packed = 0;
  uint16_t Delay = 0;
  uint8_t TransparentColorIndex = 0;
  uint8_t Terminator = 0;

 protected:
  void LoadBody(TStream& stream) override;
};

class TGIFTextExtension : public TGIFExtension {
 public:
  using TGIFExtension::TGIFExtension;
  static const TGIFExtensionClass& StaticClass();
  const TGIFExtensionClass& ClassType() const override { return StaticClass(); }
  uint8_t ExtensionLabel() const override { return 0x01; }

  std::array<uint8_t, 13> Header{};
  std::vector<std::string> TextLines;

 protected:
  void LoadBody(TStream& stream) override;
};

class TGIFCommentExtension : public TGIFExtension {
 public:
  using TGIFExtension::TGIFExtension;
  static const TGIFExtensionClass& StaticClass();
  const TGIFExtensionClass& ClassType() const override { return StaticClass(); }
  uint8_t ExtensionLabel() const override { return 0xFE; }

  std::vector<std::string> CommentLines;

 protected:
  void LoadBody(TStream& stream) override;
};

class TGIFApplicationExtension : public TGIFExtension {
 public:
  using TGIFExtension::TGIFExtension;
  static const TGIFExtensionClass& StaticClass();
  const TGIFExtensionClass& ClassType() const override { return StaticClass(); }
  uint8_t ExtensionLabel() const override { return 0xFF; }

  // Application identifier (8 bytes) and authentication code (3 bytes).
  std::array<uint8_t, 11> Identifier{};

 protected:
  void LoadBody(TStream& stream) override;
  virtual void ReadPayload(TStream& stream);
};

struct TGIFBlock {
  std::vector<uint8_t> Data;  // 1 to 255 bytes
};

class TGIFUnknownAppExtension : public TGIFApplicationExtension {
 public:
  using TGIFApplicationExtension::TGIFApplicationExtension;
  static const TGIFExtensionClass& StaticClass();
  const TGIFExtensionClass& ClassType() const override { return StaticClass(); }

  std::vector<TGIFBlock> DataBlocks;

 protected:
  void ReadPayload(TStream& stream) override;
};

// The looping extension ("NETSCAPE2.0", "ANIMEXTS1.0").
class TGIFAppExtNSLoop : public TGIFApplicationExtension {
 public:
  explicit TGIFAppExtNSLoop(TGIFSubImage& frame);
  static const TGIFExtensionClass& StaticClass();
  const TGIFExtensionClass& ClassType() const override { return StaticClass(); }

  uint16_t LoopCount = 0;
  uint32_t BufferBytes = 0;

 protected:
  void ReadPayload(TStream& stream) override;
};

// The extension registries, searched from the last entry to the first.
class TExtensionList {
 public:
  static TExtensionList& Instance();
  void Add(uint8_t label, const TGIFExtensionClass& c) { FEntries.push_back({label, &c}); }
  const TGIFExtensionClass* Find(uint8_t label) const;

 private:
  TExtensionList();
  std::vector<std::pair<uint8_t, const TGIFExtensionClass*>> FEntries;
};

class TAppExtensionList {
 public:
  static TAppExtensionList& Instance();
  void Add(const char identifier[11], const TGIFExtensionClass& c);
  const TGIFExtensionClass* Find(const uint8_t identifier[11]) const;

 private:
  TAppExtensionList();
  std::vector<std::pair<std::array<uint8_t, 11>, const TGIFExtensionClass*>> FEntries;
};

class TGIFExtensionList {
 public:
  void LoadFromStream(TStream& stream, TGIFSubImage& frame);
  std::vector<std::unique_ptr<TGIFExtension>> Items;
};

// One frame.
class TGIFSubImage : public TGIFItem {
 public:
  explicit TGIFSubImage(TGIFImage& image) : TGIFItem(image), LocalColorTable(image) {}
  ~TGIFSubImage() override;

  void LoadFromStream(TStream& stream) override;
  void Clear();

  bool Interlaced() const { return Packed & 0x40; }
  bool Empty() const { return Pixels.empty() || Width == 0 || Height == 0; }
  // The local colour table if it has entries, else the global one if that
  // has, else the (empty) local one.
  const TGIFColorMap& EffectiveColorTable() const;

  // Fills `Pixels` from the image data that follows the descriptor.
  void DecodeRaster(TStream& stream);

  // The frame as an 8-bit bitmap, built on first use; nullptr for an empty frame.
  TBitmap* EnsureFrameBitmap();
  bool HasFrameMask();
  const TBitmap* FrameMask() const { return FMask.get(); }
  TPalette ResolveFramePalette();
  void DropBitmap();
  void DropMask();

  // Draws the frame into `rect` (the whole image's rectangle) of the canvas.
  void DrawFrame(TCanvas& canvas, const TRect& rect, bool transparent, bool tile);
  // Where the frame lands inside `rect`: its position on the logical screen
  // scaled to the rectangle, halves rounded away from zero.
  TRect MapFrameRect(const TRect& rect) const;

  uint16_t Left = 0;
  uint16_t Top = 0;
  uint16_t Width = 0;
  uint16_t Height = 0;
  uint8_t Packed = 0;
  TGIFColorMap LocalColorTable;
  TGIFExtensionList Extensions;
  std::vector<uint8_t> Pixels;
  bool IsTransparent = false;
  TGIFGraphicControlExtension* ControlExtension = nullptr;  // owned by Extensions

 private:
  friend class TGIFExtension;
  std::unique_ptr<TBitmap> BuildFrameBitmap();
  std::unique_ptr<TBitmap> BuildDitheredFrameBitmap();

  std::unique_ptr<TBitmap> FBitmap;
  std::unique_ptr<TBitmap> FMask;
  bool FMaskPending = true;
  std::optional<TPalette> FCachedPalette;
};

class TGIFImageList {
 public:
  void LoadFromStream(TStream& stream, TGIFImage& image);
  std::vector<std::unique_ptr<TGIFSubImage>> Items;
};

// Drawing options.
enum TGIFDrawOption : uint16_t {
  drawThreaded = 1 << 0,
  drawTransparent = 1 << 1,
  drawAnimate = 1 << 2,
  drawLoop = 1 << 3,
  drawLoopForever = 1 << 4,
  drawCheckCanvas = 1 << 5,
  drawDirect = 1 << 6,
  drawRestoreOnLoop = 1 << 7,
  drawTile = 1 << 8,
  drawDither = 1 << 9,
  drawDitherOnPaletteScreen = 1 << 10,
};

class TGIFImage : public TGraphic {
  VORLO_GRAPHIC_CLASS()

 public:
  TGIFImage();
  ~TGIFImage() override;

  // Whether the screen shows palette colours (8 bits per pixel or fewer). This
  // system's screen is true colour.
  static bool PaletteScreen() { return false; }

  // Does the stream, at its position, start with "GIF87a" or "GIF89a" (the
  // letters in either case)? The position stays.
  static bool ProbeStream(TStream& stream);

  void LoadFromStream(TStream& stream) override;
  int32_t Width() const override { return Header.Width; }
  int32_t Height() const override { return Header.Height; }
  bool NoFrames() const { return Frames.Items.empty(); }
  void Draw(TCanvas& canvas, const TRect& rect) override;

  // Removes every frame and empties the screen and the global colour table.
  void Clear();
  // Widens the logical screen to hold every frame (at most 65535 each way).
  void GrowScreenToFrames();
  // The palette of a frame without a local colour table.
  TPalette ResolveImagePalette();
  // True when frames are dithered to the 216-colour cube.
  bool DitheringActive() const;
  // Claims room for `count` colour indices of a frame being decoded. Raises
  // EOutOfResources when the frames of the image would together have more
  // pixels than a single frame may (a quarter of the bitmap limit), so that a
  // small file of many large frames cannot take unbounded memory and time.
  void ReserveFramePixels(int64_t count);

  // Hands a warning to `WarningHandler`, else to the graphic's warning route.
  void ReportWarning(int severity, const std::string& message);
  // Sends a progress notice.
  void Notify(TProgressStage stage, int percent, const std::string& message) {
    Progress(stage, percent, false, TRect{}, message);
  }

  TGIFHeader Header;
  TGIFImageList Frames;
  std::function<void(TGIFImage& sender, int severity, const std::string& message)> WarningHandler;
  uint16_t DrawFlags = 0x068F;
  int32_t ForcedFrame = -1;
  int32_t SpeedPercent = 100;

 private:
  bool FDrawing = false;
  bool FPaletteQueryActive = false;
  std::optional<TPalette> FCachedImagePalette;
  std::unique_ptr<TBitmap> FCompositeBitmap;
  int64_t FFramePixels = 0;  // colour indices held by the frames
};

}  // namespace vorlo
