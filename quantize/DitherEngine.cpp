/*
 * Chooses a palette index for each pixel and, in the diffusing classes, passes the difference
 * between wanted and chosen colour on to pixels not yet visited. A pixel is first corrected by the
 * error gathered for it, then matched by the base class, which also steps the column, and its new
 * error is stored as weight times error, divided only when it is read. AdvanceRow must follow
 * every row, because it turns the direction and moves the error storage on.
 */
#include "quantize/DitherEngine.h"

#include <algorithm>

#include "core/Exceptions.h"
#include "quantize/ColorLookup.h"

namespace vorlo {

namespace {

inline uint8_t Clamp255(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Multiplying Ahead by the step mirrors the kernel on rows that run right to left, so the shares
// still go to pixels not yet visited. The products stay undivided to avoid rounding each share: an
// error of 10 with weight 8 adds 80, which alone corrects a pixel by (80 + 21) / 42 = 2 under
// Stucki.
void SpreadKernel(TErrorDiffusion& diffusion, int32_t column, int32_t step, const int32_t errors[3],
                  std::span<const TDiffusionWeight> kernel) {
  for (int c = 0; c < 3; ++c) {
    if (errors[c] == 0) continue;
    for (const TDiffusionWeight& w : kernel) diffusion.Add(c, column + w.Ahead * step, w.Down, w.Weight * errors[c]);
  }
}

// The weights of each kernel add up to the divisor its ditherer passes on: 42, 32, 48, 200 and 32
// in the order given here. A weight changed without its divisor would make the error grow or fade
// from pixel to pixel. Entries with Down 0 need a positive Ahead, since the pixels behind are
// already done.
constexpr TDiffusionWeight kStucki[] = {{1, 0, 8}, {2, 0, 4},  {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4},
                                        {2, 1, 2}, {-2, 2, 1}, {-1, 2, 2}, {0, 2, 4},  {1, 2, 2}, {2, 2, 1}};
constexpr TDiffusionWeight kSierra[] = {{1, 0, 5}, {2, 0, 3}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 5},
                                        {1, 1, 4}, {2, 1, 2}, {-1, 2, 2}, {0, 2, 3},  {1, 2, 2}};
constexpr TDiffusionWeight kJaJuNi[] = {{1, 0, 7}, {2, 0, 5},  {-2, 1, 3}, {-1, 1, 5}, {0, 1, 7}, {1, 1, 5},
                                        {2, 1, 3}, {-2, 2, 1}, {-1, 2, 3}, {0, 2, 5},  {1, 2, 3}, {2, 2, 1}};
constexpr TDiffusionWeight kSteveArche[] = {{2, 0, 32}, {-3, 1, 12}, {-1, 1, 26}, {1, 1, 30},  {3, 1, 16}, {-2, 2, 12},
                                            {0, 2, 26}, {2, 2, 12},  {-3, 3, 5},  {-1, 3, 12}, {1, 3, 12}, {3, 3, 5}};
constexpr TDiffusionWeight kBurkes[] = {{1, 0, 8}, {2, 0, 4}, {-2, 1, 2}, {-1, 1, 4}, {0, 1, 8}, {1, 1, 4}, {2, 1, 2}};

}  // namespace

// TDitherEngine

TDitherEngine::TDitherEngine(int32_t rowWidth, TColorLookup& lookup)
    : FColorMatcher(lookup), FRowWidth(std::max<int32_t>(rowWidth, 0)) {}

int TDitherEngine::DitherPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                               uint8_t& outBlue) {
  const int index = FColorMatcher.MatchColor(red, green, blue, outRed, outGreen, outBlue);
  // The column moves here, so a derived class that needs the pixel's column must read it before
  // calling this method.
  FCurrentColumn += FScanStep;
  return index;
}

void TDitherEngine::AdvanceRow() {
  FScanStep = -FScanStep;
  FCurrentColumn = FScanStep > 0 ? 0 : FRowWidth - 1;
}

void TDitherEngine::SkipPixel() {
  CheckColumn();
  FCurrentColumn += FScanStep;
}

void TDitherEngine::CheckColumn() const {
  if (FCurrentColumn < 0 || FCurrentColumn >= FRowWidth) throw EInvalidGraphic(SScanLine);
}

