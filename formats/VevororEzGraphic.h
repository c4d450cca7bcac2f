// The base of every format reader: a decoded bitmap that fills itself from a
// stream. It owns the reader's colour manager and the image-properties record,
// offers the class-level signature tests, the progress notification, the error
// operations with their message texts, the image limits, and small shared
// routines for byte order, horizontal prediction and plane upsampling.
//
// ---- How a reader is written --------------------------------------------------
//
// A reader is one class derived from TVevororEzGraphic, in its own file pair
// formats/<Name>Graphic.h/.cpp (TTargaGraphic in formats/TargaGraphic.*), that
// reads top to bottom like its format's description. formats/TargaGraphic.cpp
// is the example the others follow.
//
// Calls, in this order (each may be used alone):
//   1. ProbeStream(stream)  class-level: does the stream, at its position, hold
//      this format? Answers without raising for short or foreign data and
//      always leaves the stream's position where it found it.
//   2. ReadImageInfo(stream, index)  calls the base first (which resets
//      ImageProperties), reads the header and fills ImageProperties without
//      decoding pixels; answers false for data it does not recognise.
//   The picture loader keeps a file with its extension's reader whenever the
//   reader's header check, ReadsHeaderOf (ProbeStream unless the reader says
//   otherwise), accepts it.
//   3. LoadFromStream(stream)  the load:
//        ReleaseImage(); BasePosition = stream.Position();
//        if (!ReadImageInfo(stream, 0)) raise SInvalidImage with the format name;
//        set up ColorManager from ImageProperties; pick the bitmap's depth;
//        CheckImageLimits(depth)  -- before any pixel memory is taken;
//        SetDepth, SetWidth, SetHeight, SetPalette;
//        ProgressRect = (0, 0, width, 1); ProgressStarting(message);
//        for each row or strip: decode it (through a decompressor where the
//          data is compressed) into a buffer the reader owns for the whole
//          load (no allocation per row), ColorManager.ConvertScanline into
//          Row(y), ProgressRow(rows done, height);
//        ProgressEnding().
//
// What every reader does and does not do:
//   - Fields are read through a TByteCursor (core/ByteCursor.h) over bytes
//     read with the stream's exact ReadBuffer, or through the stream's own
//     word reads (ReadWordLE, ReadLongBE, ...). The reader declares once, when
//     it makes a cursor, which error a truncation raises (the stream's "Stream
//     read error", or its own invalid-image message); it never indexes raw
//     bytes it has not bounded that way, and writes no byte-order helpers of
//     its own.
//   - Plain reads (TStream::Read, which returns what it got) are used where the
//     format allows data to end early; the rows not reached stay as the bitmap
//     was initialised.
//   - Sizes are checked by CheckImageLimits (or CheckImageSize for sizes that
//     are not the image's), never by a test of its own against a constant.
//   - Only the messages of its format's description are raised, through
//     RaiseGraphicError / RaiseGraphicErrorFmt with the format's name as
//     kFormatName; the colour manager's and decompressors' errors pass through.
//   - Progress only through ProgressStarting / ProgressRow / ProgressEnding,
//     which cost nothing when nobody listens.
//
// Where a reader's pieces go:
//   - its class descriptor: VORLO_READER_CLASS() in the class,
//     VORLO_DEFINE_GRAPHIC_CLASS(TNameGraphic, TVevororEzGraphic) in the .cpp,
//     or VORLO_DEFINE_SIGNED_GRAPHIC_CLASS when its files start with a
//     signature that ProbeStream tests (the picture loader then recognises
//     them under any extension);
//   - its extensions: the one table of formats/FormatTable.cpp, whose rows
//     name the class through its accessor there;
//   - its tests: tests/formats/<Name>GraphicTest.cpp (loading and rows through
//     tests/formats/ReaderTestSupport.h), fixtures built in code
//     (or small files of our own in tests/data/<name>/), and rows in the reader
//     conformance test (tests/formats/ReaderConformanceTest.cpp);
//   - its fuzzing: a family row in fuzz/formats/ReaderTargets.cpp makes the
//     fuzz_load_<ext> target, which picks the reader by extension from the
//     same table (and a line in fuzz/CMakeLists.txt builds it); findings stay
//     as regression files in fuzz/regressions/fuzz_load_<ext>/.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "color/ColorManager.h"
#include "core/Bitmap.h"
#include "core/ImageProperties.h"
#include "core/Limits.h"
#include "core/Types.h"

