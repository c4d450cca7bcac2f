#include "formats/JPEGImage.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "codecs/JPEGGlue.h"
#include "core/Bitmap.h"
#include "core/ByteCursor.h"
#include "core/Canvas.h"
#include "core/Exceptions.h"
#include "core/Stream.h"

extern "C" {
#include <jpeglib.h>
}

namespace vorlo {

VORLO_DEFINE_SIGNED_GRAPHIC_CLASS(TJPEGImage, TGraphic)

namespace {

// The decoding phases below hold only plain C data: libjpeg's errors jump
// back to them (codecs/JPEGGlue.h).
struct TDecodeState {
  jpeg_decompress_struct Info;
  TJpegErrorManager Error;
  TJpegStreamSource Source;
  bool Created = false;
};

// What libjpeg reads from the file at a time.
constexpr size_t kSourceChunk = 64 * 1024;

// Phase 1: header, read from `stream` at `start`; with `keepApp1`, libjpeg
// keeps the APP1 segments (where the EXIF block is) for the caller. Returns 0
// or libjpeg's message code.
int ReadHeaderPhase(TDecodeState& s, TStream& stream, int64_t start, JOCTET* buffer, bool keepApp1 = false) {
  InstallJpegErrorManager(*reinterpret_cast<jpeg_common_struct*>(&s.Info), s.Error);
  InitJpegStreamSource(s.Source, stream, start, buffer, kSourceChunk);
  if (setjmp(s.Error.Jump)) return JpegErrorCode(s.Error);
  jpeg_create_decompress(&s.Info);
  s.Created = true;
  LimitJpegScans(s.Info, s.Error);
  s.Info.src = &s.Source.Pub;
  if (keepApp1) jpeg_save_markers(&s.Info, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&s.Info, TRUE);
  return 0;
}

// The Orientation tag (0x0112, one SHORT) of the first image directory of an
// EXIF block (a TIFF header in either byte order, then its directories): 1 to
// 8, or 1 when the tag is missing, out of range or the block is damaged.
int ExifOrientation(std::span<const uint8_t> tiff) {
  try {
    TByteCursor c(tiff);
    const uint16_t order = c.U16BE();
    if (order != 0x4949 && order != 0x4D4D) return 1;  // "II" or "MM"
    const bool big = order == 0x4D4D;
    if (c.U16(big) != 42) return 1;
    c.Seek(c.U32(big));
    const unsigned count = c.U16(big);
    for (unsigned i = 0; i < count; ++i) {
      const uint16_t tag = c.U16(big), type = c.U16(big);
      const uint32_t values = c.U32(big);
      TByteCursor value = c.Sub(4);
      if (tag != 0x0112) continue;
      if (type != 3 || values != 1) return 1;
      const uint16_t v = value.U16(big);
      return v >= 1 && v <= 8 ? v : 1;
    }
  } catch (const EReadError&) {
    // A damaged block: the picture is shown as stored.
  }
  return 1;
}

// The orientation in the first EXIF block among the APP1 segments libjpeg kept.
int SavedExifOrientation(const jpeg_decompress_struct& info) {
  static const uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
  for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, kExif, 6) == 0)
      return ExifOrientation(std::span<const uint8_t>(m->data + 6, m->data_length - 6));
  return 1;
}

