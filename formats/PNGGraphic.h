// PNG images: the chunk stream with a CRC check of every chunk read, the zlib
// image data, the five row filters and Adam7 interlacing, for every colour type
// and bit depth. Decoded rows reach the bitmap through the colour manager, with
// gamma correction when the file has a gAMA chunk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "codecs/LZ77Decoder.h"
#include "core/ByteCursor.h"
#include "core/PixelBuffer.h"
#include "formats/VevororEzGraphic.h"

namespace vorlo {

class TPNGGraphic : public TVevororEzGraphic {
  VORLO_READER_CLASS()

 public:
  TPNGGraphic();
  ~TPNGGraphic() override;

  // True when more than 8 bytes remain and the next 8 are the PNG signature;
  // the position is restored.
  static bool ProbeStream(TStream& stream);

  // Reads the signature, IHDR and, looking ahead, the first gAMA chunk before
  // IEND. Answers false for a stream that is no PNG or has an empty size.
  bool ReadImageInfo(TStream& stream, uint32_t imageIndex) override;

  // Decodes the PNG image that starts at the stream's position. An image that
  // carries transparency (RGB or grey with alpha, or a tRNS chunk: key grey,
  // key colour or palette alpha) comes out as depth32 with straight alpha;
  // every other one in the layout its colour type and depth give.
  void LoadFromStream(TStream& stream) override;

 private:
  enum class TFetch { Complete, DataEnded };

  void ReadChunkHeader();
  void ReadChunkData();
  // Room for `length` bytes of chunk data in ChunkData.
  uint8_t* ChunkBuffer(size_t length);
  // Takes the data of the IDAT chunk whose header was read (or what the file
  // holds of it, its CRC untested, when the file ends inside it) into
  // ChunkData as the pending image data, then the next chunk's header (none
  // when the file ends there: the image data are then cut).
  void TakeImageDataChunk();
  // The data of the last chunk read, as a cursor over its ChunkLength bytes.
  TByteCursor ChunkCursor() const;
  void SkipChunk();
  bool ChunkIs(uint32_t type) const;
  bool ChunkIsCritical() const;

  void SetupColor();
  void ReadPalette();
  void ReadGamma();
  void ReadBackground();
  void ReadTransparency();
  void DecodeImage();
  void DecodeRows(uint64_t rowBytes);
  void DecodeInterlaced(uint32_t multiplier);
  TFetch Fetch(uint8_t* target, size_t count);
  void ResolveColors();
  void FillRows(int32_t first, int32_t last);
  bool CollectsAlpha() const { return !FAlpha.empty(); }
  void CollectAlpha(const uint8_t* row, uint32_t y, uint32_t firstColumn, uint32_t columnStep, uint32_t count);
  void ApplyAlpha();
  void ReleaseBuffers();

  // The chunk being read.
  uint32_t ChunkLength = 0;
  uint32_t ChunkType = 0;  // the four type bytes, first one most significant
  uint32_t ChunkCRC = 0;
  // The data of the last chunk read; ChunkLength bytes are valid.
  std::unique_ptr<uint8_t[]> ChunkData;
  size_t FChunkCapacity = 0;
  // IDAT bytes of ChunkData not yet consumed by the decoder, from ReadPos on.
  size_t PendingBytes = 0;
  size_t ReadPos = 0;
  std::unique_ptr<TLZ77Decoder> Inflater;
  // Bytes per complete pixel, at least 1: the filter distance.
  uint32_t PixelStride = 1;
  // Palette to give the bitmap: from PLTE, or the grey ramp.
  std::optional<TPalette> PaletteHandle;
  // Colour pixels are drawn with where image data is missing (0x00BBGGRR).
  TColor FillColor = clWhite;
  // Transparent colour from tRNS.
  std::optional<TColor> KeyColor;

  // What bKGD and tRNS give, resolved to colours once the palette and the
  // gamma table are known: a grey level or palette index (as a target index),
  // or an RGB triple of 8-bit samples.
  std::optional<uint32_t> FBackgroundIndex;
  std::optional<uint32_t> FKeyIndex;
  std::optional<TColor> FKeyRGB;
  // tRNS as stored: the raw key samples (grey, or red,
  // green, blue) and the palette alpha table.
  std::optional<std::array<uint16_t, 3>> FRawKey;
  std::vector<uint8_t> FPaletteAlpha;

  // IHDR colour type.
  uint8_t FColorType = 0;
  // IHDR interlace method: 1 is Adam7, anything else is read row by row.
  uint8_t FInterlaceMethod = 0;
  bool FColorSetupDone = false;
  // One alpha byte per pixel while decoding an image with transparency, else empty.
  std::vector<uint8_t> FAlpha;
  // Rows of the image fully decoded (non-interlaced images only).
  int32_t FRowsDone = 0;
  // Rows (of any pass) whose data were complete, and whether the image data
  // ended before the picture was (FDataCut: because the file ends).
  uint64_t FRowsFetched = 0;
  bool FDataEnded = false;
  bool FDataCut = false;
  // The two row buffers of the filter, current and prior.
  TPixelBuffer FRowA, FRowB;
};

// Decodes a PNG-compressed icon entry, read from `entry` (a stream over the
// entry's bytes), into depth32 with straight alpha when the image has
// transparency; raises the reader's errors.
std::unique_ptr<TBitmap> DecodePngIconEntry(TStream& entry);

}  // namespace vorlo
