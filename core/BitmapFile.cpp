// Reading and writing Windows bitmap files for TBitmap.
#include <cstring>

#include "core/Bitmap.h"
#include "core/ByteCursor.h"
#include "core/Exceptions.h"
#include "core/Stream.h"

namespace vorlo {

namespace {

// Used both for faults found by the checks below and for data that ends inside a needed field, so
// callers get one message for either.
constexpr const char* SInvalidBitmap = "Bitmap image is not valid";

constexpr uint32_t BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_ALPHABITFIELDS = 6;

[[noreturn]] void Invalid() { throw EInvalidGraphic(SInvalidBitmap); }

// Data that ends inside a field the bitmap needs makes it not valid.
constexpr TTruncation kTruncated = TTruncation::Graphic(SInvalidBitmap);

// Low byte first, the byte order of the file format. The vector must already reach past the field,
// as nothing here grows it.
inline void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  v[at] = uint8_t(x);
  v[at + 1] = uint8_t(x >> 8);
}
inline void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  Put16(v, at, x & 0xFFFF);
  Put16(v, at + 2, x >> 16);
}

// Reads exactly `count` bytes or reports the bitmap as not valid.
void ReadExact(TStream& stream, void* buffer, int64_t count) {
  // A short read counts as a fault, while a count of 0 succeeds without touching the stream.
  if (count < 0 || (count > 0 && stream.Read(buffer, count) != count)) Invalid();
}

// Extracts one channel described by a bit mask and scales it to 8 bits.
struct TMaskChannel {
  // Shift is the position of the mask's lowest set bit and Bits the length of the run from there:
  // mask 0x7E0 gives shift 5 and 6 bits.
  uint32_t Mask = 0;
  int Shift = 0;
  int Bits = 0;
  explicit TMaskChannel(uint32_t mask) : Mask(mask) {
    // An empty mask has no set bit for the search below to stop at; Bits stays 0 and the channel
    // then reads as 0.
    if (!mask) return;
    while (!((mask >> Shift) & 1)) ++Shift;
    while (Shift + Bits < 32 && ((mask >> (Shift + Bits)) & 1)) ++Bits;
  }
  uint8_t operator()(uint32_t v) const {
    if (!Bits) return 0;
    const uint32_t raw = (v & Mask) >> Shift;
    const uint32_t max = Bits >= 32 ? 0xFFFFFFFFu : ((1u << Bits) - 1);
    if (Bits == 8) return uint8_t(raw);
    // Scales with rounding to the nearest: 32 in a 6-bit channel gives (32 x 255 + 31) / 63 = 130,
    // and the full value 63 gives 255. The 64-bit product is needed for wide channels, where raw x
    // 255 exceeds 32 bits.
    return uint8_t((uint64_t(raw) * 255 + max / 2) / max);
  }
};