// Phase 2: decoding settings and start. A colour space already chosen by the
// caller (three-component files decoded straight into 32-bit pixels) is kept.
// `denominator` as TJPEGImage::FastDenominator: 0 decodes exactly, else at
// 1/denominator of the size with the integer inverse DCT (at a reduced size
// libjpeg's reduced inverse DCTs, which are integer ones, do the scaling).
int StartPhase(TDecodeState& s, bool quantize, int denominator) {
  if (setjmp(s.Error.Jump)) return JpegErrorCode(s.Error);
  j_decompress_ptr c = &s.Info;
  c->scale_num = 1;
  c->scale_denom = unsigned(std::max(denominator, 1));
  c->dct_method = denominator > 0 ? JDCT_ISLOW : JDCT_FLOAT;
  c->do_fancy_upsampling = TRUE;
  c->do_block_smoothing = TRUE;
  if (c->jpeg_color_space == JCS_CMYK || c->jpeg_color_space == JCS_YCCK) {
    c->out_color_space = JCS_CMYK;
  } else if (c->out_color_space == JCS_RGB && !quantize) {
#ifdef JCS_EXTENSIONS
    c->out_color_space = JCS_EXT_BGR;
#endif
  }
  if (quantize) {
    c->quantize_colors = TRUE;
    c->desired_number_of_colors = 236;
  }
  // libjpeg's whole-image buffers (progressive and multi-scan coefficients, the
  // two-pass quantizer's image) get no more than a decoded bitmap may take;
  // beyond that libjpeg stops with an error instead of allocating gigabytes
  // for a small file.
  c->mem->max_memory_to_use = long(kMaxPixelBytes);
  jpeg_start_decompress(c);
  return 0;
}

// Where decoded rows go: straight into the target's rows when they need no
// conversion and no turn, else through a scratch row. CMYK and red-first rows
// are converted (into the target row, or into a second scratch row when the
// picture is turned); a turned row's pixels are then put where the upright
// picture has them.
struct TRowTarget {
  JSAMPROW* Rows;      // the target's rows, top first, as the upright picture has them
  JSAMPROW Scratch;    // nullptr: rows are decoded in place
  JSAMPROW Converted;  // a converted row that is then turned
  bool Convert;        // CMYK or red-first rows
  bool Cmyk;
  bool Inverted;     // Adobe CMYK: the stored values are 255 - ink
  JDIMENSION Width;  // stored width and height
  JDIMENSION Height;
  int PixelBytes;   // of the target
  int Orientation;  // 1 to 8, as the EXIF tag counts
};

void ConvertRow(const TRowTarget& t, const uint8_t* src, uint8_t* d) {
  for (JDIMENSION x = 0; x < t.Width; ++x) {
    if (t.Cmyk) {
      unsigned c = src[4 * x], m = src[4 * x + 1], ye = src[4 * x + 2], k = src[4 * x + 3];
      if (!t.Inverted) c = 255 - c, m = 255 - m, ye = 255 - ye, k = 255 - k;
      d[3 * x] = uint8_t((ye * k + 127) / 255);
      d[3 * x + 1] = uint8_t((m * k + 127) / 255);
      d[3 * x + 2] = uint8_t((c * k + 127) / 255);
    } else {
      d[3 * x] = src[3 * x + 2];
      d[3 * x + 1] = src[3 * x + 1];
      d[3 * x + 2] = src[3 * x];
    }
  }
}

// Puts the pixels of stored row `sy` where the upright picture has them. The
// stored pixel (sx, sy) of a w x h picture goes to
//   2 (mirrored)               (w-1-sx, sy)
//   3 (turned 180 degrees)     (w-1-sx, h-1-sy)
//   4 (flipped)                (sx, h-1-sy)
//   5 (transposed)             (sy, sx)
//   6 (turned 90 clockwise)    (h-1-sy, sx)
//   7 (transversed)            (h-1-sy, w-1-sx)
//   8 (turned 90 anticlockwise) (sy, w-1-sx)
template <int P>
void PlacePixels(const TRowTarget& t, const uint8_t* src, JDIMENSION sy) {
  const JDIMENSION w = t.Width, h = t.Height;
  switch (t.Orientation) {
    case 2:
    case 3: {
      uint8_t* d = t.Rows[t.Orientation == 2 ? sy : h - 1 - sy];
      for (JDIMENSION sx = 0; sx < w; ++sx) std::memcpy(d + size_t(w - 1 - sx) * P, src + size_t(sx) * P, P);
      break;
    }
    case 4:
      std::memcpy(t.Rows[h - 1 - sy], src, size_t(w) * P);
      break;
    case 5:
    case 6: {
      const size_t ux = (t.Orientation == 5 ? sy : h - 1 - sy) * size_t(P);
      for (JDIMENSION sx = 0; sx < w; ++sx) std::memcpy(t.Rows[sx] + ux, src + size_t(sx) * P, P);
      break;
    }
    default: {  // 7, 8
      const size_t ux = (t.Orientation == 8 ? sy : h - 1 - sy) * size_t(P);
      for (JDIMENSION sx = 0; sx < w; ++sx) std::memcpy(t.Rows[w - 1 - sx] + ux, src + size_t(sx) * P, P);
      break;
    }
  }
}

