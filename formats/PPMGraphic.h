// The portable maps: bitmaps (P1 text, P4 binary), grey maps (P2 text, P5
// binary) and pixel maps (P3 text, P6 binary). Headers and text samples are
// parsed through the reader's own read buffer; the pixels go straight into the
// bitmap rows, samples scaled from the file's maximum value to 0..255.
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/VevororEzGraphic.h"

namespace vorlo {

class TPPMGraphic : public TVevororEzGraphic {
  VORLO_READER_CLASS()

 public:
  // True when more than 10 bytes remain and they start with "P" and a digit
  // from 1 to 6. The position is restored.
  static bool ProbeStream(TStream& stream);

  // Reads the magic and the header numbers (width, height and, but for
  // bitmaps, the maximum sample value); answers false unless the file starts
  // with "P" and a variant digit from 1 to 6 and its maximum lies in 1..65535.
  bool ReadImageInfo(TStream& stream, uint32_t imageIndex) override;

  // Decodes the map that starts at the stream's position.
  void LoadFromStream(TStream& stream) override;

 private:
  static constexpr size_t kBufferSize = 4096;

  // The read buffer over the kept stream: bytes BufferIndex .. BufferCount - 1
  // are still to be taken.
  void EmptyBuffer() { BufferIndex = BufferCount = 0; }
  // Reads the next bytes of the stream into the buffer; false when the stream
  // has no more.
  bool Refill();
  // Takes the next byte; false when the stream has no more.
  bool TryNextByte(uint8_t& byte);
  // Takes the next byte; raises "Stream read error in PPM file." when the
  // stream has no more.
  uint8_t NextByte();
  // Takes `count` bytes (raising as NextByte does when they are not there).
  void ReadBytes(uint8_t* target, size_t count);
  // Skips the rest of a comment's line (or of the data).
  void SkipComment();
  // The next decimal number, skipping what is not a digit and comments; the
  // first byte after the number's digits is consumed (with the rest of its
  // line when it starts a comment). Saturates at 2^32 - 1.
  uint32_t ReadNumber();
  // The next pixel of a text bitmap: one digit (its lowest bit), skipping what
  // is not a digit and comments.
  uint8_t ReadBit();
  // Reads the magic; answers the variant digit, or -1 when the data does not
  // start with "P" and a digit.
  int ReadMagic();

  uint8_t Buffer[kBufferSize] = {};
  size_t BufferIndex = 0;
  size_t BufferCount = 0;
};

}  // namespace vorlo