namespace vorlo {

class TStream;

// Messages the readers raise; %s is the format's name as each reader gives it.
inline constexpr const char* SInvalidImage = "Cannot load image. Invalid or unexpected %s image format.";
inline constexpr const char* SInvalidColorFormat = "Invalid color format in %s file.";
inline constexpr const char* SStreamReadError = "Stream read error in %s file.";
inline constexpr const char* SUnsupportedFeature = "Cannot load image. %s not supported for %s files.";
// The first argument of SUnsupportedFeature for an unsupported compression.
inline constexpr const char* SCompressionScheme = "The compression scheme is";
inline constexpr const char* SImageCRCError = "Cannot load image. CRC error found in %s file.";
inline constexpr const char* SCompressionError = "Cannot load image. Compression error found in %s file.";
inline constexpr const char* SExtraCompressedData = "Cannot load image. Extra compressed data found in %s file.";
inline constexpr const char* SInvalidPalette = "Cannot load image. Palette in %s file is invalid.";
inline constexpr const char* SUnknownCriticalChunk = "Cannot load PNG image. Unexpected but critical chunk detected.";

// Progress messages.
inline constexpr const char* SPreparing = "Preparing...";
inline constexpr const char* SLoadingData = "Loading data...";
inline constexpr const char* SUpsampling = "Upsampling...";
inline constexpr const char* STransfering = "Transfering...";

// Opens `fileName` for reading (writes by others denied), runs `probeStream` on
// it and closes it again.
bool ProbeFileWith(const std::string& fileName, bool (*probeStream)(TStream&));

// Declares a reader class: its graphic class descriptor, plus the class-level
// signature tests bound to the class's own static ProbeStream (a reader that
// declares none inherits the base's, which answers false):
//   static bool ProbeFile(const std::string&)  - the class-level file test;
//   bool ClassProbeStream(TStream&) const       - the same class's test,
//                                                 reached through an instance.
// Define the descriptor with VORLO_DEFINE_GRAPHIC_CLASS(Reader, Parent), or
// VORLO_DEFINE_SIGNED_GRAPHIC_CLASS(Reader, Parent) for a signed format.
#define VORLO_READER_CLASS()                                                                                    \
  VORLO_GRAPHIC_CLASS()                                                                                         \
 public:                                                                                                        \
  static bool ProbeFile(const std::string& fileName) { return ::vorlo::ProbeFileWith(fileName, &ProbeStream); } \
  bool ClassProbeStream(::vorlo::TStream& stream) const override { return ProbeStream(stream); }

class TVevororEzGraphic : public TBitmap {
  VORLO_GRAPHIC_CLASS()

 public:
  TVevororEzGraphic() = default;

  // Class-level: does the stream, at its position, hold an image of this
  // format? The base answers false. Readers restore the position.
  static bool ProbeStream(TStream& stream);
  // Class-level: ProbeStream of this class on the named file.
  static bool ProbeFile(const std::string& fileName) { return ProbeFileWith(fileName, &ProbeStream); }
  // ProbeStream of the object's own class.
  virtual bool ClassProbeStream(TStream& stream) const { return ProbeStream(stream); }

  // Fills ImageProperties for the image with that index without decoding
  // pixels. The base resets the record (Gamma 1.0, all else zero or empty) and
  // answers false; readers call it first and answer true when they recognise
  // the image.
  virtual bool ReadImageInfo(TStream& stream, uint32_t imageIndex);

  // The header check the picture loader asks of the extension's class: the
  // class's ProbeStream (also for classes registered without a signature,
  // whose ProbeStream tests their header fields). Readers of formats whose
  // files may lack what ProbeStream looks for answer with ReadsImageInfo.
  bool ReadsHeaderOf(TStream& stream) override { return ClassProbeStream(stream); }

