// Tagged Image File Format: the first image of a TIFF file in either byte
// order, in strips or tiles, chunky or planar, uncompressed or compressed with
// PackBits, LZW, deflate, JPEG, modified Huffman, Group 3 fax (one- and
// two-dimensional), Group 4 fax or Thunderscan; and the TIFF preview inside an
// Encapsulated PostScript file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "formats/VevororEzGraphic.h"

namespace vorlo {

class TDecoder;

// First argument of SUnsupportedFeature for samples that are not unsigned
// integers (signed, floating-point or complex samples).
inline constexpr const char* SSampleFormat = "The sample format is";

class TTIFFGraphic : public TVevororEzGraphic {
  VORLO_READER_CLASS()

 public:
  TTIFFGraphic();
  ~TTIFFGraphic() override;

  // True when more than 8 bytes remain, the byte-order mark is "II" or "MM",
  // the number is 42 and the first directory lies before the end of the
  // stream. The position is restored.
  static bool ProbeStream(TStream& stream);

  // Reads the header at BasePosition and the directory of the image with that
  // index; answers false for another number than 42, a missing directory or a
  // zero width or height.
  bool ReadImageInfo(TStream& stream, uint32_t imageIndex) override;

  // Decodes the first image of the TIFF that starts at the stream's position.
  void LoadFromStream(TStream& stream) override;

  // One directory entry as stored: tag, type, count and the value field (4
  // bytes, 8 in BigTIFF: values in place when they fit, else their offset),
  // in the file's byte order.
  struct TEntry {
    uint16_t Tag = 0;
    uint16_t Type = 0;
    uint64_t Count = 0;
    uint8_t Field[8] = {};
  };

  // The luma weights of YCbCr images (red, green, blue), as the last
  // ReadImageInfo found them.
  const std::vector<float>& YCbCrCoefficients() const { return FYCbCrCoefficients; }

 protected:
  static constexpr const char* kFormatName = "TIF/TIFF";

 private:
  // Value rules over the current directory.
  const TEntry* Find(uint32_t tag) const;
  bool BigEndian() const { return ImageProperties.ImageFlags.Contains(optBigEndian); }
  uint32_t FieldLong(const TEntry& e) const;
  uint32_t SingleInteger(uint32_t tag, uint32_t fallback) const;
  double SingleNumber(uint32_t tag, double fallback) const;
  std::vector<uint32_t> IntegerList(uint32_t tag) const;
  std::vector<uint64_t> IntegerList64(uint32_t tag) const;
  std::vector<uint8_t> ByteList(uint32_t tag) const;
  std::vector<double> NumberList(uint32_t tag) const;
  uint64_t IntegerWithCount(uint32_t tag, uint32_t fallback, uint32_t& count) const;
  // The bytes of an entry's values: the value field, or `count` x type size
  // bytes read exactly at their offset (a count the file cannot hold raises
  // the stream's read error before anything is allocated).
  std::vector<uint8_t> ValueBytes(const TEntry& e) const;
  // Bytes of the entry's values (a count beyond the stream's size cut there),
  // bytes of the value field, the offset the field holds.
  uint64_t ValueSize(const TEntry& e) const;
  uint64_t FieldSize() const { return FBig ? 8 : 4; }
  uint64_t FieldOffset(const TEntry& e) const;
  // Positions the stream at an offset of the file (beyond its end: at the end).
  void SeekTo(uint64_t offset) const;

  // Loading.
  void SetUpColorManager();
  void ReadPalette();
  std::unique_ptr<TDecoder> MakeDecoder();
  void DecodeImage();
  void DecodeInterchangeJPEG();
  void DecodeRows();
  void DecodeChunk(uint32_t index, std::span<uint8_t> target, uint32_t rowBytes, uint32_t width);

  std::vector<TEntry> FDirectory;
  // The file is a BigTIFF.
  bool FBig = false;
  std::vector<float> FYCbCrCoefficients;

  // What the image's decoding needs besides ImageProperties.
  struct TLayout;
  std::unique_ptr<TLayout> FLayout;
  std::unique_ptr<TDecoder> FDecoder;
  // The geometry of the strip or tile being decoded, for the JPEG decoder.
  TImageProperties FChunkProperties;
  std::vector<uint8_t> FPacked;
  std::vector<uint8_t> FScratch;
};

// The TIFF preview of an Encapsulated PostScript file with a binary header.
class TEPSGraphic : public TTIFFGraphic {
  VORLO_READER_CLASS()

 public:
  // True when more than 30 bytes remain, the header's magic matches, the TIFF
  // preview starts after the header and its length is above 0. The position
  // is restored.
  static bool ProbeStream(TStream& stream);

  // Reads the 30-byte header at the stream's position and decodes the TIFF
  // preview it points to.
  void LoadFromStream(TStream& stream) override;
};

}  // namespace vorlo
