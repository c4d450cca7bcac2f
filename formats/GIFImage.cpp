/*
 * Reads a GIF stream into frames of colour indices and draws those frames on a canvas. Loading
 * runs from the header to the frame list; each frame takes its own extensions, its image
 * descriptor and its LZW data, leaving one index per pixel. Bitmaps and transparency masks are
 * made later, when a frame is first drawn, and are then kept. Frames and extensions refer back to
 * the image for the global colour table, the pixel budget, warnings and progress. The block
 * readers share one stream and look a byte ahead, so they step back before handing over; the next
 * reader expects to start at its own introducer.
 */
#include "formats/GIFImage.h"

#include <algorithm>
#include <cstring>

#include "core/Canvas.h"
#include "core/Exceptions.h"
#include "core/Stream.h"
#include "quantize/ColorLookup.h"
#include "quantize/DIB.h"
#include "quantize/DitherEngine.h"

namespace vorlo {

VORLO_DEFINE_SIGNED_GRAPHIC_CLASS(TGIFImage, TGraphic)

namespace {
constexpr const char* SPrematureEnd = "Premature end of data";
}  // namespace

// ---------------------------------------------------------------------------
// Reading helpers

namespace gif {

// A count of zero or less reads nothing and succeeds; a short read throws.
void ReadExact(TStream& stream, void* buffer, int64_t count) {
  if (count > 0 && stream.Read(buffer, count) != count) throw GIFException(SPrematureEnd);
}

bool ReadByte(TStream& stream, uint8_t& value) { return stream.Read(&value, 1) == 1; }

// Each sub-block is a length byte and that many data bytes, and a zero length ends the list. A
// stream that ends where a length byte is due ends the list quietly, while one that ends inside
// the data throws.
void ReadSubBlockStrings(TStream& stream, std::vector<std::string>& list) {
  list.clear();
  uint8_t size;
  if (!ReadByte(stream, size)) return;
  while (size != 0) {
    char data[255];
    ReadExact(stream, data, size);
    // The text stops at its first zero byte, if it has one; the full sub-block is consumed either
    // way.
    list.emplace_back(data, strnlen(data, size));
    if (!ReadByte(stream, size)) return;
  }
}

}  // namespace gif

using gif::ReadByte;
using gif::ReadExact;

void TGIFItem::ReportWarning(int severity, const std::string& message) const {
  FImage.ReportWarning(severity, message);
}

// ---------------------------------------------------------------------------
// Colour tables, header, trailer

void TGIFColorMap::LoadFromStream(TStream& stream, int count) {
  // The count passed in this code is 2 << (0 to 7), so 2 to 256 entries and at most 768 bytes,
  // which this buffer just holds.
  uint8_t data[3 * 256];
  ReadExact(stream, data, 3 * count);
  ColorTriples.resize(size_t(count));
  for (int i = 0; i < count; ++i)
    ColorTriples[size_t(i)] = TPaletteEntry{data[3 * i], data[3 * i + 1], data[3 * i + 2], 0};
}

// An index outside the table gives a warning and the colour of entry 0, so a damaged pixel does
// not stop the rendering. Only an empty table throws.
TColor TGIFColorMap::Color(int index) const {
  if (index < 0 || size_t(index) >= ColorTriples.size()) {
    FImage.ReportWarning(1, "Invalid color index");
    index = 0;
    if (ColorTriples.empty()) throw GIFException("Color table is empty");
  }
  return ColorOf(ColorTriples[size_t(index)]);
}

void TGIFHeader::Clear() {
  Width = Height = 0;
  Packed = BackgroundColorIndex = AspectRatio = 0;
  GlobalColorTable.Clear();
}

// Accepts the letters GIF in either case at the start position or four bytes after it, so a file
// with a four-byte prefix still loads. The three version bytes are read but not checked here.
void TGIFHeader::LoadFromStream(TStream& stream) {
  const int64_t start = stream.Position();
  auto isGif = [](const uint8_t* h) {
    return (h[0] == 'G' || h[0] == 'g') && (h[1] == 'I' || h[1] == 'i') && (h[2] == 'F' || h[2] == 'f');
  };
  uint8_t header[6];
  ReadExact(stream, header, 6);
  if (!isGif(header)) {
    stream.SetPosition(start + 4);
    ReadExact(stream, header, 6);
    if (!isGif(header)) throw GIFException("Invalid GIF signature");
  }
  uint8_t lsd[7];
  ReadExact(stream, lsd, 7);
  // The 16-bit fields are stored low byte first: the bytes 0x40 0x01 give 0x0140, or 320.
  Width = uint16_t(lsd[0] | (lsd[1] << 8));
  Height = uint16_t(lsd[2] | (lsd[3] << 8));
  Packed = lsd[4];
  BackgroundColorIndex = lsd[5];
  AspectRatio = lsd[6];
  // Bit 7 says that a global table follows and the low three bits give its size: 0xF7 has the bit
  // set and a size field of 7, so 2 << 7 = 256 entries.
  if (Packed & 0x80)
    GlobalColorTable.LoadFromStream(stream, 2 << (Packed & 7));
  else
    GlobalColorTable.Clear();
}

// A stream that ends without a trailer passes silently; a different byte only gives a warning.
void TGIFTrailer::LoadFromStream(TStream& stream) {
  uint8_t b;
  if (ReadByte(stream, b) && b != 0x3B) ReportWarning(1, "Invalid Image trailer");
}

// ---------------------------------------------------------------------------
// Extensions

TGIFExtension::TGIFExtension(TGIFSubImage& frame) : TGIFItem(frame.Image()), FFrame(frame) {}

TGIFExtension::~TGIFExtension() = default;

// The frame holds a plain pointer to its control extension, so the extension takes itself out of
// the frame when it goes. A control extension the frame does not point to changes nothing.
TGIFGraphicControlExtension::~TGIFGraphicControlExtension() {
  TGIFSubImage& frame = OwnerFrame();
  if (frame.ControlExtension == this) {
    if (TransparentFlag()) frame.IsTransparent = false;
    frame.ControlExtension = nullptr;
  }
}

// The introducer and label are dropped here because TGIFExtensionList has already used them to
// choose the class of this object.
void TGIFExtension::LoadFromStream(TStream& stream) {
  uint8_t introducer[2];
  ReadExact(stream, introducer, 2);
  LoadBody(stream);
}

namespace {

// Returning the class itself tells the loop in TGIFExtensionList::LoadFromStream that the choice
// is settled.
const TGIFExtensionClass* RefineSelf(const TGIFExtensionClass& self, TStream&) { return &self; }

// Looks ahead at the block size and identifier to pick a class for an application extension.
// Eleven bytes are looked up in TAppExtensionList; ten, twelve or more, or an identifier not
// registered, give the unknown class. Sizes below ten keep the current class, whose LoadBody then
// throws. A missing size byte or a cut ten-byte identifier gives nullptr, which the caller reports
// as an unknown extension.
const TGIFExtensionClass* RefineApplication(const TGIFExtensionClass& self, TStream& stream) {
  const int64_t at = stream.Position();
  const TGIFExtensionClass* result = nullptr;
  uint8_t size;
  if (ReadByte(stream, size)) {
    uint8_t id[11];
    if (size == 10) {
      result = stream.Read(id, 10) == 10 ? &TGIFUnknownAppExtension::StaticClass() : nullptr;
    } else if (size == 11) {
      if (stream.Read(id, 11) == 11) {
        result = TAppExtensionList::Instance().Find(id);
        if (!result) result = &TGIFUnknownAppExtension::StaticClass();
      } else {
        result = &self;
      }
    } else if (size >= 12) {
      result = &TGIFUnknownAppExtension::StaticClass();
    } else {
      result = &self;
    }
  }
  // Back to the size byte, because the next refinement and the final load both read from there.
  stream.SetPosition(at);
  return result;
}

// Its address is stored in each class record, so the list can create an extension without knowing
// its type.
template <typename T>
std::unique_ptr<TGIFExtension> MakeExtension(TGIFSubImage& frame) {
  return std::make_unique<T>(frame);
}

}  // namespace

// The function-local static gives each class one record at a fixed address. The refinement loop
// compares these addresses, so a class must not have a second record.
const TGIFExtensionClass& TGIFGraphicControlExtension::StaticClass() {
  static const TGIFExtensionClass c{"TGIFGraphicControlExtension", nullptr, &MakeExtension<TGIFGraphicControlExtension>,
                                    &RefineSelf};
  return c;
}
const TGIFExtensionClass& TGIFTextExtension::StaticClass() {
  static const TGIFExtensionClass c{"TGIFTextExtension", nullptr, &MakeExtension<TGIFTextExtension>, &RefineSelf};
  return c;
}
const TGIFExtensionClass& TGIFCommentExtension::StaticClass() {
  static const TGIFExtensionClass c{"TGIFCommentExtension", nullptr, &MakeExtension<TGIFCommentExtension>, &RefineSelf};
  return c;
}
const TGIFExtensionClass& TGIFApplicationExtension::StaticClass() {
  static const TGIFExtensionClass c{"TGIFApplicationExtension", nullptr, &MakeExtension<TGIFApplicationExtension>,
                                    &RefineApplication};
  return c;
}
const TGIFExtensionClass& TGIFUnknownAppExtension::StaticClass() {
  static const TGIFExtensionClass c{"TGIFUnknownAppExtension", &TGIFApplicationExtension::StaticClass(),
                                    &MakeExtension<TGIFUnknownAppExtension>, &RefineApplication};
  return c;
}
const TGIFExtensionClass& TGIFAppExtNSLoop::StaticClass() {
  static const TGIFExtensionClass c{"TGIFAppExtNSLoop", &TGIFApplicationExtension::StaticClass(),
                                    &MakeExtension<TGIFAppExtNSLoop>, &RefineApplication};
  return c;
}

TExtensionList::TExtensionList() {
  Add(0x01, TGIFTextExtension::StaticClass());
  Add(0xF9, TGIFGraphicControlExtension::StaticClass());
  Add(0xFE, TGIFCommentExtension::StaticClass());
  Add(0xFF, TGIFApplicationExtension::StaticClass());
}

TExtensionList& TExtensionList::Instance() {
  static TExtensionList list;
  return list;
}

// Searches from the end, so a class added later for the same label wins over an earlier one. With
// no entries the loop body does not run and the result is nullptr.
const TGIFExtensionClass* TExtensionList::Find(uint8_t label) const {
  for (size_t i = FEntries.size(); i-- > 0;)
    if (FEntries[i].first == label) return FEntries[i].second;
  return nullptr;
}

// Both identifiers carry the same payload layout here and so share one class.
TAppExtensionList::TAppExtensionList() {
  Add("NETSCAPE2.0", TGIFAppExtNSLoop::StaticClass());
  Add("ANIMEXTS1.0", TGIFAppExtNSLoop::StaticClass());
}

TAppExtensionList& TAppExtensionList::Instance() {
  static TAppExtensionList list;
  return list;
}

// Copies exactly 11 bytes with no terminator, so a shorter identifier must not be passed.
void TAppExtensionList::Add(const char identifier[11], const TGIFExtensionClass& c) {
  std::array<uint8_t, 11> id{};
  std::memcpy(id.data(), identifier, 11);
  FEntries.push_back({id, &c});
}

// All 11 bytes must match, including case; as with the labels, the latest entry wins.
const TGIFExtensionClass* TAppExtensionList::Find(const uint8_t identifier[11]) const {
  for (size_t i = FEntries.size(); i-- > 0;)
    if (std::memcmp(FEntries[i].first.data(), identifier, 11) == 0) return FEntries[i].second;
  return nullptr;
}

// A short read only warns and leaves the fields as they were, so the frame does not become
// transparent through this block.
void TGIFGraphicControlExtension::LoadBody(TStream& stream) {
  uint8_t data[6];
  if (stream.Read(data, 6) < 6) {
    ReportWarning(1, SPrematureEnd);
    return;
  }
  BlockSize = data[0];
  Packed = data[1];
  Delay = uint16_t(data[2] | (data[3] << 8));
  TransparentColorIndex = data[4];
  Terminator = data[5];
  // DecodeRaster tests this flag to choose its fill value, and the bitmap builders test it to
  // decide on a mask, so it must be set before the image data is read.
  if (TransparentFlag()) OwnerFrame().IsTransparent = true;
}

// The 13 fixed bytes must all be present or the load throws; the text after them may end early at
// a length byte.
void TGIFTextExtension::LoadBody(TStream& stream) {
  ReadExact(stream, Header.data(), 13);
  gif::ReadSubBlockStrings(stream, TextLines);
}

void TGIFCommentExtension::LoadBody(TStream& stream) { gif::ReadSubBlockStrings(stream, CommentLines); }

// Reads the size and identifier, then leaves the stream at the first payload sub-block for
// ReadPayload, which each derived class can replace.
void TGIFApplicationExtension::LoadBody(TStream& stream) {
  uint8_t size;
  if (!ReadByte(stream, size)) throw GIFException(SPrematureEnd);
  if (size < 10) throw GIFException("Unsupported Application Extension block size");
  // Cleared first so that a ten-byte identifier leaves a zero in the eleventh place rather than an
  // old value.
  Identifier.fill(0);
  if (size == 10) {
    ReadExact(stream, Identifier.data(), 10);
  } else {
    ReadExact(stream, Identifier.data(), 11);
    // Identifier bytes past the eleventh are skipped: a size of 14 skips 3.
    if (size > 11) stream.Seek(size - 11, soCurrent);
  }
  ReadPayload(stream);
}

void TGIFApplicationExtension::ReadPayload(TStream& stream) {
  // The base class keeps nothing of the payload: skip the sub-blocks.
  uint8_t size;
  while (ReadByte(stream, size) && size != 0) stream.Seek(size, soCurrent);
}

// Keeps each sub-block's bytes as they came, zero bytes included, since the meaning of the payload
// is not known.
void TGIFUnknownAppExtension::ReadPayload(TStream& stream) {
  DataBlocks.clear();
  uint8_t size;
  if (!ReadByte(stream, size)) return;
  while (size != 0) {
    TGIFBlock block;
    block.Data.resize(size);
    ReadExact(stream, block.Data.data(), size);
    DataBlocks.push_back(std::move(block));
    if (!ReadByte(stream, size)) return;
  }
}

// An extension created without a stream carries this identifier; LoadBody replaces it with the one
// read.
TGIFAppExtNSLoop::TGIFAppExtNSLoop(TGIFSubImage& frame) : TGIFApplicationExtension(frame) {
  std::memcpy(Identifier.data(), "NETSCAPE2.0", 11);
}

// The low three bits of the first byte in each sub-block say what it holds: 1 a loop count, 2 a
// buffer size, others are skipped. For the bytes 03 01 05 00, the length is 3, the kind 1 and
// LoopCount becomes 5, with nothing left over. A stream that ends at a length byte counts as a
// finished payload.
void TGIFAppExtNSLoop::ReadPayload(TStream& stream) {
  uint8_t a;
  if (!ReadByte(stream, a)) a = 0;
  while (a != 0) {
    uint8_t id;
    ReadExact(stream, &id, 1);
    int rest;
    if ((id & 7) == 1) {
      if (a < 3) throw GIFException("Invalid GIF data");
      uint8_t v[2];
      ReadExact(stream, v, 2);
      LoopCount = uint16_t(v[0] | (v[1] << 8));
      // The length counts the kind byte too, so 1 + 2 bytes are used up here; 1 + 4 are in the
      // next case. Skipping the rest keeps the stream on the next length byte.
      rest = a - 3;
    } else if ((id & 7) == 2) {
      if (a < 5) throw GIFException("Invalid GIF data");
      uint8_t v[4];
      ReadExact(stream, v, 4);
      BufferBytes = uint32_t(v[0]) | (uint32_t(v[1]) << 8) | (uint32_t(v[2]) << 16) | (uint32_t(v[3]) << 24);
      rest = a - 5;
    } else {
      rest = a - 1;
    }
    if (rest > 0) stream.Seek(rest, soCurrent);
    if (!ReadByte(stream, a)) a = 0;
  }
}

// Collects the extensions in front of an image. It stops at an image separator (0x2C), a trailer
// (0x3B) or, with a warning, at a byte that is no introducer, and steps back so that the frame
// sees that byte. At the end of the stream there is no byte to give back.
void TGIFExtensionList::LoadFromStream(TStream& stream, TGIFSubImage& frame) {
  uint8_t b;
  if (!ReadByte(stream, b)) return;
  while (b != 0x2C && b != 0x3B) {
    if (b != 0x21) {
      frame.ReportWarning(1, "Invalid extension introducer");
      break;
    }
    // Find the class: by the label, then refined until it settles.
    const int64_t at = stream.Position();
    const TGIFExtensionClass* c = nullptr;
    uint8_t label;
    if (ReadByte(stream, label)) {
      c = TExtensionList::Instance().Find(label);
      // A NETSCAPE2.0 block goes from the application class to the loop class in the first round;
      // the second round finds the same class again and ends the loop.
      while (c) {
        const TGIFExtensionClass* refined = c->Refine(*c, stream);
        if (refined == c) break;
        c = refined;
      }
    }
    stream.SetPosition(at);
    if (!c) throw GIFException("Unknown extension type");
    // From the label back to the introducer, because the extension's LoadFromStream reads both
    // bytes.
    stream.Seek(-1, soCurrent);
    std::unique_ptr<TGIFExtension> extension = c->Create(frame);
    // The first control extension of a frame is the one kept; later ones stay in the list only.
    if (auto* control = dynamic_cast<TGIFGraphicControlExtension*>(extension.get()))
      if (!frame.ControlExtension) frame.ControlExtension = control;
    try {
      extension->LoadFromStream(stream);
    } catch (...) {
      // The destructor of a control extension removes the frame's pointer to it, so the frame is
      // left consistent before the error goes on.
      extension.reset();
      throw;
    }
    Items.push_back(std::move(extension));
    if (!ReadByte(stream, b)) return;
  }
  stream.Seek(-1, soCurrent);
}

// ---------------------------------------------------------------------------
// Frames

TGIFSubImage::~TGIFSubImage() { Clear(); }

void TGIFSubImage::Clear() {
  // The extensions go first: the control extension's destructor still compares itself with
  // ControlExtension and may clear IsTransparent.
  Extensions.Items.clear();
  ControlExtension = nullptr;
  LocalColorTable.Clear();
  Pixels.clear();
  Left = Top = Width = Height = 0;
  Packed = 0;
  IsTransparent = false;
  DropBitmap();
  DropMask();
  FCachedPalette.reset();
}

// The local table comes before the global one. When both are empty the empty local table is
// returned, so a caller must test for that before asking for a colour.
const TGIFColorMap& TGIFSubImage::EffectiveColorTable() const {
  if (!LocalColorTable.Empty()) return LocalColorTable;
  if (!Image().Header.GlobalColorTable.Empty()) return Image().Header.GlobalColorTable;
  return LocalColorTable;
}

// Loads one frame: extensions, descriptor, optional local table, then pixels. The order matters,
// as DecodeRaster needs the size, the table's end and the transparent index.
void TGIFSubImage::LoadFromStream(TStream& stream) {
  Clear();
  Extensions.LoadFromStream(stream, *this);
  uint8_t b;
  if (!ReadByte(stream, b)) return;
  stream.Seek(-1, soCurrent);
  // Extensions with no image after them make a frame without pixels; its size stays 0 and its
  // extensions are kept.
  if (b == 0x3B || b == 0x00) return;
  uint8_t d[10];
  // The byte just looked at is d[0]; four 16-bit fields and the packed byte follow it.
  ReadExact(stream, d, 10);
  Left = uint16_t(d[1] | (d[2] << 8));
  Top = uint16_t(d[3] | (d[4] << 8));
  Width = uint16_t(d[5] | (d[6] << 8));
  Height = uint16_t(d[7] | (d[8] << 8));
  Packed = d[9];
  // A frame with no width or height takes both from the logical screen, even if only one of them
  // is zero.
  if (Width == 0 || Height == 0) {
    Height = Image().Header.Height;
    Width = Image().Header.Width;
    ReportWarning(1, "Image exceeds Logical Screen size");
  }
  if (Packed & 0x80) LocalColorTable.LoadFromStream(stream, 2 << (Packed & 7));
  DecodeRaster(stream);
}

namespace {

// The variable-width LZW decoder of one frame's image data.
class TLZWDecoder {
 public:
  // With a root width of 8 the roots are 0 to 255, the clear code is 256, the end code 257, the
  // first free entry 258, and codes start 9 bits wide until entry 512 is reached.
  TLZWDecoder(TStream& stream, TGIFSubImage& frame, int rootWidth)
      : FStream(stream), FFrame(frame), FRootWidth(rootWidth), FClear(1 << rootWidth), FEnd(FClear + 1) {
    FCodeWidth = FRootWidth + 1;
    FWidthLimit = 2 * FClear;
    FNextFree = FClear + 2;
  }

