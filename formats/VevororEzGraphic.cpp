/*
 * Gives format readers their common base behaviour and a few pixel routines. ReadImageInfo clears
 * the image record and re-arms the single warning of DataEndsEarly, so an override has to call it
 * before filling in fields. The Raise functions end a load with EInvalidGraphic, while
 * DataEndsEarly only warns and lets it go on. The byte-order, predictor and upsampling routines
 * keep no state and work in place on the caller's buffer.
 */
#include "formats/VevororEzGraphic.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/Exceptions.h"
#include "core/Stream.h"

namespace vorlo {

// Known to the registry as the parent of every reader; it reads nothing itself.
const TGraphicClass& TVevororEzGraphic::StaticClass() {
  static const TGraphicClass info{"TVevororEzGraphic", &TBitmap::StaticClass(), nullptr};
  return info;
}

bool ProbeFileWith(const std::string& fileName, bool (*probeStream)(TStream&)) {
  TFileStream stream(fileName);
  return probeStream(stream);
}

bool TVevororEzGraphic::ProbeStream(TStream&) { return false; }

bool TVevororEzGraphic::ReadImageInfo(TStream&, uint32_t) {
  ImageProperties = TImageProperties{};
  ImageProperties.Gamma = 1.0f;
  FDataEndWarned = false;
  return false;
}

bool TVevororEzGraphic::ReadsImageInfo(TStream& stream) {
  const int64_t at = stream.Position();
  bool reads = false;
  // A failed attempt must still reach the SetPosition below, so exceptions end here.
  // ImageProperties keeps whatever the attempt filled in, even when the answer is false.
  try {
    reads = ReadImageInfo(stream, 0);
  } catch (const std::exception&) {
  }
  stream.SetPosition(at);
  return reads;
}

void TVevororEzGraphic::DataEndsEarly(std::string_view formatName) {
  if (FDataEndWarned) return;
  FDataEndWarned = true;
  Warning(FormatMessage(SDataEndsEarly, {formatName}));
}

void TVevororEzGraphic::Assign(const TBitmap& source) {
  if (&source == this) return;
  // Only the image record comes across; BasePosition, Stream and the warning flag stay this
  // object's own.
  if (auto* reader = dynamic_cast<const TVevororEzGraphic*>(&source)) ImageProperties = reader->ImageProperties;
  TBitmap::Assign(source);
}

void TVevororEzGraphic::RaiseGraphicError(const std::string& message) { throw EInvalidGraphic(message); }

void TVevororEzGraphic::RequirePixelData(const TStream& stream, std::string_view formatName) {
  if (stream.Remaining() == 0) RaiseGraphicErrorFmt(SInvalidImage, {formatName});
}

void TVevororEzGraphic::RaiseGraphicErrorFmt(std::string_view format, std::initializer_list<std::string_view> args) {
  throw EInvalidGraphic(FormatMessage(format, args));
}

void TVevororEzGraphic::ProgressRow(uint64_t rowsDone, uint64_t total, bool rounded) {
  // Adding half of total before dividing rounds to nearest: 2 of 3 rows gives 200 / 3 = 66,
  // rounded 201 / 3 = 67. A total of 0 reports 0 percent. The rectangle moves on below even
  // without a listener.
  if (OnProgress)
    Progress(psRunning, total ? int((rowsDone * 100 + (rounded ? total / 2 : 0)) / total) : 0, true, ProgressRect,
             std::string());
  ++ProgressRect.Top;
  ++ProgressRect.Bottom;
}

// ---- Shared routines -----------------------------------------------------------

void SwapWords(void* values, size_t count) {
  uint8_t* p = static_cast<uint8_t*>(values);
  for (size_t i = 0; i < count; ++i, p += 2) std::swap(p[0], p[1]);
}

void SwapLongs(void* values, size_t count) {
  uint8_t* p = static_cast<uint8_t*>(values);
  for (size_t i = 0; i < count; ++i, p += 4) {
    std::swap(p[0], p[3]);
    std::swap(p[1], p[2]);
  }
}

namespace {

template <size_t K>
void UndoPredictor(std::span<uint8_t> row, uint32_t n) {
  const size_t pixels = row.size() / K;
  if (pixels < 2) return;
  // Caps n at the whole pixels after the first: with K = 3, a 10-byte row and n = 5, end is (2 +
  // 1) * 3 = 9, so the odd tenth byte stays as it is.
  const size_t end = (std::min<uint64_t>(n, pixels - 1) + 1) * K;
  uint8_t* p = row.data();
  // Must run left to right, because p[i - K] has to be restored already: with K = 1, 10, 5, 250
  // becomes 10, 15, 9.
  for (size_t i = K; i < end; ++i) p[i] = uint8_t(p[i] + p[i - K]);
}

}  // namespace

void UndoPredictor1(std::span<uint8_t> row, uint32_t n) { UndoPredictor<1>(row, n); }
void UndoPredictor3(std::span<uint8_t> row, uint32_t n) { UndoPredictor<3>(row, n); }
void UndoPredictor4(std::span<uint8_t> row, uint32_t n) { UndoPredictor<4>(row, n); }

void Upsample2x(uint32_t width, uint32_t height, uint32_t stride, std::span<uint8_t> plane) {
  const uint64_t w = width, h = height, s = stride;
  // The last row needs only its 2 * w bytes, not a full stride. The 64-bit copies keep these
  // products from wrapping at 32 bits.
  if (w < 1 || h < 1 || s < 2 * w || plane.size() < (2 * h - 1) * s + 2 * w) return;
  uint8_t* base = plane.data();

  // Horizontal: row r becomes row 2r, bottom row first, each row right to
  // left, so nothing is overwritten before it has been read.
  for (uint64_t r = h; r-- > 0;) {
    const uint8_t* in = base + r * s;
    uint8_t* out = base + 2 * r * s;
    // Row 0 expands onto itself, so samples are fetched before the writes that may cover them.
    // Samples 10, 20 become 10, 15, 20, 20.
    const uint8_t last = in[w - 1];
    out[2 * w - 1] = last;
    out[2 * w - 2] = last;
    for (uint64_t j = w - 1; j-- > 0;) {
      const unsigned a = in[j], b = in[j + 1];
      out[2 * j + 1] = uint8_t((a + b + 1) / 2);
      out[2 * j] = uint8_t(a);
    }
  }

  // Vertical: each odd row from the rows above (A) and below (B).
  const uint64_t w2 = 2 * w;
  for (uint64_t k = 0; k + 1 < h; ++k) {
    const uint8_t* A = base + 2 * k * s;
    const uint8_t* B = A + 2 * s;
    uint8_t* out = base + (2 * k + 1) * s;
    // Even columns hold original samples, so odd ones average the four originals around them
    // rather than values already rounded: 10, 20 above and 30, 40 below give 102 / 4 = 25. The
    // last two columns have no original to their right and are averaged vertically after the loop.
    for (uint64_t c = 0; c + 2 < w2; ++c) {
      if (c % 2 == 0)
        out[c] = uint8_t((A[c] + B[c] + 1) / 2);
      else
        out[c] = uint8_t((A[c - 1] + A[c + 1] + B[c - 1] + B[c + 1] + 2) / 4);
    }
    out[w2 - 2] = uint8_t((A[w2 - 2] + B[w2 - 2] + 1) / 2);
    out[w2 - 1] = uint8_t((A[w2 - 1] + B[w2 - 1] + 1) / 2);
  }

  // The last row repeats the one above it.
  std::memmove(base + (2 * h - 1) * s, base + (2 * h - 2) * s, w2);
}

}  // namespace vorlo
