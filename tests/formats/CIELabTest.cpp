// CIE L*a*b* pictures of the TIFF and Photoshop readers against ImageMagick's
// decode of the same files: TIFF files that ImageMagick writes, and Photoshop
// files of a spread of L*a*b* samples written here (ImageMagick writes no
// L*a*b* Photoshop files). The conversion takes D65 as the reference white;
// the two decoders differ by rounding and, near the edge of the sRGB gamut, by
// ImageMagick's chroma centre of 127.5 where the files mean 128.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ReaderTestSupport.h"
#include "TestSupport.h"
#include "formats/PSDGraphic.h"
#include "formats/TIFFGraphic.h"

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;

struct TAgreement {
  double Mean = 0;           // mean of the largest channel difference per pixel
  double WithinSixteen = 0;  // share of pixels no channel of which is more than 16 off
};

// Our pixels against ImageMagick's RGB bytes of the same file.
TAgreement Compare(const TBitmap& image, const Bytes& expected) {
  std::vector<TColor32> pixels(size_t(image.Width()) * size_t(image.Height()));
  image.CopyTo32(pixels.data(), image.Width());
  EXPECT_EQ(expected.size(), pixels.size() * 3);
  if (expected.size() != pixels.size() * 3 || pixels.empty()) return {1e9, 0};
  double sum = 0, close = 0;
  for (size_t i = 0; i < pixels.size(); ++i) {
    const uint8_t* e = expected.data() + 3 * i;
    const int worst = std::max({std::abs(int(RedOf(pixels[i])) - e[0]), std::abs(int(GreenOf(pixels[i])) - e[1]),
                                std::abs(int(BlueOf(pixels[i])) - e[2])});
    sum += worst;
    close += worst <= 16;
  }
  return {sum / double(pixels.size()), close / double(pixels.size())};
}

bool HaveImageMagick() { return test::RunCommand("/usr/bin/convert -version > /dev/null 2>&1") == 0; }

Bytes DecodeWithImageMagick(const std::string& file, const std::string& dir) {
  const std::string out = dir + "/decoded.rgb";
  EXPECT_EQ(test::RunCommand("/usr/bin/convert '" + file + "[0]' -depth 8 rgb:" + out), 0) << file;
  return test::ReadFile(out);
}

TEST(CIELab, TiffAgreesWithImageMagick) {
  if (!HaveImageMagick()) GTEST_SKIP() << "no ImageMagick";
  test::TempDir dir;
  const std::string src = dir.File("src.png");
  // Colours of a photograph's saturation: ImageMagick reads a* and b* half a
  // unit off (as if centred at 127.5 of 255), which moves colours at the very
  // edge of the sRGB gamut by more than 16 levels.
  ASSERT_EQ(test::RunCommand("/usr/bin/convert -seed 9 -size 61x37 plasma:fractal -modulate 100,70 -depth 8 " + src),
            0);
  for (const char* depth : {"8", "16"}) {
    const std::string tif = dir.File(std::string("lab") + depth + ".tif");
    ASSERT_EQ(test::RunCommand("/usr/bin/convert " + src + " -colorspace Lab -depth " + depth + " " + tif), 0);
    test::TLoaded<TTIFFGraphic> l;
    test::Load(l, test::ReadFile(tif));
    ASSERT_EQ(l.Image.ImageProperties.Scheme, schemeCIELab) << depth;
    const TAgreement a = Compare(l.Image, DecodeWithImageMagick(tif, dir.Path().string()));
    EXPECT_LE(a.Mean, 4) << depth;
    EXPECT_GE(a.WithinSixteen, 0.99) << depth;
  }
}

// A Photoshop file of L*a*b* planes (L 0..255 for 0..100, a* and b* around
// 128), 8 or 16 bits, uncompressed.
Bytes LabPsd(uint32_t width, uint32_t height, uint16_t depth, const std::vector<Bytes>& planes) {
  Bytes b = {'8', 'B', 'P', 'S'};
  test::Put16BE(b, 1);
  b.insert(b.end(), 6, 0);
  test::Put16BE(b, 3);
  test::Put32BE(b, height);
  test::Put32BE(b, width);
  test::Put16BE(b, depth);
  test::Put16BE(b, 9);  // Lab
  for (int section = 0; section < 3; ++section) test::Put32BE(b, 0);
  test::Put16BE(b, 0);  // raw
  for (const Bytes& plane : planes)
    for (uint8_t v : plane) {
      if (depth == 16)
        test::Put16BE(b, v * 257u);
      else
        b.push_back(v);
    }
  return b;
}

TEST(CIELab, PhotoshopAgreesWithImageMagick) {
  if (!HaveImageMagick()) GTEST_SKIP() << "no ImageMagick";
  test::TempDir dir;
  // Every lightness, and a* and b* from -60 to +60 across the picture.
  const uint32_t w = 64, h = 64;
  std::vector<Bytes> planes(3);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      planes[0].push_back(uint8_t((x * 4 + y) % 256));
      planes[1].push_back(uint8_t(128 + int(y * 120 / h) - 60));
      planes[2].push_back(uint8_t(128 + int(x * 120 / w) - 60));
    }
  for (uint16_t depth : {8, 16}) {
    const std::string psd = dir.File("lab" + std::to_string(depth) + ".psd");
    const Bytes file = LabPsd(w, h, depth, planes);
    test::WriteFile(psd, file);
    test::TLoaded<TPSDGraphic> l;
    test::Load(l, file);
    const TAgreement a = Compare(l.Image, DecodeWithImageMagick(psd, dir.Path().string()));
    EXPECT_LE(a.Mean, 4) << depth;
    EXPECT_GE(a.WithinSixteen, 0.99) << depth;
  }
}

}  // namespace
}  // namespace vorlo