  // One code can stand for many indices. ExpandCode returns the first and leaves the rest on the
  // stack, which is emptied here before another code is read. A negative result means no more
  // pixels: -1 when the data runs out, -2 at the end code.
  int NextIndex() {
    if (FStackSize > 0) return FStack[--FStackSize];
    return ExpandCode();
  }

 private:
  // The limit also stops a chain of prefixes that loops through several entries, which the
  // self-reference test in ExpandCode does not see.
  void Push(int value) {
    if (FStackSize >= int(FStack.size())) throw GIFException("Circular decoder table entry");
    FStack[size_t(FStackSize++)] = value;
  }

  // Reads one code, puts its string on the stack and adds one table entry: the previous string
  // plus the first index of this one.
  int ExpandCode() {
    for (;;) {
      int code = NextCode(FCodeWidth);
      if (code < 0) return code;
      if (code == FClear) {
        // Every root stands for itself; all entries above are zeroed so that nothing from before
        // the clear code survives.
        for (int i = 0; i < FClear; ++i) FPrefix[size_t(i)] = 0, FSuffix[size_t(i)] = i;
        for (int i = FClear; i < 4096; ++i) FPrefix[size_t(i)] = 0, FSuffix[size_t(i)] = 0;
        FCodeWidth = FRootWidth + 1;
        FWidthLimit = 2 * FClear;
        FNextFree = FClear + 2;
        FStackSize = 0;
        // Repeated clear codes are skipped. The code after them has no predecessor, so it is
        // returned directly and adds no entry.
        do {
          code = NextCode(FCodeWidth);
        } while (code == FClear);
        FFirst = FPrevious = code;
        return code;
      }
      if (code == FEnd) {
        // Skips the sub-blocks still ahead up to the zero length, unless NextCode has already
        // consumed it.
        if (!FTerminatorSeen) {
          uint8_t size;
          while (ReadByte(FStream, size) && size != 0) FStream.Seek(size, soCurrent);
        }
        return -2;
      }
      const int incoming = code;
      // A code may name the very entry it is about to create; its string is then the previous
      // string plus that string's first index. With root width 8, after a clear and code 65, code
      // 258 is not yet in the table: 65 is pushed as the last index, the walk starts at code 65
      // and gives 65 again, and entry 258 becomes 65, 65.
      if (code >= FNextFree) {
        Push(FFirst);
        code = FPrevious;
        // The previous code is negative if the data ran out right after a clear code.
        if (code < 0) return code;
      }
      // The chain runs from the last index to the first, so popping the stack gives the string in
      // its right order.
      while (code >= FClear) {
        // Codes beyond the table (a hostile stream) read the cleared entries.
        if (code > 4095) throw GIFException("Circular decoder table entry");
        Push(FSuffix[size_t(code)]);
        if (FPrefix[size_t(code)] == code) throw GIFException("Circular decoder table entry");
        code = FPrefix[size_t(code)];
      }
      // The chain ends at a root, which is the first index of this string and also completes the
      // entry for the previous one.
      FFirst = FSuffix[size_t(code)];
      Push(FFirst);
      // Once all 4096 entries are in use nothing is added, and codes are still read with the full
      // table until a clear code comes.
      if (FNextFree <= 4095) {
        FPrefix[size_t(FNextFree)] = FPrevious;
        FSuffix[size_t(FNextFree)] = FFirst;
        ++FNextFree;
        // Reaching entry 512 makes codes 10 bits wide, 1024 makes them 11 and 2048 makes them 12.
        // The limit is then 4096, which fails the second test, so codes do not grow past 12 bits.
        if (FNextFree >= FWidthLimit && FWidthLimit <= 4095) {
          FWidthLimit *= 2;
          ++FCodeWidth;
        }
      }
      FPrevious = incoming;
      return FStack[size_t(--FStackSize)];
    }
  }