  // Copies the source's ImageProperties first when it is a reader, then the
  // bitmap. The colour manager is not copied.
  void Assign(const TBitmap& source) override;

  // ReadImageInfo at the stream's position as a yes or no (its errors are a
  // no); the position is restored.
  bool ReadsImageInfo(TStream& stream);

  // What the last ReadImageInfo learnt.
  TImageProperties ImageProperties;

  // Raise EInvalidGraphic with the message, or with the format and arguments
  // substituted.
  [[noreturn]] static void RaiseGraphicError(const std::string& message);
  [[noreturn]] static void RaiseGraphicErrorFmt(std::string_view format, std::initializer_list<std::string_view> args);

  // Raises SInvalidImage with the format's name when nothing of the stream is
  // left at its position: a file that ends where its pixel data begin holds no
  // picture (a file that ends partway keeps the rows it reaches).
  static void RequirePixelData(const TStream& stream, std::string_view formatName);

 protected:
  // Checks the size ReadImageInfo found, for a bitmap of `depth`, against the
  // image limits before any pixel memory is taken: raises "Can't allocate the
  // DIB handle" for absurd sizes, and for pictures the converter's 32-bit
  // surface could not hold (a 1-bit page of 65535 x 131072 fits a bitmap but
  // would be decoded for seconds only to be refused there). In a batch run it
  // also reserves the image's memory from the run's budget (see
  // ReserveImageMemory).
  void CheckImageLimits(TPixelDepth depth) const {
    CheckImageSize(ImageProperties.Width, ImageProperties.Height, 32);
    ReserveImageMemory(ImageProperties.Width, ImageProperties.Height, uint32_t(BitsPerPixel(depth)));
  }

  // Progress notifications over ProgressRect. They cost nothing when nobody
  // listens (nothing in the converter does).
  void ProgressStarting(std::string_view message) {
    if (OnProgress) Progress(psStarting, 0, false, ProgressRect, std::string(message));
  }
  // Reports rowsDone * 100 / total percent (integer; rounded to the nearest
  // when asked), redraw requested, then moves ProgressRect down by one row.
  void ProgressRow(uint64_t rowsDone, uint64_t total, bool rounded = false);
  void ProgressEnding() {
    if (OnProgress) Progress(psEnding, 0, false, ProgressRect, std::string());
  }

  // Warns, once per load, that the image data end before the picture is
  // complete (SDataEndsEarly with the format's name): for readers that go on
  // past the end of a file cut short.
  void DataEndsEarly(std::string_view formatName);

  TColorManager ColorManager;
  // The stream position at which the image starts; offsets inside the file are
  // added to it.
  int64_t BasePosition = 0;
  // The stream being read, for readers whose own routines read from it (borrowed).
  TStream* Stream = nullptr;
  // The rectangle reported with progress notifications.
  TRect ProgressRect;

 private:
  // DataEndsEarly has warned since the last ReadImageInfo.
  bool FDataEndWarned = false;
};

// Reverse the byte order of each of `count` 16-bit or 32-bit values in place
// (no alignment needed); a count of 0 changes nothing.
void SwapWords(void* values, size_t count);
void SwapLongs(void* values, size_t count);
// The value with its four bytes reversed.
constexpr uint32_t SwapLong(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

// Undo horizontal differencing with 1, 3 or 4 byte samples per pixel: over
// `n` pixels after the first, every byte becomes itself plus the byte one
// pixel before it (modulo 256), left to right. Pixels the row does not hold
// are not touched.
void UndoPredictor1(std::span<uint8_t> row, uint32_t n);
void UndoPredictor3(std::span<uint8_t> row, uint32_t n);
void UndoPredictor4(std::span<uint8_t> row, uint32_t n);

// Doubles a byte plane of `height` rows of `width` bytes, `stride` bytes apart,
// in both directions in place: afterwards it holds 2 * height rows of
// 2 * width bytes at the same stride, new samples interpolated. Does nothing
// unless width and height are at least 1, stride >= 2 * width and the plane
// holds all 2 * height rows.
void Upsample2x(uint32_t width, uint32_t height, uint32_t stride, std::span<uint8_t> plane);

}  // namespace vorlo