// Decodes run-length encoded rows (8 or 4 bits per pixel), read from the
// stream code by code, into `rowAt(fileRow)`. Nothing after the end-of-bitmap
// code is read. Answers false when the data end before the end-of-bitmap code
// and the last row (a file cut short).
template <typename RowAt>
bool DecodeRle(TStream& stream, int bits, int32_t width, int32_t height, RowAt rowAt) {
  // The position may run outside the picture through long runs or deltas, so it is kept in 64
  // bits, and put drops whatever falls outside. y counts rows in file order; rowAt turns it into a
  // bitmap row.
  int64_t x = 0, y = 0;
  auto put = [&](int64_t px, uint8_t index) {
    if (px < 0 || px >= width || y >= height) return;
    uint8_t* row = rowAt(int32_t(y));
    if (bits == 8) {
      row[px] = index;
    } else if (px & 1) {
      // Two pixels share a byte, so the other half is kept while this one is replaced.
      row[px >> 1] = uint8_t((row[px >> 1] & 0xF0) | (index & 15));
    } else {
      row[px >> 1] = uint8_t((row[px >> 1] & 0x0F) | (index << 4));
    }
  };
  uint8_t code[2];
  // A run length is one byte, so even 255 pixels of 8 bits fit.
  uint8_t run[256];
  // Pixel data that ends between two codes ends the bitmap.
  while (y < height && stream.Read(code, 2) == 2) {
    const uint8_t count = code[0], value = code[1];
    if (count > 0) {
      for (int i = 0; i < count; ++i, ++x) {
        if (x >= width) {
          // Moves x on as if the whole run had been drawn. With width 10, x = 8 and a run of 5,
          // two pixels are written and x ends at 13; later runs on this row are dropped until an
          // end-of-line or delta code.
          x += count - i;
          break;
        }
        // A 4-bit run alternates the two halves of its value, high half first: 5 pixels of 0x1A
        // become 1, 10, 1, 10, 1.
        put(x, bits == 8 ? value : ((i & 1) ? (value & 15) : (value >> 4)));
      }
      continue;
    }
    switch (value) {
      case 0:  // end of line
        x = 0;
        ++y;
        break;
      case 1:  // end of bitmap
        return true;
      // The offsets are added to the current position, so x is not reset when y moves. Skipped
      // pixels keep the zero, colour index 0, that the new buffer holds.
      case 2: {  // delta
        uint8_t delta[2];
        ReadExact(stream, delta, 2);
        x += delta[0];
        y += delta[1];
        break;
      }
      default: {  // absolute run of `value` pixels, padded to a 16-bit boundary
        // Values 0 to 2 are taken by the codes above, so a run here has at least 3 pixels. Five
        // 4-bit pixels take (5 + 1) / 2 = 3 bytes, an odd number, and one padding byte follows.
        const size_t bytes = bits == 8 ? value : (size_t(value) + 1) / 2;
        ReadExact(stream, run, int64_t(bytes));
        for (int i = 0; i < value; ++i, ++x) {
          const uint8_t b = run[bits == 8 ? size_t(i) : size_t(i) / 2];
          put(x, bits == 8 ? b : ((i & 1) ? (b & 15) : (b >> 4)));
        }
        // The result is ignored on purpose of the format's end: data that stop just before the
        // padding byte have still delivered the whole run.
        if (bytes & 1) stream.Read(run, 1);
        break;
      }
    }
  }
  // Having filled the last row is as good as an end code, so a file that omits the code is not
  // reported as cut short.
  return y >= height;
}

}  // namespace

// Looks at the 14 bytes of file header plus the 4-byte size of the raster header after it. The
// accepted sizes are the same as in LoadBitmapStream and must be changed together, or a stream
// could be recognised and then refused.
bool TBitmap::ProbeStream(TStream& stream) {
  uint8_t bytes[18];
  if (stream.Peek(bytes, sizeof bytes) != int64_t(sizeof bytes) || bytes[0] != 'B' || bytes[1] != 'M') return false;
  const uint32_t headerSize = TByteCursor(bytes + 14, 4).U32LE();
  return headerSize == 12 || (headerSize >= 16 && headerSize <= 4096);
}