  int NextCode(int width) {
    // A clear code is supplied before any data is read, so the table is set up even if the stream
    // does not start with one. If it does, ExpandCode skips the second.
    if (FFirstRequest) {
      FFirstRequest = false;
      return FClear;
    }
    if (FBitPosition + width >= FBitEnd) {
      if (FExhausted) {
        if (FBitPosition >= FBitEnd) FFrame.ReportWarning(1, "Decoder bit buffer under-run");
        return -1;
      }
      // Fewer than 13 bits can be unread here, so the last two bytes carry them over. They must be
      // copied before the next sub-block is read in behind them.
      FBuffer[0] = FBuffer[size_t(FBufferEnd - 2)];
      FBuffer[1] = FBuffer[size_t(FBufferEnd - 1)];
      uint8_t n;
      if (!ReadByte(FStream, n)) {
        // The file ends between two data sub-blocks: it was cut short.
        if (!FCut) FFrame.ReportWarning(1, SPrematureEnd);
        FCut = true;
        return -1;
      }
      if (n == 0) {
        // A zero length is the terminator: no sub-block may be read after it, and the end code has
        // nothing left to skip.
        FTerminatorSeen = FExhausted = true;
      } else {
        const int64_t left = FStream.Remaining();
        // A last sub-block that is cut short is still decoded as far as its bytes go.
        if (n > left) {
          FFrame.ReportWarning(1, SPrematureEnd);
          n = uint8_t(left);
        }
        ReadExact(FStream, FBuffer.data() + 2, n);
      }
      FBufferEnd = n + 2;
      // Moves the position to the carried bytes, using the old end. At 2050 of 2056 bits it
      // becomes 10, with the six unread bits at 10 to 15; at the very first fill, 0 - 0 + 16
      // points to the first data byte.
      FBitPosition = FBitPosition - FBitEnd + 16;
      FBitEnd = FBufferEnd * 8;
    }
    // `width` bits from FBitPosition, least significant first. The buffer has
    // spare bytes beyond its 257, so reading three bytes stays inside it.
    const size_t byte = size_t(FBitPosition >> 3);
    // Three bytes are enough: up to 7 bits of offset and 12 of code make 19. For position 13 and
    // width 9 the window starts at byte 1 and is shifted by 5.
    const uint32_t window =
        uint32_t(FBuffer[byte]) | (uint32_t(FBuffer[byte + 1]) << 8) | (uint32_t(FBuffer[byte + 2]) << 16);
    const int code = int((window >> (FBitPosition & 7)) & ((1u << width) - 1));
    FBitPosition += width;
    return code;
  }

