/*
 * Expands seven run-length schemes into a target span. Six of them share a bounded reader for
 * packet headers and data and a bounded writer for runs and literals; both cut lengths to what is
 * left, so a packet count can be passed on as it was read. The Targa decoder works in whole pixels
 * with its own pointers instead, and keeps an unfinished packet in its fields from one call to the
 * next.
 */
#include "codecs/RLEDecoders.h"

#include <algorithm>
#include <cstring>

namespace vorlo {

namespace {

// Reads bytes from a bounded span.
class TByteReader {
 public:
  TByteReader(const uint8_t* data, size_t size) : FPos(data), FLeft(size) {}
  size_t Left() const { return FLeft; }
  const uint8_t* Position() const { return FPos; }
  // The next byte, or false at the end.
  bool Next(uint8_t& b) {
    if (FLeft == 0) return false;
    b = *FPos++;
    --FLeft;
    return true;
  }
  void Skip(size_t n) {
    // Cutting first keeps the unsigned FLeft from wrapping below zero.
    n = std::min(n, FLeft);
    FPos += n;
    FLeft -= n;
  }

 private:
  const uint8_t* FPos;
  size_t FLeft;
};

// Writes bytes into a bounded span; whatever does not fit is dropped.
class TByteWriter {
 public:
  TByteWriter(uint8_t* data, size_t size) : FPos(data), FLeft(size) {}
  size_t Left() const { return FLeft; }
  void Fill(uint8_t value, size_t n) {
    n = std::min(n, FLeft);
    // An empty span may hold a null pointer, which memset and memcpy must not be given even for
    // zero bytes.
    if (n == 0) return;
    std::memset(FPos, value, n);
    FPos += n;
    FLeft -= n;
  }
  void Copy(const uint8_t* bytes, size_t n) {
    n = std::min(n, FLeft);
    if (n == 0) return;
    std::memcpy(FPos, bytes, n);
    FPos += n;
    FLeft -= n;
  }

 private:
  uint8_t* FPos;
  size_t FLeft;
};

// Copies `n` bytes of the reader (cut to what it has) into the writer and
// consumes them.
void CopyLiteral(TByteReader& in, TByteWriter& out, size_t n) {
  // The writer checks only its own room, so the length is cut to the reader's bytes here. The
  // reader moves by the full n even when the writer keeps fewer, so that it stands at the next
  // header.
  n = std::min(n, in.Left());
  out.Copy(in.Position(), n);
  in.Skip(n);
}

size_t TargaPixelSize(uint32_t depth) {
  switch (depth) {
    case 8:
      return 1;
    case 15:
    case 16:
      return 2;
    case 24:
      return 3;
    case 32:
      return 4;
    default:
      // Zero marks an unsupported depth; Unpack returns on it before dividing by the pixel size.
      return 0;
  }
}

}  // namespace

void TTargaRLEDecoder::Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t /*packedSize*/,
                              int32_t unpackedSize) {
  const size_t ps = TargaPixelSize(FColorDepth);
  // Reset ahead of the early return, so that Produced() does not report an older call's count.
  FProduced = 0;
  if (ps == 0) return;
  const size_t wanted = BoundedCount(unpackedSize, target.size() / ps);
  const uint8_t* in = source.data();
  size_t inLeft = source.size();
  uint8_t* out = target.data();
  size_t done = 0;
  while (done < wanted) {
    // A new header is read only when the previous packet, possibly from an earlier call, is used
    // up.
    if (FPendingCount == 0) {
      if (inLeft == 0) break;
      const uint8_t h = in[0];
      if (h & 128) {
        if (inLeft < 1 + ps) break;  // the run's pixel is not there: leave the header for the next call
        // The pixel is copied into a field because the run may continue after this call's source
        // is gone.
        std::memcpy(FPendingPixel, in + 1, ps);
        in += 1 + ps;
        inLeft -= 1 + ps;
        FPendingRun = true;
      } else {
        ++in;
        --inLeft;
        FPendingRun = false;
      }
      // The low seven bits hold the count less one: 0x82 is a run of 3 pixels, 0x02 a literal of
      // 3.
      FPendingCount = (h & 127u) + 1;
    }
    // With 4 pixels wanted, a run of 6 writes 4 here and leaves 2 pending.
    size_t n = std::min<size_t>(FPendingCount, wanted - done);
    if (FPendingRun) {
      for (size_t i = 0; i < n; ++i) std::memcpy(out + (done + i) * ps, FPendingPixel, ps);
    } else {
      // Only whole pixels are taken: 7 bytes left at 3 bytes per pixel give 2 pixels, and the odd
      // byte stays in the source.
      n = std::min(n, inLeft / ps);
      if (n == 0) break;  // the literal goes on in the next call's source
      std::memcpy(out + done * ps, in, n * ps);
      in += n * ps;
      inLeft -= n * ps;
    }
    done += n;
    FPendingCount -= uint32_t(n);
  }
  FProduced = uint32_t(done);
  source = source.subspan(size_t(in - source.data()));
}