void PlaceRow(const TRowTarget& t, const uint8_t* src, JDIMENSION sy) {
  switch (t.PixelBytes) {
    case 1:
      PlacePixels<1>(t, src, sy);
      break;
    case 3:
      PlacePixels<3>(t, src, sy);
      break;
    default:
      PlacePixels<4>(t, src, sy);
      break;
  }
}

// Phase 3: rows, one at a time; a turned picture costs one more pass over
// each row.
int ReadRowsPhase(TDecodeState& s, const TRowTarget& t) {
  if (setjmp(s.Error.Jump)) return JpegErrorCode(s.Error);
  const bool turned = t.Orientation != 1;
  while (s.Info.output_scanline < s.Info.output_height) {
    const JDIMENSION y = s.Info.output_scanline;
    JSAMPROW row = t.Scratch ? t.Scratch : t.Rows[y];
    if (jpeg_read_scanlines(&s.Info, &row, 1) == 0) break;
    if (!t.Scratch) continue;
    const uint8_t* upright = t.Scratch;
    if (t.Convert) {
      uint8_t* converted = turned ? t.Converted : t.Rows[y];
      ConvertRow(t, t.Scratch, converted);
      upright = converted;
    }
    if (turned) PlaceRow(t, upright, y);
  }
  jpeg_finish_decompress(&s.Info);
  return 0;
}

class TDecodeGuard {
 public:
  explicit TDecodeGuard(TDecodeState& s) : FState(s) {}
  ~TDecodeGuard() {
    if (FState.Created) jpeg_destroy_decompress(&FState.Info);
  }

 private:
  TDecodeState& FState;
};

// Raises what a phase met: a failure of the stream first (libjpeg only saw
// its data end), else libjpeg's error.
void Check(const TDecodeState& s, int code) {
  RaiseJpegStreamFailure(s.Source);
  if (code) throw EJPEG(JpegErrorMessage(s.Error, code));
}

std::unique_ptr<JOCTET[]> SourceBuffer() { return std::make_unique_for_overwrite<JOCTET[]>(kSourceChunk); }

}  // namespace

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

void TJPEGImage::SetAutoOrient(bool value) {
  if (value == FAutoOrient) return;
  FAutoOrient = value;
  FBitmap.reset();
}

void TJPEGImage::SetFastDenominator(int denominator) {
  const int d = denominator >= 8 ? 8 : denominator >= 4 ? 4 : denominator >= 2 ? 2 : denominator >= 1 ? 1 : 0;
  if (d == FDenominator) return;
  FDenominator = d;
  FBitmap.reset();
}

int TJPEGImage::LargestDenominatorKeeping(TPoint size, TPoint least) {
  for (int d = 8; d > 1; d /= 2)
    if (ScaledSide(size.X, d) >= least.X && ScaledSide(size.Y, d) >= least.Y) return d;
  return 1;
}