// TFloydSteinbergDitherer

TFloydSteinbergDitherer::TFloydSteinbergDitherer(int32_t rowWidth, TColorLookup& lookup)
    : TDitherEngine(rowWidth, lookup) {
  // The cursor runs from 0 up to FRowWidth going right and from FRowWidth + 1 down to 1 going
  // left, counting the last store in AdvanceRow, hence two entries more than the width.
  for (TChannelState& ch : FChannels) ch.ErrorRow.assign(size_t(FRowWidth) + 2, 0);
}

int TFloydSteinbergDitherer::DitherPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                                         uint8_t& outBlue) {
  // The cursor is the column (going right) or the column + 2 (going left).
  CheckColumn();
  const uint8_t in[3] = {red, green, blue};
  uint8_t v[3];
  for (int c = 0; c < 3; ++c) {
    TChannelState& ch = FChannels[c];
    // C++ division truncates toward zero: -24 + 8 gives -1, -9 + 8 gives 0.
    const int32_t value = in[c] + (ch.ErrorRow[size_t(ch.ErrorCursor)] + ch.Carry + 8) / 16;
    v[c] = Clamp255(value);
    // Carry has been used up by now and holds the corrected value until the second loop subtracts
    // the chosen colour from it.
    ch.Carry = v[c];
  }
  const int index = TDitherEngine::DitherPixel(v[0], v[1], v[2], outRed, outGreen, outBlue);
  const uint8_t out[3] = {outRed, outGreen, outBlue};
  for (int c = 0; c < 3; ++c) {
    TChannelState& ch = FChannels[c];
    const int32_t e = ch.Carry - out[c];
    if (e != 0) {
      ch.ErrorRow[size_t(ch.ErrorCursor)] = ch.BelowBehind + 3 * e;
      ch.BelowBehind = ch.BelowHere + 5 * e;
      ch.BelowHere = e;
      // The parts 3, 5, 1 and 7 add up to the 16 that the correction divides by. An error of 8
      // leaves a carry of 56, which by itself raises the next pixel by (56 + 8) / 16 = 4.
      ch.Carry = 7 * e;
    } else {
      ch.Carry = 0;
    }
    ch.ErrorCursor += FScanStep;
  }
  return index;
}

void TFloydSteinbergDitherer::SkipPixel() {
  TDitherEngine::SkipPixel();
  for (TChannelState& ch : FChannels) ch.ErrorCursor += FScanStep;
}

void TFloydSteinbergDitherer::AdvanceRow() {
  for (TChannelState& ch : FChannels) {
    // The value still held for the row below is stored before the cursor is reset. The carry is
    // then cleared, so the end of one row does not colour the start of the next.
    ch.ErrorRow[size_t(ch.ErrorCursor)] = ch.BelowBehind;
    ch.Carry = ch.BelowHere = ch.BelowBehind = 0;
  }
  TDitherEngine::AdvanceRow();
  // This must come after the base call, which has already reversed FScanStep.
  for (TChannelState& ch : FChannels) ch.ErrorCursor = FScanStep > 0 ? 0 : FRowWidth + 1;
}

// TErrorDiffusion

TErrorDiffusion::TErrorDiffusion(int32_t width, int rowsBelow, int margin, int divisor)
    : FWidth(std::max<int32_t>(width, 0)),
      FRows(rowsBelow + 1),
      FMargin(margin),
      FDivisor(divisor),
      FSpan(FWidth + 2 * margin) {
  // Each channel is one flat block with column x of row dy at dy * FSpan + x + FMargin. A width of
  // 100 with margin 2 and two rows below gives 3 * 104 = 312 entries.
  for (auto& rows : FErrors) rows.assign(size_t(FRows) * size_t(FSpan), 0);
}

uint8_t TErrorDiffusion::Corrected(int channel, int32_t x, int component) const {
  if (x < 0 || x >= FWidth) return Clamp255(component);
  const int32_t sum = FErrors[channel][size_t(x + FMargin)];
  // Division truncates toward zero, so the half takes the sign of the sum: with divisor 32, -48
  // becomes (-48 - 16) / 32 = -2.
  const int32_t half = FDivisor / 2;
  return Clamp255(component + (sum >= 0 ? sum + half : sum - half) / FDivisor);
}