  TStream& FStream;
  TGIFSubImage& FFrame;
  // FEnd is initialised from FClear, and members are initialised in declaration order, so FClear
  // must stay in front of it.
  const int FRootWidth, FClear, FEnd;
  int FCodeWidth = 0, FWidthLimit = 0, FNextFree = 0, FPrevious = 0, FFirst = 0;
  std::array<int, 4096> FPrefix{}, FSuffix{};
  std::array<int, 8192> FStack{};
  int FStackSize = 0;
  std::array<uint8_t, 2 + 255 + 3> FBuffer{};
  int FBitPosition = 0, FBitEnd = 0, FBufferEnd = 2;
  bool FExhausted = false, FTerminatorSeen = false, FFirstRequest = true, FCut = false;
};

}  // namespace

// Fills Pixels with one colour index per pixel, row by row from the top whatever order the stream
// uses. Data that ends early leaves the remaining pixels at their fill value.
void TGIFSubImage::DecodeRaster(TStream& stream) {
  const int64_t count = int64_t(Width) * Height;
  // The frame becomes a 32-bit surface later; refuse what that could never hold.
  ReserveImageMemory(Width, Height, 32);
  // Both limits are tested before Pixels is allocated, so an oversized frame throws without taking
  // the memory.
  Image().ReserveFramePixels(count);
  // Pixels the data does not reach stay transparent where the frame has a transparent index, and
  // are index 0 otherwise.
  const uint8_t fill = IsTransparent && ControlExtension ? ControlExtension->TransparentColorIndex : 0;
  Pixels.assign(size_t(count), fill);
  uint8_t root;
  if (!ReadByte(stream, root)) {
    ReportWarning(1, SPrematureEnd);
    return;
  }
  // Indices are stored in bytes, so more than 8 root bits cannot be used.
  if (root > 8) root = 8;
  // On the heap because the decoder's tables and stack together hold 16384 ints.
  auto decoder = std::make_unique<TLZWDecoder>(stream, *this, root);
  try {
    if (!Interlaced()) {
      for (int64_t i = 0; i < count; ++i) {
        const int v = decoder->NextIndex();
        if (v < 0) break;
        Pixels[size_t(i)] = uint8_t(v);
      }
    } else {
      // Interlaced rows come in four passes: every 8th from 0, every 8th from 4, every 4th from 2,
      // every 2nd from 1. For a height of 10 that is 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
      int64_t row = 0, step = 8;
      int pass = 0;
      bool done = false;
      for (int r = 0; r < Height && !done; ++r) {
        for (int x = 0; x < Width; ++x) {
          const int v = decoder->NextIndex();
          if (v < 0) {
            done = true;
            break;
          }
          if (row < Height) Pixels[size_t(row * Width + x)] = uint8_t(v);
        }
        row += step;
        // A loop, since a low frame can miss whole passes: with a height of 2, rows 8, 4 and 2 all
        // lie outside after row 0, and row 1 is next.
        while (row >= Height) {
          if (pass > 0) step /= 2;
          ++pass;
          row = step / 2;
        }
      }
    }
  } catch (...) {
    // A second failure is swallowed so that the first error is the one that reaches the caller.
    try {
      decoder->NextIndex();
    } catch (...) {
    }
    throw;
  }
  // After the last pixel the end code is normally still unread; one more request takes it and
  // moves the stream past the block terminator.
  decoder->NextIndex();
}

// The first source that has a palette wins: the finished bitmap, the cached copy, the colour cube
// when dithering, the local table, and last the image. The image's answer is not cached in the
// frame.
TPalette TGIFSubImage::ResolveFramePalette() {
  if (FBitmap && !FBitmap->Palette().empty()) return FBitmap->Palette();
  if (FCachedPalette) return *FCachedPalette;
  if (Image().DitheringActive()) return *(FCachedPalette = NetscapePalette());
  if (!LocalColorTable.Empty()) return *(FCachedPalette = LocalColorTable.ColorTriples);
  return Image().ResolveImagePalette();
}

void TGIFSubImage::DropBitmap() { FBitmap.reset(); }

// Marks the mask as due again, so the next bitmap build makes a new one.
void TGIFSubImage::DropMask() {
  FMask.reset();
  FMaskPending = true;
}

// Builds the bitmap on first use and then returns the same one. The result is nullptr for an empty
// frame or when an EAbort stops the rendering; other exceptions pass through. The end of the
// progress is reported in each case.
TBitmap* TGIFSubImage::EnsureFrameBitmap() {
  if (FBitmap || Empty()) return FBitmap.get();
  Image().Notify(psStarting, 0, "Rendering...");
  try {
    FBitmap = Image().DitheringActive() ? BuildDitheredFrameBitmap() : BuildFrameBitmap();
  } catch (const EAbort&) {
    Image().Notify(psEnding, 0, "Rendering...");
    return nullptr;
  } catch (...) {
    Image().Notify(psEnding, 0, "Rendering...");
    throw;
  }
  Image().Notify(psEnding, 100, "Rendering...");
  return FBitmap.get();
}

// The mask is a by-product of building the bitmap, so a bitmap made while no mask was wanted is
// dropped and built again. This can invalidate a pointer from an earlier EnsureFrameBitmap. A
// frame flagged transparent with no pixel of that index has no mask and gives false.
bool TGIFSubImage::HasFrameMask() {
  if (FMaskPending && IsTransparent) {
    DropBitmap();
    EnsureFrameBitmap();
  }
  return FMask != nullptr;
}

namespace {

// The mask of transparent pixels, bit 7 - (x mod 8) of byte x / 8 of row y.
class TMaskBuilder {
 public:
  // Rows are rounded up to 16 bits: a width of 17 takes (32 / 16) * 2 = 4 bytes.
  TMaskBuilder(int32_t width, int32_t height)
      : FStride(size_t((width + 15) / 16) * 2), FBits(FStride * size_t(height)) {}
  void Set(int32_t x, int32_t y) {
    // For x = 10 this sets 0x80 >> 2 = 0x20 in byte 1.
    FBits[size_t(y) * FStride + size_t(x >> 3)] |= uint8_t(0x80 >> (x & 7));
    FAny = true;
  }
  bool Any() const { return FAny; }
  // A monochrome bitmap made from the mask.
  std::unique_ptr<TBitmap> Bitmap(int32_t width, int32_t height) const {
    auto mask = std::make_unique<TBitmap>();
    mask->SetDepth(depth1);
    mask->SetSize(width, height);
    // The bitmap may pad its rows differently, so the shorter of the two strides limits the copy.
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(mask->Row(y), FBits.data() + size_t(y) * FStride, std::min<size_t>(FStride, size_t(mask->Stride())));
    return mask;
  }

