// SGI images: one to four channels of 8 or 16 bits, stored channel by channel,
// verbatim or run-length encoded per channel row, bottom row first. Colour
// images are assembled row by row from their channel rows through the colour
// manager; one-channel images become 8-bit grey bitmaps.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codecs/RLEDecoders.h"
#include "formats/VevororEzGraphic.h"

namespace vorlo {

class TSGIGraphic : public TVevororEzGraphic {
  VORLO_READER_CLASS()

 public:
  // True when more than 512 bytes remain, the magic is 474, the bytes per
  // channel sample are 1 or 2 and the dimension is 1, 2 or 3. The position is
  // restored.
  static bool ProbeStream(TStream& stream);

  // Reads the 512-byte header; answers false, leaving the rest reset, when the
  // magic is not 474.
  bool ReadImageInfo(TStream& stream, uint32_t imageIndex) override;

  // Decodes the image that starts at the stream's position.
  void LoadFromStream(TStream& stream) override;

 private:
  // Reads channel `channel` of stored row `row` into `target` (one channel
  // row: width samples of 1 or 2 bytes, big-endian).
  void ReadChannelRow(uint32_t channel, uint32_t row, std::span<uint8_t> target);

  // What one load keeps for its row reads: for run-length images, the start
  // (from the image's start) and the byte length of every channel row, entry
  // row + channel * height, the decoder and a buffer for one packed row.
  std::vector<uint32_t> RowStarts;
  std::vector<uint32_t> RowLengths;
  std::unique_ptr<TSGIRLEDecoder> Decoder;
  std::vector<uint8_t> Packed;
  uint32_t SampleBytes = 1;
};

}  // namespace vorlo