void TPackbitsRLEDecoder::Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
                                 int32_t unpackedSize) {
  TByteReader in(source.data(), BoundedCount(packedSize, source.size()));
  TByteWriter out(target.data(), BoundedCount(unpackedSize, target.size()));
  uint8_t header;
  while (out.Left() > 0 && in.Next(header)) {
    // Read as signed, 0x02 copies 3 literal bytes and 0xFE (-2) writes 1 + 2 = 3 copies of the
    // next byte. 0x80 (-128) is skipped without taking a data byte.
    const int n = int8_t(header);
    if (n >= 0) {
      CopyLiteral(in, out, size_t(n) + 1);
    } else if (n != -128) {
      uint8_t value;
      if (!in.Next(value)) break;
      out.Fill(value, size_t(1 - n));
    }
  }
}

void TPCXRLEDecoder::Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t /*packedSize*/,
                            int32_t unpackedSize) {
  TByteReader in(source.data(), source.size());
  TByteWriter out(target.data(), BoundedCount(unpackedSize, target.size()));
  uint8_t c;
  while (out.Left() > 0 && in.Next(c)) {
    // A byte below 192 stands for itself; 0xC5 0x07 writes five 7s. A value of 192 or more
    // therefore needs a run even for one byte, such as 0xC1 0xF0. 0xC0 still consumes its value
    // byte but writes nothing.
    if (c < 192) {
      out.Fill(c, 1);
    } else {
      uint8_t value;
      if (!in.Next(value)) break;
      out.Fill(value, c & 63u);
    }
  }
}

void TSGIRLEDecoder::Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t /*packedSize*/,
                            int32_t /*unpackedSize*/) {
  TByteReader in(source.data(), source.size());
  if (FSampleSize == 16) {
    // Whole 16-bit values only, on both sides.
    TByteWriter out(target.data(), target.size() & ~size_t(1));
    while (out.Left() > 0 && in.Left() >= 2) {
      const uint8_t* p = in.Position();
      // Flag and count both sit in the low byte of the big-endian word: 0x0083 is a literal of 3
      // samples, 0x0003 a run of 3.
      const unsigned count = ((unsigned(p[0]) << 8) | p[1]) & 127u;
      in.Skip(2);
      if (count == 0) break;
      if (p[1] & 128) {
        // Cut to whole samples before doubling: a count of 4 with 5 bytes left copies 2 samples, 4
        // bytes.
        CopyLiteral(in, out, std::min<size_t>(count, in.Left() / 2) * 2);
      } else {
        if (in.Left() < 2) break;
        const uint8_t* value = in.Position();
        in.Skip(2);
        // The pointer stays valid after Skip, which moves only the reader.
        for (unsigned i = 0; i < count && out.Left() > 0; ++i) out.Copy(value, 2);
      }
    }
    return;
  }
  TByteWriter out(target.data(), target.size());
  uint8_t h;
  while (out.Left() > 0 && in.Next(h)) {
    const unsigned count = h & 127u;
    if (count == 0) break;
    // A set high bit means a literal here, the reverse of the Targa and CUT packets.
    if (h & 128) {
      CopyLiteral(in, out, count);
    } else {
      uint8_t value;
      if (!in.Next(value)) break;
      out.Fill(value, count);
    }
  }
}

void TCUTRLEDecoder::Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t /*packedSize*/,
                            int32_t /*unpackedSize*/) {
  TByteReader in(source.data(), source.size());
  TByteWriter out(target.data(), target.size());
  in.Skip(2);
  uint8_t h;
  // The room in the target is not tested, because packets that no longer fit must still be
  // consumed to reach the end marker. A header of 0x80 does not end the line: it takes a value
  // byte and writes none.
  while (in.Next(h) && h != 0) {
    const unsigned count = h & 127u;
    if (h & 128) {
      uint8_t value;
      if (!in.Next(value)) break;
      out.Fill(value, count);
    } else {
      CopyLiteral(in, out, count);
    }
  }
  source = source.subspan(size_t(in.Position() - source.data()));
}

void TPSPRLEDecoder::Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
                            int32_t /*unpackedSize*/) {
  TByteReader in(source.data(), BoundedCount(packedSize, source.size()));
  TByteWriter out(target.data(), target.size());
  // A count up to 128 is a literal of that many bytes (0: none); above 128 a
  // run of count - 128 copies of the next byte.
  uint8_t h;
  while (out.Left() > 0 && in.Next(h)) {
    if (h > 128) {
      uint8_t value;
      if (!in.Next(value)) break;
      out.Fill(value, h - 128u);
    } else {
      CopyLiteral(in, out, h);
    }
  }
}

void TRLADecoder::Unpack(std::span<const uint8_t>& source, std::span<uint8_t>& target, int32_t packedSize,
                         int32_t /*unpackedSize*/) {
  TByteReader in(source.data(), BoundedCount(packedSize, source.size()));
  TByteWriter out(target.data(), target.size());
  uint8_t header;
  while (out.Left() > 0 && in.Next(header)) {
    // The signs are the reverse of PackBits: 0xFD (-3) copies 3 literal bytes and 0x02 writes 3
    // copies. As an int, -128 negates to 128 without overflow.
    const int h = int8_t(header);
    if (h < 0) {
      CopyLiteral(in, out, size_t(-h));
    } else {
      uint8_t value;
      if (!in.Next(value)) break;
      out.Fill(value, size_t(h) + 1);
    }
  }
}

}  // namespace vorlo
