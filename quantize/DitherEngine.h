// Ditherers: turn the pixels of a row into palette indices through a colour
// lookup, in serpentine order (row 0 left to right, row 1 right to left, ...),
// optionally diffusing each pixel's error onto its neighbours.
//
// Use: for each row, start at CurrentColumn(), call DitherPixel for the pixel
// there while 0 <= CurrentColumn() < RowWidth() (each call steps the column by
// ScanStep()), then call AdvanceRow().
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vorlo {

class TColorLookup;

// Plain nearest colour, no error diffusion.
class TDitherEngine {
 public:
  // The lookup is borrowed; it must outlive every DitherPixel call.
  TDitherEngine(int32_t rowWidth, TColorLookup& lookup);
  virtual ~TDitherEngine() = default;
  TDitherEngine(const TDitherEngine&) = delete;
  TDitherEngine& operator=(const TDitherEngine&) = delete;

  // Palette index for the pixel at CurrentColumn(); gives back the chosen
  // entry's colour as the lookup does, then steps CurrentColumn by ScanStep.
  virtual int DitherPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                          uint8_t& outBlue);
  // Reverses the direction; the next row starts at column 0 going right or at
  // RowWidth - 1 going left.
  virtual void AdvanceRow();
  // Passes over the pixel at CurrentColumn without choosing a colour for it
  // (a transparent pixel): the column steps on and no error is diffused.
  virtual void SkipPixel();

  int32_t ScanStep() const { return FScanStep; }
  int32_t CurrentColumn() const { return FCurrentColumn; }
  int32_t RowWidth() const { return FRowWidth; }
  TColorLookup& ColorMatcher() const { return FColorMatcher; }

 protected:
  // Raises "Scan line index out of range" when CurrentColumn is outside the row,
  // so that a caller that overruns a row cannot reach past the error rows.
  void CheckColumn() const;

  int32_t FScanStep = 1;
  int32_t FCurrentColumn = 0;
  TColorLookup& FColorMatcher;  // borrowed
  int32_t FRowWidth;
};

// Floyd-Steinberg with integer errors in sixteenths: 7/16 to the next pixel of
// the row, 3/16, 5/16 and 1/16 to the row below. Each channel keeps one error
// row of RowWidth + 2 entries that is never cleared between rows.
class TFloydSteinbergDitherer : public TDitherEngine {
 public:
  TFloydSteinbergDitherer(int32_t rowWidth, TColorLookup& lookup);
  int DitherPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                  uint8_t& outBlue) override;
  void AdvanceRow() override;
  // The error cursors step along with the column; the running values are kept.
  void SkipPixel() override;

  // The running state of one channel (0 red, 1 green, 2 blue).
  struct TChannelState {
    std::vector<int32_t> ErrorRow;
    int32_t ErrorCursor = 0;
    int32_t Carry = 0;
    int32_t BelowHere = 0;
    int32_t BelowBehind = 0;
  };
  const TChannelState& Channel(int channel) const { return FChannels[channel]; }

 private:
  TChannelState FChannels[3];
};

// Weighted errors gathered for the current row and a few rows below it, with
// a margin of columns on both sides; shared by the wide-kernel ditherers.
class TErrorDiffusion {
 public:
  TErrorDiffusion(int32_t width, int rowsBelow, int margin, int divisor);
  // The component plus the error gathered at column x of the current row
  // (rounded, halves away from zero), clamped to 0..255.
  uint8_t Corrected(int channel, int32_t x, int component) const;
  // Adds `value` (weight x error) at column x of row `dy` (0 = current row);
  // targets outside the row and its margins are dropped.
  void Add(int channel, int32_t x, int dy, int32_t value);
  // Moves every row up by one; the last row starts empty.
  void NextRow();

 private:
  int32_t FWidth;
  int FRows;
  int FMargin;
  int FDivisor;
  int32_t FSpan;                    // entries of one row including both margins
  std::vector<int32_t> FErrors[3];  // FRows rows of FSpan entries per channel
};

// One weight of a diffusion kernel: `Weight` parts of the error go `Ahead`
// columns further along the scan direction and `Down` rows below.
struct TDiffusionWeight {
  int Ahead;
  int Down;
  int Weight;
};

// Error diffusion over a weight kernel: each pixel takes the errors gathered
// for it, and its own error is spread by the derived class's PropagateError.
class TKernelDitherer : public TDitherEngine {
 public:
  int DitherPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t& outRed, uint8_t& outGreen,
                  uint8_t& outBlue) override;
  void AdvanceRow() override;

 protected:
  TKernelDitherer(int32_t rowWidth, TColorLookup& lookup, int rowsBelow, int margin, int divisor);
  // Spreads the errors (red, green, blue) of the pixel at `column`.
  virtual void PropagateError(int32_t column, const int32_t errors[3]) = 0;
  // Spreads by a kernel.
  void Spread(int32_t column, const int32_t errors[3], std::span<const TDiffusionWeight> kernel);

  TErrorDiffusion FDiffusion;
};

// Error diffusion over a kernel five columns wide and three rows deep.
class T5by3Ditherer : public TKernelDitherer {
 protected:
  T5by3Ditherer(int32_t rowWidth, TColorLookup& lookup, int divisor);
};

// Stucki: 8 4 / 2 4 8 4 2 / 1 2 4 2 1, in 42nds.
class TStuckiDitherer : public T5by3Ditherer {
 public:
  TStuckiDitherer(int32_t rowWidth, TColorLookup& lookup);

 protected:
  void PropagateError(int32_t column, const int32_t errors[3]) override;
};

// Sierra: 5 3 / 2 4 5 4 2 / 2 3 2, in 32nds.
class TSierraDitherer : public T5by3Ditherer {
 public:
  TSierraDitherer(int32_t rowWidth, TColorLookup& lookup);

 protected:
  void PropagateError(int32_t column, const int32_t errors[3]) override;
};

// Jarvis, Judice and Ninke: 7 5 / 3 5 7 5 3 / 1 3 5 3 1, in 48ths.
class TJaJuNiDitherer : public T5by3Ditherer {
 public:
  TJaJuNiDitherer(int32_t rowWidth, TColorLookup& lookup);

 protected:
  void PropagateError(int32_t column, const int32_t errors[3]) override;
};

// Stevenson and Arce: a seven-column, four-row kernel in 200ths.
class TSteveArcheDitherer : public TKernelDitherer {
 public:
  TSteveArcheDitherer(int32_t rowWidth, TColorLookup& lookup);

 protected:
  void PropagateError(int32_t column, const int32_t errors[3]) override;
};

// Burkes: 8 4 / 2 4 8 4 2, in 32nds.
class TBurkesDitherer : public TKernelDitherer {
 public:
  TBurkesDitherer(int32_t rowWidth, TColorLookup& lookup);

 protected:
  void PropagateError(int32_t column, const int32_t errors[3]) override;
};

}  // namespace vorlo
