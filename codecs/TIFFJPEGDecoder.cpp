#include "codecs/TIFFJPEGDecoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>

#include "codecs/JPEGGlue.h"
#include "core/Exceptions.h"

extern "C" {
#include <jpeglib.h>
}

namespace vorlo {

namespace {

const char* const SUnexpectedEnd = "JPEG decompression error. Unexpected end of input.";

}  // namespace

struct TTIFFJPEGDecoder::TState {
  jpeg_decompress_struct Info;
  TJpegErrorManager Error;
  TJpegSourceManager Source;
  bool Created;
  int HeaderResult;
  JDIMENSION RowsRead;
};

namespace {

using TState = TTIFFJPEGDecoder::TState;

// Each phase returns 0, or libjpeg's message code when it failed.
int CreatePhase(TState& s) {
  if (setjmp(s.Error.Jump)) return JpegErrorCode(s.Error);
  jpeg_create_decompress(&s.Info);
  s.Created = true;
  LimitJpegScans(s.Info, s.Error);
  s.Info.src = &s.Source.Pub;
  return 0;
}

int ReadHeaderPhase(TState& s, bool requireImage) {
  if (setjmp(s.Error.Jump)) return JpegErrorCode(s.Error);
  jpeg_abort(reinterpret_cast<j_common_ptr>(&s.Info));
  s.HeaderResult = jpeg_read_header(&s.Info, requireImage ? TRUE : FALSE);
  return 0;
}

int StartPhase(TState& s, J_COLOR_SPACE colorSpace) {
  if (setjmp(s.Error.Jump)) return JpegErrorCode(s.Error);
  s.Info.jpeg_color_space = colorSpace;
  // Grey strips come out as grey bytes, inks as inks, other colour strips
  // blue, green, red.
  s.Info.out_color_space = colorSpace == JCS_GRAYSCALE                        ? JCS_GRAYSCALE
                           : colorSpace == JCS_CMYK || colorSpace == JCS_YCCK ? JCS_CMYK
                                                                              : JCS_EXT_BGR;
  s.Info.raw_data_out = FALSE;
  jpeg_start_decompress(&s.Info);
  return 0;
}

// Reads up to `rows` rows through `scratch` (one output row) and copies the
// first `copy` bytes of each into the next `rowBytes` slice of `target`.
int RowsPhase(TState& s, JSAMPROW scratch, uint8_t* target, size_t rowBytes, size_t copy, size_t rows) {
  if (setjmp(s.Error.Jump)) return JpegErrorCode(s.Error);
  while (s.RowsRead < rows) {
    JSAMPROW row[1] = {scratch};
    if (jpeg_read_scanlines(&s.Info, row, 1) == 0) break;
    std::memcpy(target + size_t(s.RowsRead) * rowBytes, scratch, copy);
    ++s.RowsRead;
  }
  return 0;
}

// Finishes the image, or forgets it when rows of it were left unread on
// purpose.
int FinishPhase(TState& s, bool complete) {
  if (setjmp(s.Error.Jump)) return JpegErrorCode(s.Error);
  if (complete)
    jpeg_finish_decompress(&s.Info);
  else
    jpeg_abort(reinterpret_cast<j_common_ptr>(&s.Info));
  return 0;
}

}  // namespace

TTIFFJPEGDecoder::TTIFFJPEGDecoder(TImageProperties& properties, TWarningHandler onWarning)
    : FProperties(properties), FOnWarning(std::move(onWarning)), FTables(properties.JPEGTables) {}

TTIFFJPEGDecoder::~TTIFFJPEGDecoder() {
  if (FState && FState->Created) jpeg_destroy_decompress(&FState->Info);
}

void TTIFFJPEGDecoder::Warn(const std::string& message) {
  if (FOnWarning)
    FOnWarning(message);
  else if (ThreadWarningHandler())
    ThreadWarningHandler()(message);
}

void TTIFFJPEGDecoder::FlushWarnings() {
  if (FState && FState->Source.PrematureEnds > 0) {
    FState->Source.PrematureEnds = 0;
    Warn(SUnexpectedEnd);
  }
}

void TTIFFJPEGDecoder::RaiseJPEGError(int code) {
  FlushWarnings();
  throw EInvalidGraphic(FState ? JpegErrorMessage(FState->Error, code)
                               : FormatMessage("JPEG error #%d", {std::to_string(code)}));
}

void TTIFFJPEGDecoder::RaiseCompression(const char* message) {
  FlushWarnings();
  RaiseCompressionError(message);
}

void TTIFFJPEGDecoder::BeginUnpack() {
  EndUnpack();
  FState = std::make_unique<TState>();
  TState& s = *FState;
  InstallJpegErrorManager(*reinterpret_cast<jpeg_common_struct*>(&s.Info), s.Error);
  InitJpegSourceManager(s.Source, nullptr, 0);
  if (int code = CreatePhase(s)) RaiseJPEGError(code);

  const std::vector<uint8_t>& sampling = FProperties.YCbCrSubSampling;
  FHorizontalSampling = sampling.size() >= 1 ? sampling[0] : 1;
  FVerticalSampling = sampling.size() >= 2 ? sampling[1] : 1;
  FSamplingFromData = sampling.empty() && FSamplingFromDataWhenAbsent;

  if (!FTables.empty()) {
    // The tables alone: an abbreviated stream without an image.
    s.Source.Data = FTables.data();
    s.Source.Size = FTables.size();
    if (int code = ReadHeaderPhase(s, false)) RaiseJPEGError(code);
    FlushWarnings();
    if (s.HeaderResult != JPEG_HEADER_TABLES_ONLY) RaiseCompression("Bogus JPEG tables field.");
  }
}

void TTIFFJPEGDecoder::Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
                              int32_t unpackedSize) {
  if (!FState || !FState->Created) BeginUnpack();
  TState& s = *FState;
  s.Source.Data = source.data();
  s.Source.Size = BoundedCount(packedSize, source.size());
  s.Source.PrematureEnds = 0;
  if (int code = ReadHeaderPhase(s, true)) RaiseJPEGError(code);

  // The strip's expected geometry. The last strip may also be coded at the
  // full height of a strip, the rows below the picture's end not wanted.
  const TImageProperties& p = FProperties;
  const uint32_t rowsLeft = p.Height > p.CurrentRowIndex ? p.Height - p.CurrentRowIndex : 0;
  const uint32_t height = p.RowsPerStrip.empty() ? rowsLeft : std::min(rowsLeft, p.RowsPerStrip[0]);
  const uint32_t fullHeight = p.RowsPerStrip.empty() ? height : std::max(height, p.RowsPerStrip[0]);
  FBytesPerRow = p.RowBytes;
  if (s.Info.image_width != p.Width || s.Info.image_height < height || s.Info.image_height > fullHeight)
    RaiseCompression("Improper JPEG strip/tile size.");
  const int components = p.PlanarMode == 1 ? p.SampleCount : 1;
  if (s.Info.num_components != components) RaiseCompression("Improper JPEG component count.");
  if (s.Info.data_precision != p.SampleBits) RaiseCompression("Improper JPEG data precision.");
  for (int c = 0; c < s.Info.num_components; ++c) {
    const jpeg_component_info& info = s.Info.comp_info[c];
    const bool sampled = p.PlanarMode == 1 && c == 0;
    const int h = sampled ? FHorizontalSampling : 1, v = sampled ? FVerticalSampling : 1;
    if (!FSamplingFromData && (info.h_samp_factor != h || info.v_samp_factor != v))
      RaiseCompression("Improper JPEG sampling factors.");
  }

  // YCbCr data are converted; RGB data are taken as they are stored; grey
  // data of one component stay grey; four inks come out as inks (from YCCK
  // where the stream's Adobe marker says so).
  J_COLOR_SPACE colorSpace = p.Scheme == schemeYCbCr                                ? JCS_YCbCr
                             : p.Scheme == schemeRGB                                ? JCS_RGB
                             : p.Scheme == schemeGray && s.Info.num_components == 1 ? JCS_GRAYSCALE
                                                                                    : JCS_UNKNOWN;
  const bool inks = p.Scheme == schemeCMYK && s.Info.num_components == 4;
  if (inks) colorSpace = s.Info.jpeg_color_space == JCS_YCCK ? JCS_YCCK : JCS_CMYK;
  if (int code = StartPhase(s, colorSpace)) RaiseJPEGError(code);

  if (FBytesPerRow == 0 || unpackedSize % int64_t(FBytesPerRow) != 0)
    RaiseCompression("Fractional JPEG scanline unsupported.");
  const size_t rows = BoundedCount(unpackedSize, target.size()) / FBytesPerRow;
  std::vector<uint8_t> scratch(size_t(s.Info.output_width) * size_t(s.Info.output_components));
  const size_t copy = std::min<size_t>(FBytesPerRow, scratch.size());
  s.RowsRead = 0;
  const int rowsCode = RowsPhase(s, scratch.data(), target.data(), FBytesPerRow, copy, rows);
  // Finishing also runs after a failure; the first error is the one reported.
  // Rows of a strip coded beyond the picture's end are not read.
  const bool beyondPicture = rowsCode == 0 && s.Info.image_height > height && s.RowsRead == height;
  const int finishCode = FinishPhase(s, !beyondPicture);
  if (rowsCode) RaiseJPEGError(rowsCode);
  if (finishCode) RaiseJPEGError(finishCode);
  FlushWarnings();
  // Adobe's inks are stored inverted (255 is no ink).
  if (inks && s.Info.saw_Adobe_marker) {
    const size_t bytes = size_t(s.RowsRead) * FBytesPerRow;
    for (size_t i = 0; i < bytes; ++i) target[i] = uint8_t(255 - target[i]);
  }
}

void TTIFFJPEGDecoder::EndUnpack() {
  if (FState && FState->Created) {
    jpeg_destroy_decompress(&FState->Info);
    FState->Created = false;
  }
}

}  // namespace vorlo