void TBitmap::LoadBitmapStream(TStream& stream) {
  // The file's offsets count from its own start, so they are taken relative to this position; a
  // bitmap that begins in the middle of a stream loads the same way.
  const int64_t base = stream.Position();
  uint8_t fileHeader[14];
  ReadExact(stream, fileHeader, 14);
  TByteCursor file(fileHeader, 14, kTruncated);
  if (file.U8() != 'B' || file.U8() != 'M') Invalid();
  file.Skip(8);  // file size, two reserved words
  const uint32_t offBits = file.U32LE();

  uint8_t info[124] = {};
  ReadExact(stream, info, 4);
  const uint32_t headerSize = TByteCursor(info, 4, kTruncated).U32LE();
  const bool core = headerSize == 12;
  if (!core && (headerSize < 16 || headerSize > 4096)) Invalid();
  // Only the first 124 bytes hold fields used here. A longer header is skipped over so the stream
  // still stands at its end, where the masks or the colour table begin.
  const uint32_t kept = std::min<uint32_t>(headerSize, sizeof info);
  ReadExact(stream, info + 4, kept - 4);
  if (headerSize > kept) stream.Seek(headerSize - kept, soCurrent);
  TByteCursor hdr(info, kept, kTruncated);
  hdr.Skip(4);

  // 64 bits, so that negating the most negative 32-bit height of a top-down file below cannot
  // overflow.
  int64_t width, height;
  uint32_t bits, compression = BI_RGB, colorsUsed = 0;
  uint32_t redMask = 0, greenMask = 0, blueMask = 0, alphaMask = 0;
  if (core) {
    width = hdr.U16LE();
    height = hdr.S16LE();
    hdr.Skip(2);  // planes
    bits = hdr.U16LE();
  } else {
    width = hdr.S32LE();
    height = hdr.S32LE();
    hdr.Skip(2);  // planes
    bits = hdr.U16LE();
    // Headers may be as short as 16 bytes; a field beyond the header's end keeps its initial
    // value, here uncompressed and a full colour table.
    if (headerSize >= 20) compression = hdr.U32LE();
    if (headerSize >= 36) {
      hdr.Seek(32);
      colorsUsed = hdr.U32LE();
    }
    // OS/2 2.x headers reuse compression 3 and 4 for Huffman and 24-bit RLE.
    const bool os2 = headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize < 108;
    if (os2 && compression > BI_RLE4) Invalid();
    if (headerSize >= 52) {
      hdr.Seek(40);
      redMask = hdr.U32LE();
      greenMask = hdr.U32LE();
      blueMask = hdr.U32LE();
    }
    // Continues straight from the blue mask, whose end at byte 52 is where the alpha mask starts.
    if (headerSize >= 56) alphaMask = hdr.U32LE();
    // Shorter headers have the masks after them in the stream. The three-mask form leaves the last
    // four bytes of the buffer 0, which yields an alpha mask of 0, meaning no alpha.
    if ((compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS) && headerSize < 52) {
      uint8_t masks[16] = {};
      ReadExact(stream, masks, compression == BI_ALPHABITFIELDS ? 16 : 12);
      TByteCursor m(masks, sizeof masks, kTruncated);
      redMask = m.U32LE();
      greenMask = m.U32LE();
      blueMask = m.U32LE();
      alphaMask = m.U32LE();
    }
  }
  if (width <= 0 || height == 0) Invalid();
  const bool topDown = height < 0;
  if (topDown) height = -height;

  switch (compression) {
    case BI_RGB:
      if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) Invalid();
      break;
    case BI_RLE8:
      if (bits != 8) Invalid();
      break;
    case BI_RLE4:
      if (bits != 4) Invalid();
      break;
    case BI_BITFIELDS:
    case BI_ALPHABITFIELDS:
      if (bits != 16 && bits != 32) Invalid();
      break;
    default:
      throw EInvalidGraphic(FormatMessage("Bitmap compression %d is not supported", {std::to_string(compression)}));
  }
  // Uncompressed files have fixed layouts, so these replace whatever masks the header carried. For
  // 32 bits the fourth byte is taken as alpha and kept as stored, even if it is 0 throughout.
  if (compression == BI_RGB && bits == 16) redMask = 0x7C00, greenMask = 0x3E0, blueMask = 0x1F, alphaMask = 0;
  if (compression == BI_RGB && bits == 32)
    redMask = 0xFF0000, greenMask = 0xFF00, blueMask = 0xFF, alphaMask = 0xFF000000;

  // Colour table.
  TPalette palette;
  if (bits <= 8) {
    const int64_t tableStart = stream.Position() - base;
    const int entrySize = core ? 3 : 4;
    int64_t count = int64_t(1) << bits;
    // A count of 0 means the full table for the depth, and a count larger than the depth can index
    // is ignored.
    if (colorsUsed > 0 && colorsUsed < count) count = colorsUsed;
    // A pixel offset inside the nominal table means the table is shorter.
    if (offBits > tableStart && offBits < tableStart + count * entrySize) count = (offBits - tableStart) / entrySize;
    std::vector<uint8_t> table(size_t(count * entrySize));
    ReadExact(stream, table.data(), int64_t(table.size()));
    palette.resize(size_t(count));
    for (int64_t i = 0; i < count; ++i) {
      const uint8_t* e = table.data() + i * entrySize;
      palette[size_t(i)] = TPaletteEntry{e[2], e[1], e[0], 0};
    }
  }

  // The pixel data starts at the file's offset when that lies past the tables.
  if (offBits >= stream.Position() - base) {
    if (base + int64_t(offBits) > stream.Size()) Invalid();
    stream.SetPosition(base + offBits);
  }

  // Choose the depth the file's pixels map onto without loss.
  TPixelDepth depth;
  // Stays true while the file's rows can be stored byte for byte; other mask layouts are expanded
  // to depth32 pixel by pixel.
  bool raw = true;
  switch (bits) {
    case 1:
      depth = depth1;
      break;
    case 4:
      depth = depth4;
      break;
    case 8:
      depth = depth8;
      break;
    case 24:
      depth = depth24;
      break;
    case 16:
      if (redMask == 0x7C00 && greenMask == 0x3E0 && blueMask == 0x1F && !alphaMask)
        depth = depth15;
      else if (redMask == 0xF800 && greenMask == 0x7E0 && blueMask == 0x1F && !alphaMask)
        depth = depth16;
      else
        depth = depth32, raw = false;
      break;
    default:
      depth = depth32;
      raw =
          redMask == 0xFF0000 && greenMask == 0xFF00 && blueMask == 0xFF && (alphaMask == 0 || alphaMask == 0xFF000000);
      break;
  }

  // Up to here only locals were set, so a header refused above leaves the previous image intact.
  // The order matters from now on: releasing first spares SetDepth a conversion, SetPalette must
  // follow SetDepth, which may install a default table, and SetSize allocates for the final depth.
  ReleaseImage();
  FTransparent = false;
  FTransparentColor = clDefault;
  ReserveImageMemory(uint64_t(width), uint64_t(height), uint32_t(BitsPerPixel(depth)));
  SetDepth(depth);
  SetPalette(palette);
  SetSize(width, height);
  const int32_t w = FWidth, h = FHeight;
  // File rows run from the bottom up unless the height was negative: in a bottom-up picture of 3
  // rows, file row 0 goes to bitmap row 2.
  auto rowAt = [&](int32_t fileRow) { return FBits.Data() + int64_t(topDown ? fileRow : h - 1 - fileRow) * FStride; };

  // The rest of the stream holds the pixels; they are read row by row.
  if (compression == BI_RLE8 || compression == BI_RLE4) {
    // Run-length data cut short only raise a warning, and the rows decoded so far are kept;
    // uncompressed data that are too short are refused below.
    if (!DecodeRle(stream, int(bits), w, h, rowAt)) Warning(FormatMessage(SDataEndsEarly, {"BMP"}));
    stream.Seek(0, soEnd);
    return;
  }

  const int64_t start = stream.Position();
  const int64_t available = stream.Remaining();
  const int64_t srcStride = RowStride(w, int(bits));
  // The last row may lack its padding. With width 5, 24 bits and 3 rows, the stride is 16 and the
  // last row 15, so 47 bytes are enough.
  const int64_t lastRow = (int64_t(w) * bits + 7) / 8;
  if (available < srcStride * (h - 1) + lastRow) Invalid();
  auto rowBytes = [&](int32_t y) { return y == h - 1 ? lastRow : srcStride; };
  if (raw) {
    // The bitmap's rows have the file's layout: read straight into them.
    for (int32_t y = 0; y < h; ++y) {
      ReadExact(stream, rowAt(y), rowBytes(y));
      // 32-bit masks without an alpha mask leave the fourth byte unused: opaque.
      if (depth == depth32 && !alphaMask)
        for (int32_t x = 0; x < w; ++x) rowAt(y)[4 * x + 3] = 255;
    }
  } else {
    // Each channel is worked out once from its mask and then applied to every pixel.
    const TMaskChannel r(redMask), g(greenMask), b(blueMask), a(alphaMask);
    const int bytes = int(bits) / 8;
    std::vector<uint8_t> row(static_cast<size_t>(srcStride));
    for (int32_t y = 0; y < h; ++y) {
      ReadExact(stream, row.data(), rowBytes(y));
      const uint8_t* s = row.data();
      uint8_t* d = rowAt(y);
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t v = bytes == 2 ? LoadLE16(s + 2 * x) : LoadLE32(s + 4 * x);
        d[4 * x] = b(v);
        d[4 * x + 1] = g(v);
        d[4 * x + 2] = r(v);
        d[4 * x + 3] = alphaMask ? a(v) : 255;
      }
    }
  }
  // Leaves the stream after the last row's padding, or at its end when that padding is absent.
  stream.SetPosition(start + std::min(srcStride * h, available));
}