bool TJPEGImage::ProbeStream(TStream& stream) {
  uint8_t bytes[3];
  return stream.Peek(bytes, 3) == 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

void TJPEGImage::LoadFromStream(TStream& stream) {
  // The pixels are decoded later, from the file itself: the image keeps its own
  // handle on it. Bytes that already sit in memory elsewhere are copied.
  std::unique_ptr<TStream> source = stream.Duplicate();
  int64_t start = stream.Position();
  if (!source) {
    source = std::make_unique<TMemoryStream>(stream.ReadAll());
    start = 0;
  }
  stream.Seek(0, soEnd);
  const std::unique_ptr<JOCTET[]> buffer = SourceBuffer();
  TDecodeState s{};
  TDecodeGuard guard(s);
  Check(s, ReadHeaderPhase(s, *source, start, buffer.get(), true));
  // A file that ends within its headers or right after them holds no picture.
  if (s.Source.PrematureEnds > 0 || (s.Source.Pub.bytes_in_buffer == 0 && source->Remaining() == 0))
    throw EInvalidGraphic("Cannot load image. The JPEG image holds no data.");
  FSource = std::move(source);
  FStart = start;
  FOrientation = SavedExifOrientation(s.Info);
  FWidth = int32_t(s.Info.image_width);
  FHeight = int32_t(s.Info.image_height);
  FGrayscale = s.Info.out_color_space == JCS_GRAYSCALE;
  FProgressive = s.Info.progressive_mode;
  FBitmap.reset();
}

const TBitmap& TJPEGImage::Bitmap() {
  if (!FBitmap) ReportAllocationFailure([&] { Decode(); });
  return *FBitmap;
}

void TJPEGImage::Decode() {
  if (!FSource) throw EInvalidGraphic("Cannot load image. The JPEG image holds no data.");
  auto bitmap = std::make_unique<TBitmap>();
  const std::unique_ptr<JOCTET[]> buffer = SourceBuffer();
  TDecodeState s{};
  TDecodeGuard guard(s);
  Check(s, ReadHeaderPhase(s, *FSource, FStart, buffer.get()));
  const bool gray = s.Info.out_color_space == JCS_GRAYSCALE;
  const bool quantize = gray || ScreenBitsPerPixel() <= 8;
  // The bitmap's size is known from the header: refuse one above the bitmap
  // limit before libjpeg sets up anything for it.
  ReserveImageMemory(ScaledSide(int32_t(s.Info.image_width), FDenominator),
                     ScaledSide(int32_t(s.Info.image_height), FDenominator), quantize ? 8 : 24);
  Check(s, StartPhase(s, quantize, FDenominator));

  const int32_t w = int32_t(s.Info.output_width), h = int32_t(s.Info.output_height);
  const int components = s.Info.out_color_components;
  const bool cmyk = s.Info.out_color_space == JCS_CMYK;
  if (quantize ? s.Info.output_components != 1 : components != (cmyk ? 4 : 3))
    throw EInvalidGraphic(FormatMessage("Cannot load image. JPEG images with %d colour components are not supported.",
                                        {std::to_string(s.Info.num_components)}));
  if (quantize) {
    bitmap->SetDepth(depth8);
    TPalette palette(size_t(s.Info.actual_number_of_colors));
    for (int i = 0; i < s.Info.actual_number_of_colors; ++i) {
      if (components == 1) {
        const uint8_t v = s.Info.colormap[0][i];
        palette[size_t(i)] = TPaletteEntry{v, v, v, 0};
      } else {
        palette[size_t(i)] = TPaletteEntry{s.Info.colormap[0][i], s.Info.colormap[1][i], s.Info.colormap[2][i], 0};
      }
    }
    bitmap->SetPalette(std::move(palette));
  } else {
    bitmap->SetDepth(depth24);
  }
  const int orientation = AppliedOrientation();
  const bool swapped = orientation >= 5;
  bitmap->SetSize(swapped ? h : w, swapped ? w : h);

  // Rows go straight into the bitmap, except CMYK and red-first rows, which
  // pass through scratch rows, as do the rows of a turned picture.
  std::vector<JSAMPROW> rows(static_cast<size_t>(bitmap->Height()));
  for (int32_t y = 0; y < bitmap->Height(); ++y) rows[size_t(y)] = bitmap->Row(y);
  const bool bgr = !quantize && !cmyk && s.Info.out_color_space != JCS_RGB;
  const bool convert = cmyk || (!quantize && !bgr);
  const int pixelBytes = quantize ? 1 : 3;
  std::vector<uint8_t> scratch, converted;
  if (convert || orientation != 1) scratch.resize(size_t(w) * size_t(components));
  if (convert && orientation != 1) converted.resize(size_t(w) * size_t(pixelBytes));
  const TRowTarget target{rows.data(),
                          scratch.empty() ? nullptr : scratch.data(),
                          converted.data(),
                          convert,
                          cmyk,
                          s.Info.saw_Adobe_marker != 0,
                          JDIMENSION(w),
                          JDIMENSION(h),
                          pixelBytes,
                          orientation};
  Check(s, ReadRowsPhase(s, target));
  FBitmap = std::move(bitmap);
  ReportDecodeWarning(s.Error);
}

void TJPEGImage::ReportDecodeWarning(const TJpegErrorManager& error) {
  // libjpeg went on past damaged or missing data: the picture is partly grey.
  const std::string warning = JpegFirstWarning(error);
  if (!warning.empty()) Warning(warning);
}

bool TJPEGImage::DecodeInto(TCanvas& canvas) {
  if (!FSource) return false;
  const std::unique_ptr<JOCTET[]> buffer = SourceBuffer();
  TDecodeState s{};
  TDecodeGuard guard(s);
  Check(s, ReadHeaderPhase(s, *FSource, FStart, buffer.get()));
  const J_COLOR_SPACE space = s.Info.jpeg_color_space;
  if (s.Info.num_components != 3 || (space != JCS_YCbCr && space != JCS_RGB)) return false;
  // Three-component files decode to blue, green, red and a fourth byte of 255:
  // the canvas's own pixel layout.
  s.Info.out_color_space = JCS_EXT_BGRX;
  Check(s, StartPhase(s, false, FDenominator));
  const int orientation = AppliedOrientation();
  const bool swapped = orientation >= 5;
  const int32_t w = int32_t(s.Info.output_width), h = int32_t(s.Info.output_height);
  if ((swapped ? h : w) != canvas.Width() || (swapped ? w : h) != canvas.Height() || s.Info.output_components != 4)
    throw EInvalidGraphic("Cannot load image. The JPEG image's size changed while decoding.");
  std::vector<JSAMPROW> rows(static_cast<size_t>(canvas.Height()));
  for (int32_t y = 0; y < canvas.Height(); ++y) rows[size_t(y)] = reinterpret_cast<JSAMPROW>(canvas.Row(y));
  // A turned picture's rows pass through one scratch row.
  std::vector<uint8_t> scratch(orientation != 1 ? size_t(w) * 4 : 0);
  const TRowTarget target{rows.data(),
                          scratch.empty() ? nullptr : scratch.data(),
                          nullptr,
                          false,
                          false,
                          false,
                          JDIMENSION(w),
                          JDIMENSION(h),
                          4,
                          orientation};
  Check(s, ReadRowsPhase(s, target));
  canvas.Changed();
  ReportDecodeWarning(s.Error);
  return true;
}

void TJPEGImage::Draw(TCanvas& canvas, const TRect& rect) {
#ifdef JCS_EXTENSIONS
  // Drawn unscaled onto a whole canvas of the image's size (the surface import),
  // a colour image is decoded straight into the canvas: no intermediate bitmap.
  const TRect whole{0, 0, canvas.Width(), canvas.Height()};
  if (!FBitmap && !FGrayscale && ScreenBitsPerPixel() > 8 && rect == whole && canvas.ClipRect() == whole &&
      rect.Width() == Width() && rect.Height() == Height() && DecodeInto(canvas))
    return;
#endif
  canvas.StretchDrawBitmap(rect, Bitmap(), nullptr);
}

}  // namespace vorlo
