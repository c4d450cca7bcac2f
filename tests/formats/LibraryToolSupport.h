// What the tests of the readers built on a format's own library share: the
// library's command-line encoders and decoders as fixture makers and
// oracles, their output read back through ImageMagick as 8-bit RGBA, and a
// bitmap compared with it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/Bitmap.h"
#include "core/Stream.h"
#include "core/Types.h"

namespace vorlo::test {

// Whether every program of the space-separated list is installed.
inline bool HavePrograms(const std::string& names) {
  std::istringstream list(names);
  std::string name;
  while (list >> name)
    if (RunCommand("command -v " + name + " > /dev/null 2>&1") != 0) return false;
  return true;
}

// A picture as rows of 8-bit red, green, blue, alpha.
struct TRgba {
  int Width = 0, Height = 0;
  std::vector<uint8_t> Pixels;
};

// Any file ImageMagick reads (a reference decoder's PNG, PPM or PAM), as RGBA
// (alpha 255 where the file has none); an empty picture when it cannot.
inline TRgba ReadRgba(const std::string& path) {
  TRgba out;
  const std::string pam = path + ".rgba.pam";
  if (RunCommand("/usr/bin/convert '" + path + "' -alpha set -depth 8 'pam:" + pam + "' 2> /dev/null") != 0) return out;
  const std::vector<uint8_t> bytes = ReadFile(pam);
  const std::string text(bytes.begin(), bytes.end());
  const size_t end = text.find("ENDHDR\n");
  if (end == std::string::npos) return out;
  std::istringstream header(text.substr(0, end));
  std::string key;
  while (header >> key) {
    if (key == "WIDTH") header >> out.Width;
    if (key == "HEIGHT") header >> out.Height;
  }
  out.Pixels.assign(bytes.begin() + ptrdiff_t(end + 7), bytes.end());
  if (out.Pixels.size() != size_t(out.Width) * size_t(out.Height) * 4) out = TRgba();
  return out;
}

// A bitmap as RGBA (opaque unless it is depth32).
inline TRgba RgbaOf(const TBitmap& bitmap) {
  TRgba out{bitmap.Width(), bitmap.Height(), {}};
  std::vector<TColor32> pixels(size_t(out.Width) * size_t(out.Height));
  if (!pixels.empty()) bitmap.CopyTo32(pixels.data(), out.Width);
  for (TColor32 c : pixels) out.Pixels.insert(out.Pixels.end(), {RedOf(c), GreenOf(c), BlueOf(c), AlphaOf(c)});
  return out;
}

// The largest difference of one channel between two pictures of one size; -1
// when the sizes differ or a picture is empty.
inline int WorstDifference(const TRgba& a, const TRgba& b) {
  if (a.Width != b.Width || a.Height != b.Height || a.Pixels.empty() || a.Pixels.size() != b.Pixels.size()) return -1;
  int worst = 0;
  for (size_t i = 0; i < a.Pixels.size(); ++i) worst = std::max(worst, std::abs(int(a.Pixels[i]) - int(b.Pixels[i])));
  return worst;
}

// The picture turned a quarter anticlockwise.
inline TRgba TurnedLeft(const TRgba& p) {
  TRgba out{p.Height, p.Width, std::vector<uint8_t>(p.Pixels.size())};
  for (int y = 0; y < p.Height; ++y)
    for (int x = 0; x < p.Width; ++x)
      std::copy_n(&p.Pixels[(size_t(y) * size_t(p.Width) + size_t(x)) * 4], 4,
                  &out.Pixels[(size_t(p.Width - 1 - x) * size_t(out.Width) + size_t(y)) * 4]);
  return out;
}

// Loads a file with the reader, collecting its warnings.
template <class TReader>
void LoadFile(TReader& reader, const std::string& path, std::vector<std::string>* warnings = nullptr) {
  reader.OnWarning = [warnings](const std::string& m) {
    if (warnings) warnings->push_back(m);
  };
  TFileStream stream(path);
  reader.LoadFromStream(stream);
}

// Loads bytes with the reader, collecting its warnings.
template <class TReader>
void LoadBytes(TReader& reader, const std::vector<uint8_t>& bytes, std::vector<std::string>* warnings = nullptr) {
  reader.OnWarning = [warnings](const std::string& m) {
    if (warnings) warnings->push_back(m);
  };
  TBorrowedMemoryStream stream(bytes.data(), bytes.size());
  reader.LoadFromStream(stream);
}

}  // namespace vorlo::test