 private:
  size_t FStride;
  std::vector<uint8_t> FBits;
  bool FAny = false;
};

}  // namespace

std::unique_ptr<TBitmap> TGIFSubImage::BuildFrameBitmap() {
  auto bitmap = std::make_unique<TBitmap>();
  // An 8-bit bitmap whose colour table holds the palette's entries and zeros
  // behind them: an index beyond the palette shows black.
  const TPalette palette = ResolveFramePalette();
  TDIBWriter writer(*bitmap, depth8, Width, Height, &palette);
  // Must be read before the pending flag is cleared on the next step.
  const bool masking = FMaskPending && IsTransparent;
  FMaskPending = false;
  // -1 equals no stored index, so without a control extension no pixel is masked.
  const int transparentIndex = masking && ControlExtension ? ControlExtension->TransparentColorIndex : -1;
  std::unique_ptr<TMaskBuilder> mask;
  if (masking) mask = std::make_unique<TMaskBuilder>(Width, Height);
  for (int y = 0; y < Height; ++y) {
    const uint8_t* src = Pixels.data() + size_t(y) * Width;
    // The indices are copied unchanged; the colours come from the palette given to the writer.
    std::memcpy(writer.RowAddress(y), src, Width);
    if (mask)
      for (int x = 0; x < Width; ++x)
        if (src[x] == transparentIndex) mask->Set(x, y);
    if (y % 32 == 0) Image().Notify(psRunning, y * 100 / Height, "Rendering...");
  }
  // A mask without a single transparent pixel is not kept, so such a frame is drawn as opaque.
  if (mask && mask->Any()) FMask = mask->Bitmap(Width, Height);
  writer.CommitToBitmap();
  return bitmap;
}

std::unique_ptr<TBitmap> TGIFSubImage::BuildDitheredFrameBitmap() {
  // The frame's colours mapped onto the 216-colour cube through Floyd-Steinberg
  // error diffusion, in serpentine order. Transparent pixels are not dithered:
  // the column just advances, and they keep the cube index of the transparent
  // colour.
  auto bitmap = std::make_unique<TBitmap>();
  const TPalette& cube = NetscapePalette();
  TDIBWriter writer(*bitmap, depth8, Width, Height, &cube);
  const bool masking = FMaskPending && IsTransparent;
  FMaskPending = false;
  const int transparentIndex = masking && ControlExtension ? ControlExtension->TransparentColorIndex : -1;
  std::unique_ptr<TMaskBuilder> mask;
  if (masking) mask = std::make_unique<TMaskBuilder>(Width, Height);
  const TGIFColorMap& colors = EffectiveColorTable();
  TNetscapeColorLookup lookup;
  TFloydSteinbergDitherer ditherer(Width, lookup);
  uint8_t r, g, b;
  uint8_t fill = 0;
  // Worked out once, because every transparent pixel gets the same cube index.
  if (transparentIndex >= 0 && !colors.Empty()) {
    const TColor c = colors.Color(transparentIndex);
    fill = uint8_t(lookup.MatchColor(uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), r, g, b));
  }
  for (int y = 0; y < Height; ++y) {
    const uint8_t* src = Pixels.data() + size_t(y) * Width;
    uint8_t* dst = writer.RowAddress(y);
    // Serpentine order runs some rows from right to left, so the column can leave the row at
    // either end and both are tested.
    while (ditherer.CurrentColumn() >= 0 && ditherer.CurrentColumn() < Width) {
      const int x = ditherer.CurrentColumn();
      // A match needs an index of 0 or more, which is set only when masking, so the mask exists
      // here.
      if (src[x] == transparentIndex) {
        mask->Set(x, y);
        dst[x] = fill;
        ditherer.SkipPixel();
        continue;
      }
      // With no colour table at all, every pixel counts as black.
      const TColor c = colors.Empty() ? 0 : colors.Color(src[x]);
      dst[x] = uint8_t(ditherer.DitherPixel(uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), r, g, b));
    }
    ditherer.AdvanceRow();
    if (y % 32 == 0) Image().Notify(psRunning, y * 100 / Height, "Rendering...");
  }
  if (mask && mask->Any()) FMask = mask->Bitmap(Width, Height);
  writer.CommitToBitmap();
  return bitmap;
}

