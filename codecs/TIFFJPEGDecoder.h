// JPEG-compressed TIFF strips (TIFF compression 7), over libjpeg.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/Decoder.h"
#include "core/Graphic.h"
#include "core/ImageProperties.h"

namespace vorlo {

// Decodes one strip per Unpack: `source` (cut to `packedSize`) holds the
// strip's JPEG data, `target` receives `unpackedSize` / RowBytes rows of
// RowBytes bytes each (no more rows than fit in the target), colour rows in
// blue, green, red order, CMYK rows (four components) as cyan, magenta,
// yellow, black inks (Adobe's inverted inks turned the right way). Neither
// position moves. The shared JPEG tables of the TIFF (JPEGTables) are copied
// at construction and read by BeginUnpack.
//
// The strip is expected as wide as Width and as high as the rows the picture
// still needs (Height - CurrentRowIndex, at most RowsPerStrip[0]); the last
// strip may also be coded at the full RowsPerStrip[0], the rows below the
// picture then being left unread.
//
// Errors: libjpeg's fatal errors raise EInvalidGraphic "JPEG error #<code>: <text>";
// the checks of the strip raise EGraphicCompression with their own messages.
// Data that end too early are completed with an end-of-image marker and decoding
// goes on; the notice "JPEG decompression error. Unexpected end of input." goes
// to the warning handler (once per strip), or to the thread's warning handler
// when none was given.
class TTIFFJPEGDecoder : public TDecoder {
 public:
  explicit TTIFFJPEGDecoder(TImageProperties& properties, TWarningHandler onWarning = {});
  ~TTIFFJPEGDecoder() override;
  TTIFFJPEGDecoder(const TTIFFJPEGDecoder&) = delete;
  TTIFFJPEGDecoder& operator=(const TTIFFJPEGDecoder&) = delete;

  // Creates the libjpeg object and reads the JPEG tables, if any.
  void BeginUnpack() override;
  void Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
              int32_t unpackedSize) override;
  // Destroys the libjpeg object.
  void EndUnpack() override;

  // Not used when decoding.
  int Quality() const { return FQuality; }

  // With YCbCrSubSampling empty (a file without the tag), take the sampling
  // as the JPEG data give it instead of expecting 1 x 1. Read by BeginUnpack.
  void SetSamplingFromDataWhenAbsent(bool value) { FSamplingFromDataWhenAbsent = value; }

  // The libjpeg objects (plain C data, defined with the decoder's code).
  struct TState;

 private:
  void Warn(const std::string& message);
  // Passes a pending end-of-input notice on.
  void FlushWarnings();
  [[noreturn]] void RaiseJPEGError(int code);
  [[noreturn]] void RaiseCompression(const char* message);

  TImageProperties& FProperties;
  TWarningHandler FOnWarning;
  std::vector<uint8_t> FTables;
  std::unique_ptr<TState> FState;
  uint16_t FHorizontalSampling = 1;
  uint16_t FVerticalSampling = 1;
  bool FSamplingFromDataWhenAbsent = false;
  bool FSamplingFromData = false;
  uint32_t FBytesPerRow = 0;
  int FQuality = 75;
};

}  // namespace vorlo