void TErrorDiffusion::Add(int channel, int32_t x, int dy, int32_t value) {
  if (dy < 0 || dy >= FRows || x < -FMargin || x >= FWidth + FMargin) return;
  // Shares that land in a margin are stored but not read by Corrected, so error pushed past a
  // row's edge is lost.
  FErrors[channel][size_t(dy) * size_t(FSpan) + size_t(x + FMargin)] += value;
}

void TErrorDiffusion::NextRow() {
  for (auto& rows : FErrors) {
    // The ranges overlap, but copying forward to a lower position reads each entry before it is
    // overwritten.
    std::copy(rows.begin() + FSpan, rows.end(), rows.begin());
    std::fill(rows.end() - FSpan, rows.end(), 0);
  }
}

// TKernelDitherer

TKernelDitherer::TKernelDitherer(int32_t rowWidth, TColorLookup& lookup, int rowsBelow, int margin, int divisor)
    : TDitherEngine(rowWidth, lookup), FDiffusion(rowWidth, rowsBelow, margin, divisor) {}

int TKernelDitherer::DitherPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                                 uint8_t& outBlue) {
  CheckColumn();
  const int32_t x = FCurrentColumn;
  const uint8_t r = FDiffusion.Corrected(0, x, red), g = FDiffusion.Corrected(1, x, green),
                b = FDiffusion.Corrected(2, x, blue);
  const int index = TDitherEngine::DitherPixel(r, g, b, outRed, outGreen, outBlue);
  // The error is measured from the corrected value, not from the caller's pixel, so what earlier
  // pixels left unresolved is passed on too.
  const int32_t errors[3] = {r - outRed, g - outGreen, b - outBlue};
  PropagateError(x, errors);
  return index;
}

void TKernelDitherer::AdvanceRow() {
  FDiffusion.NextRow();
  TDitherEngine::AdvanceRow();
}

void TKernelDitherer::Spread(int32_t column, const int32_t errors[3], std::span<const TDiffusionWeight> kernel) {
  SpreadKernel(FDiffusion, column, FScanStep, errors, kernel);
}

// T5by3Ditherer and its kernels

T5by3Ditherer::T5by3Ditherer(int32_t rowWidth, TColorLookup& lookup, int divisor)
    : TKernelDitherer(rowWidth, lookup, 2, 2, divisor) {}

TStuckiDitherer::TStuckiDitherer(int32_t rowWidth, TColorLookup& lookup) : T5by3Ditherer(rowWidth, lookup, 42) {}
void TStuckiDitherer::PropagateError(int32_t column, const int32_t errors[3]) { Spread(column, errors, kStucki); }

TSierraDitherer::TSierraDitherer(int32_t rowWidth, TColorLookup& lookup) : T5by3Ditherer(rowWidth, lookup, 32) {}
void TSierraDitherer::PropagateError(int32_t column, const int32_t errors[3]) { Spread(column, errors, kSierra); }

TJaJuNiDitherer::TJaJuNiDitherer(int32_t rowWidth, TColorLookup& lookup) : T5by3Ditherer(rowWidth, lookup, 48) {}
void TJaJuNiDitherer::PropagateError(int32_t column, const int32_t errors[3]) { Spread(column, errors, kJaJuNi); }

// TSteveArcheDitherer and TBurkesDitherer

TSteveArcheDitherer::TSteveArcheDitherer(int32_t rowWidth, TColorLookup& lookup)
    : TKernelDitherer(rowWidth, lookup, 3, 3, 200) {}
void TSteveArcheDitherer::PropagateError(int32_t column, const int32_t errors[3]) {
  Spread(column, errors, kSteveArche);
}

// One row below is enough as this kernel's largest Down is 1; Add drops shares aimed at rows that
// do not exist.
TBurkesDitherer::TBurkesDitherer(int32_t rowWidth, TColorLookup& lookup)
    : TKernelDitherer(rowWidth, lookup, 1, 2, 32) {}
void TBurkesDitherer::PropagateError(int32_t column, const int32_t errors[3]) { Spread(column, errors, kBurkes); }

}  // namespace vorlo