// Scales the frame's place on the logical screen into the target rectangle. With a screen 100
// wide, a rectangle 250 wide and Left 25, the offset is 62.5, rounded to 63. Both edges are scaled
// from the rectangle's origin, so frames that touch on the screen still touch after scaling.
TRect TGIFSubImage::MapFrameRect(const TRect& rect) const {
  // A screen size of 0 counts as 1, as these values are divisors.
  const int64_t sw = std::max<int>(Image().Header.Width, 1), sh = std::max<int>(Image().Header.Height, 1);
  const int64_t rw = rect.Width(), rh = rect.Height();
  // Quotients rounded to the nearest integer, halves away from zero.
  auto scale = [](int64_t v, int64_t num, int64_t den) {
    const int64_t p = v * num;
    const int64_t q = (std::llabs(p) * 2 + den) / (2 * den);
    return int32_t(p < 0 ? -q : q);
  };
  return TRect{rect.Left + scale(Left, rw, sw), rect.Top + scale(Top, rh, sh), rect.Left + scale(Left + Width, rw, sw),
               rect.Top + scale(Top + Height, rh, sh)};
}

// Without tiling the frame is stretched into its share of the rectangle. With tiling it is
// repeated at its own size, one copy for each logical screen.
void TGIFSubImage::DrawFrame(TCanvas& canvas, const TRect& rect, bool transparent, bool tile) {
  TBitmap* bitmap = EnsureFrameBitmap();
  if (!bitmap) return;
  const bool masked = transparent && IsTransparent && HasFrameMask();
  // Fetched again because HasFrameMask may have replaced the bitmap.
  bitmap = EnsureFrameBitmap();
  if (!bitmap) return;
  const TBitmap* mask = masked ? FMask.get() : nullptr;
  if (!tile) {
    canvas.StretchDrawBitmap(MapFrameRect(rect), *bitmap, mask);
    return;
  }
  const int sw = Image().Header.Width, sh = Image().Header.Height;
  // A step of zero would never leave the tiling loops.
  if (sw <= 0 || sh <= 0) return;
  // The 64-bit counters let the last step go past the rectangle's edge without overflow.
  for (int64_t y = int64_t(rect.Top) + Top; y < rect.Bottom; y += sh)
    for (int64_t x = int64_t(rect.Left) + Left; x < rect.Right; x += sw)
      canvas.StretchDrawBitmap(TRect{int32_t(x), int32_t(y), int32_t(x + Width), int32_t(y + Height)}, *bitmap, mask);
}

