#include "codecs/JPEGImage.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "codecs/Bitmap.h"
#include "codecs/Canvas.h"
#include "codecs/Exceptions.h"
#include "codecs/JPEGGlue.h"
#include "codecs/Stream.h"

extern "C" {
#include <jpeglib.h>
}

namespace vorlo {

VORLO_DEFINE_GRAPHIC_CLASS(TJPEGImage, TGraphic)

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

// Phase 1: header, read from `stream` at `start`. Returns 0 or libjpeg's
// message code.
int ReadHeaderPhase(TDecodeState& s, TStream& stream, int64_t start, JOCTET* buffer) {
  InstallJpegErrorManager(*reinterpret_cast<jpeg_common_struct*>(&s.Info), s.Error);
  InitJpegStreamSource(s.Source, stream, start, buffer, kSourceChunk);
  if (setjmp(s.Error.Jump)) return JpegErrorCode(s.Error);
  jpeg_create_decompress(&s.Info);
  s.Created = true;
  s.Info.src = &s.Source.Pub;
  jpeg_read_header(&s.Info, TRUE);
  return 0;
}

// Phase 2: decoding settings and start. A colour space already chosen by the
// caller (three-component files decoded straight into 32-bit pixels) is kept.
int StartPhase(TDecodeState& s, bool quantize) {
  if (setjmp(s.Error.Jump)) return JpegErrorCode(s.Error);
  j_decompress_ptr c = &s.Info;
  c->scale_num = 1;
  c->scale_denom = 1;
  c->dct_method = JDCT_FLOAT;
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

// Where decoded rows go: straight into the bitmap's rows, or, for CMYK and
// red-first rows, through one scratch row that is converted into them.
struct TRowTarget {
  JSAMPROW* Rows;
  JSAMPROW Scratch;  // nullptr: rows are decoded in place
  bool Cmyk;
  bool Inverted;  // Adobe CMYK: the stored values are 255 - ink
  JDIMENSION Width;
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

// Phase 3: rows, one at a time.
int ReadRowsPhase(TDecodeState& s, const TRowTarget& t) {
  if (setjmp(s.Error.Jump)) return JpegErrorCode(s.Error);
  while (s.Info.output_scanline < s.Info.output_height) {
    const JDIMENSION y = s.Info.output_scanline;
    JSAMPROW row = t.Scratch ? t.Scratch : t.Rows[y];
    if (jpeg_read_scanlines(&s.Info, &row, 1) == 0) break;
    if (t.Scratch) ConvertRow(t, t.Scratch, t.Rows[y]);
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
  if (code) throw EJPEG(FormatMessage("JPEG error #%d", {std::to_string(code)}));
}

std::unique_ptr<JOCTET[]> SourceBuffer() { return std::make_unique_for_overwrite<JOCTET[]>(kSourceChunk); }

}  // namespace

TJPEGImage::TJPEGImage() = default;
TJPEGImage::~TJPEGImage() = default;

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
  Check(s, ReadHeaderPhase(s, *source, start, buffer.get()));
  FSource = std::move(source);
  FStart = start;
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
  CheckImageSize(s.Info.image_width, s.Info.image_height, quantize ? 8 : 24);
  Check(s, StartPhase(s, quantize));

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
  bitmap->SetSize(w, h);

  // Rows go straight into the bitmap, except CMYK and red-first rows, which
  // pass through one scratch row.
  std::vector<JSAMPROW> rows(static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y) rows[size_t(y)] = bitmap->Row(y);
  const bool bgr = !quantize && !cmyk && s.Info.out_color_space != JCS_RGB;
  std::vector<uint8_t> scratch;
  if (cmyk || (!quantize && !bgr)) scratch.resize(size_t(w) * size_t(components));
  const TRowTarget target{rows.data(), scratch.empty() ? nullptr : scratch.data(), cmyk, s.Info.saw_Adobe_marker != 0,
                          JDIMENSION(w)};
  Check(s, ReadRowsPhase(s, target));
  FBitmap = std::move(bitmap);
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
  Check(s, StartPhase(s, false));
  if (int32_t(s.Info.output_width) != canvas.Width() || int32_t(s.Info.output_height) != canvas.Height() ||
      s.Info.output_components != 4)
    throw EInvalidGraphic("Cannot load image. The JPEG image's size changed while decoding.");
  std::vector<JSAMPROW> rows(static_cast<size_t>(canvas.Height()));
  for (int32_t y = 0; y < canvas.Height(); ++y) rows[size_t(y)] = reinterpret_cast<JSAMPROW>(canvas.Row(y));
  const TRowTarget target{rows.data(), nullptr, false, false, JDIMENSION(canvas.Width())};
  Check(s, ReadRowsPhase(s, target));
  canvas.Changed();
  return true;
}

void TJPEGImage::Draw(TCanvas& canvas, const TRect& rect) {
#ifdef JCS_EXTENSIONS
  // Drawn unscaled onto a whole canvas of the image's size (the surface import),
  // a colour image is decoded straight into the canvas: no intermediate bitmap.
  const TRect whole{0, 0, canvas.Width(), canvas.Height()};
  if (!FBitmap && !FGrayscale && ScreenBitsPerPixel() > 8 && rect == whole && canvas.ClipRect() == whole &&
      rect.Width() == FWidth && rect.Height() == FHeight && DecodeInto(canvas))
    return;
#endif
  canvas.StretchDrawBitmap(rect, Bitmap(), nullptr);
}

}  // namespace vorlo
