// What the reader tests share: loading a file held in memory while recording
// the reader's progress, and a bitmap's rows without their padding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Bitmap.h"
#include "core/Graphic.h"
#include "core/Stream.h"

namespace vorlo::test {

// A reader and the percentages it reported while loading.
template <class TReader>
struct TLoaded {
  TReader Image;
  std::vector<int> Progress;
};

// Loads `file` into `out.Image`, recording each running percentage.
template <class TReader>
void Load(TLoaded<TReader>& out, const std::vector<uint8_t>& file) {
  out.Image.OnProgress = [&](TGraphic&, TProgressStage stage, int percent, bool, const TRect&, const std::string&) {
    if (stage == psRunning) out.Progress.push_back(percent);
  };
  TBorrowedMemoryStream stream(file.data(), file.size());
  out.Image.LoadFromStream(stream);
}

// The bitmap's rows one after the other, each without its padding.
inline std::vector<uint8_t> RowsOf(const TBitmap& b) {
  std::vector<uint8_t> out;
  const size_t n = (size_t(b.Width()) * size_t(BitsPerPixel(b.Depth())) + 7) / 8;
  for (int32_t y = 0; y < b.Height(); ++y) out.insert(out.end(), b.Row(y), b.Row(y) + n);
  return out;
}

}  // namespace vorlo::test