// ---------------------------------------------------------------------------
// The frame list and the image

void TGIFImageList::LoadFromStream(TStream& stream, TGIFImage& image) {
  uint8_t b;
  // Zero bytes between blocks are skipped as padding, here and after each frame.
  do {
    if (!ReadByte(stream, b)) return;
  } while (b == 0);
  while (b != 0x3B) {
    if (b != 0x21 && b != 0x2C) {
      image.ReportWarning(1, "Unknown GIF block type");
      stream.Seek(-1, soCurrent);
      break;
    }
    // The frame needs the introducer or separator itself, so the byte is given back.
    stream.Seek(-1, soCurrent);
    auto frame = std::make_unique<TGIFSubImage>(image);
    frame->LoadFromStream(stream);
    // Added only once it has loaded fully; a frame whose load throws is discarded.
    Items.push_back(std::move(frame));
    const int64_t size = stream.Size();
    image.Notify(psRunning, size > 0 ? int(stream.Position() * 100 / size) : 0, "Loading...");
    do {
      if (!ReadByte(stream, b)) return;
    } while (b == 0);
  }
  stream.Seek(-1, soCurrent);
}

TGIFImage::TGIFImage() : Header(*this) {}

TGIFImage::~TGIFImage() = default;

// Composite, cached palette and pixel budget all belong to the old frames, so a reload must start
// with none of them.
void TGIFImage::Clear() {
  FCompositeBitmap.reset();
  FCachedImagePalette.reset();
  Frames.Items.clear();
  FFramePixels = 0;
  Header.Clear();
}

// Comparing with what is left of the budget avoids a sum that could overflow, and a refused frame
// leaves the total unchanged.
void TGIFImage::ReserveFramePixels(int64_t count) {
  // All frames together get no more pixels than one frame may have.
  if (count > kMaxPixelBytes / 4 - FFramePixels) throw EOutOfResources(SOutOfResourcesDIB);
  FFramePixels += count;
}

// Warnings go to the handler if one is set; loading goes on unless the handler throws.
void TGIFImage::ReportWarning(int severity, const std::string& message) {
  if (WarningHandler)
    WarningHandler(*this, severity, message);
  else
    Warning(message);
}