std::vector<uint8_t> TBitmap::SaveBitmapBytes() const {
  int bits = BitsPerPixel(FDepth);
  if (bits == 0) bits = 32;
  const bool palettised = bits <= 8;
  // Uncompressed 16-bit pixels are read as 5-5-5, so depth16 with its 6-bit green has to state its
  // masks; depth15 needs none.
  const bool fields = FDepth == depth16;
  const uint32_t entries = palettised ? uint32_t(FPalette.size()) : 0;
  // The table or the masks sit between the headers and the pixels: 16 colours make 64 bytes and a
  // pixel offset of 118, the three masks 12 bytes and an offset of 66.
  const uint32_t tableBytes = palettised ? 4 * entries : (fields ? 12 : 0);
  const uint32_t offset = 14 + 40 + tableBytes;
  const int64_t stride = RowStride(FWidth, bits);
  const uint32_t imageSize = uint32_t(stride * FHeight);

  std::vector<uint8_t> out(offset + size_t(imageSize), 0);
  out[0] = 'B';
  out[1] = 'M';
  Put32(out, 2, offset + imageSize);
  Put32(out, 10, offset);
  Put32(out, 14, 40);
  Put32(out, 18, uint32_t(FWidth));
  Put32(out, 22, uint32_t(FHeight));
  Put16(out, 26, 1);
  Put16(out, 28, uint32_t(bits));
  Put32(out, 30, fields ? BI_BITFIELDS : BI_RGB);
  Put32(out, 34, imageSize);
  // Storing the real number of entries lets the loader read a table shorter than the depth allows.
  Put32(out, 46, entries);
  Put32(out, 50, entries);
  size_t at = 54;
  if (palettised) {
    for (const TPaletteEntry& e : FPalette) {
      out[at++] = e.Blue;
      out[at++] = e.Green;
      out[at++] = e.Red;
      out[at++] = 0;
    }
  } else if (fields) {
    Put32(out, at, 0xF800);
    Put32(out, at + 4, 0x7E0);
    Put32(out, at + 8, 0x1F);
  }
  // A positive height in the header means bottom-up rows, so row 0 is written last. The file's
  // stride equals the bitmap's, so each row goes over with its padding.
  for (int32_t y = 0; y < FHeight; ++y)
    std::memcpy(out.data() + offset + size_t(FHeight - 1 - y) * stride, FBits.Data() + int64_t(y) * FStride,
                size_t(stride));
  return out;
}

void TBitmap::SaveBitmapFile(const std::string& path) const {
  // The whole image is built in memory first, so a failure while building it leaves an existing
  // file at the path as it was.
  const std::vector<uint8_t> bytes = SaveBitmapBytes();
  SaveBytesToFile(path, bytes);
}

}  // namespace vorlo