// Stricter than the header reader: all six bytes must form GIF87a or GIF89a, with letters in
// either case, at the current position.
bool TGIFImage::ProbeStream(TStream& stream) {
  uint8_t b[6];
  if (stream.Peek(b, 6) != 6) return false;
  const auto upper = [](uint8_t c) { return c >= 'a' && c <= 'z' ? uint8_t(c - 'a' + 'A') : c; };
  return upper(b[0]) == 'G' && upper(b[1]) == 'I' && upper(b[2]) == 'F' && b[3] == '8' &&
         (b[4] == '7' || b[4] == '9') && upper(b[5]) == 'A';
}

// Replaces the current picture. On failure the stream returns to its start position and the
// progress is ended before the error is passed on, but the old picture is already gone.
void TGIFImage::LoadFromStream(TStream& stream) {
  Notify(psStarting, 0, "Loading...");
  Clear();
  const int64_t start = stream.Position();
  try {
    Header.LoadFromStream(stream);
    Frames.LoadFromStream(stream, *this);
    // A file without an image holds no picture.
    if (Frames.Items.empty()) throw GIFException(stream.Remaining() == 0 ? SPrematureEnd : "Invalid GIF data");
    // Done once all frames are known, since drawing scales every frame by the screen size.
    GrowScreenToFrames();
    TGIFTrailer trailer(*this);
    trailer.LoadFromStream(stream);
  } catch (...) {
    stream.SetPosition(start);
    Notify(psEnding, 0, "Loading...");
    throw;
  }
  Notify(psEnding, 100, "Loading...");
}

// With a screen width of 100, a frame at Left 60 and 80 wide raises it to 140. The sums are made
// in int, as two 16-bit values can exceed 65535.
void TGIFImage::GrowScreenToFrames() {
  // The screen fields are 16-bit: a frame reaching beyond 65535 is clipped there.
  for (const auto& f : Frames.Items) {
    const int right = std::min(int(f->Left) + int(f->Width), 65535);
    const int bottom = std::min(int(f->Top) + int(f->Height), 65535);
    if (right > Header.Width) Header.Width = uint16_t(right);
    if (bottom > Header.Height) Header.Height = uint16_t(bottom);
  }
}

// With drawDitherOnPaletteScreen set, dithering applies only on a palette screen; without it,
// drawDither alone is enough.
bool TGIFImage::DitheringActive() const {
  return (DrawFlags & drawDither) && (!(DrawFlags & drawDitherOnPaletteScreen) || PaletteScreen());
}

// Without a global table this asks frame 0, which asks the image back when it has no local table
// either. The active flag detects that circle and throws instead of recursing without end.
TPalette TGIFImage::ResolveImagePalette() {
  if (FPaletteQueryActive) throw GIFException("No global or local color table defined");
  FPaletteQueryActive = true;
  // Clears the flag on every way out, exceptions included.
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FPaletteQueryActive};
  if (FCompositeBitmap && !FCompositeBitmap->Palette().empty()) return FCompositeBitmap->Palette();
  if (FCachedImagePalette) return *FCachedImagePalette;
  if (DitheringActive()) return NetscapePalette();
  if (!Header.GlobalColorTable.Empty()) return *(FCachedImagePalette = Header.GlobalColorTable.ColorTriples);
  if (!Frames.Items.empty()) return Frames.Items[0]->ResolveFramePalette();
  return TPalette();
}

// A nested call, such as one from a progress handler while a frame renders, returns at once
// without drawing.
void TGIFImage::Draw(TCanvas& canvas, const TRect& rect) {
  if (FDrawing || Frames.Items.empty()) return;
  FDrawing = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FDrawing};
  const bool transparent = DrawFlags & drawTransparent, tile = DrawFlags & drawTile;
  const int32_t count = int32_t(Frames.Items.size());
  if (count == 1 || !(DrawFlags & drawAnimate)) {
    // A forced frame outside the list falls back to frame 0.
    const int32_t index = ForcedFrame >= 0 && ForcedFrame < count ? ForcedFrame : 0;
    Frames.Items[size_t(index)]->DrawFrame(canvas, rect, transparent, tile);
    return;
  }
  // Several frames: the animation's first painting. Frame 0 is drawn over a
  // copy of what the canvas shows in the rectangle, and the copy drawn back;
  // without an animation thread that is all that is shown.
  const int32_t w = Width(), h = Height();
  if (w <= 0 || h <= 0 || rect.IsEmpty()) return;
  // The composite is kept, so later calls stretch the stored picture and do not sample the canvas
  // again.
  if (!FCompositeBitmap || (DrawFlags & drawDirect)) {
    if (DrawFlags & drawDirect) {
      Frames.Items[0]->DrawFrame(canvas, rect, transparent, tile);
      return;
    }
    auto composite = std::make_unique<TBitmap>();
    // The canvas below works directly on the bitmap's bits as 32-bit pixels, so the depth must
    // match.
    composite->SetDepth(depth32);
    composite->SetSize(w, h);
    // Copy the canvas's pixels of `rect`, scaled to the image's size.
    TCanvas compositeCanvas(reinterpret_cast<TColor32*>(composite->Bits()), w, h, composite->Stride() / 4);
    for (int32_t y = 0; y < h; ++y) {
      // Samples at the middle of each target pixel: for h = 2 and a rectangle 4 high, rows 0 and 1
      // read the canvas 1 and 3 below its top.
      const int64_t cy = rect.Top + (int64_t(y) * 2 + 1) * rect.Height() / (2 * h);
      for (int32_t x = 0; x < w; ++x) {
        const int64_t cx = rect.Left + (int64_t(x) * 2 + 1) * rect.Width() / (2 * w);
        // Places outside the canvas stay 0.
        TColor32 c = 0;
        if (cx >= 0 && cy >= 0 && cx < canvas.Width() && cy < canvas.Height()) c = canvas.Row(int32_t(cy))[cx];
        compositeCanvas.Row(y)[x] = c;
      }
    }
    Frames.Items[0]->DrawFrame(compositeCanvas, TRect{0, 0, w, h}, transparent, false);
    // Stored only after the frame has been drawn, so an exception leaves no half-made composite
    // behind.
    FCompositeBitmap = std::move(composite);
  }
  // No mask is needed, as the copied background already shows through the frame's transparent
  // pixels.
  canvas.StretchDrawBitmap(rect, *FCompositeBitmap, nullptr);
}

}  // namespace vorlo
