// Memory of GIF files whose frames announce far more pixels than their data
// hold: each frame, and all frames of an image together, stay within the
// pixel count of the largest surface.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "core/Bitmap.h"
#include "core/Exceptions.h"
#include "core/Stream.h"
#include "formats/GIFImage.h"
#include "raster/Bitmap32.h"

namespace vorlo {
namespace {

using test::Put16;

// A GIF with `frames` frames of w x h pixels whose image data end at once
// (the minimum code size, then the sub-block terminator).
std::vector<uint8_t> EmptyFrames(int frames, uint16_t w, uint16_t h) {
  std::vector<uint8_t> d = {'G', 'I', 'F', '8', '9', 'a'};
  Put16(d, 16);
  Put16(d, 16);
  d.insert(d.end(), {0, 0, 0});
  for (int i = 0; i < frames; ++i) {
    d.push_back(',');
    Put16(d, 0);
    Put16(d, 0);
    Put16(d, w);
    Put16(d, h);
    d.insert(d.end(), {0, 2, 0});
  }
  d.push_back(';');
  return d;
}

void Load(TGIFImage& image, const std::vector<uint8_t>& bytes) {
  TBorrowedMemoryStream stream(bytes.data(), bytes.size());
  image.LoadFromStream(stream);
}

TEST(GIFLimits, ManySmallFramesLoad) {
  TGIFImage image;
  image.WarningHandler = [](TGIFImage&, int, const std::string&) {};
  Load(image, EmptyFrames(500, 64, 64));
  EXPECT_EQ(image.Frames.Items.size(), 500u);
}

TEST(GIFLimits, FramesTogetherGetNoMorePixelsThanOneFrameMay) {
  // 16384 x 8192 is half of what one frame may have: two such frames load, a
  // third one is refused. Loading again starts counting afresh.
  ASSERT_EQ(int64_t(16384) * 8192 * 2 * 4, kMaxPixelBytes);
  TGIFImage image;
  image.WarningHandler = [](TGIFImage&, int, const std::string&) {};
  Load(image, EmptyFrames(2, 16384, 8192));
  EXPECT_EQ(image.Frames.Items.size(), 2u);
  Load(image, EmptyFrames(2, 16384, 8192));
  EXPECT_EQ(image.Frames.Items.size(), 2u);
  try {
    Load(image, EmptyFrames(3, 16384, 8192));
    FAIL() << "loaded";
  } catch (const EOutOfResources& e) {
    EXPECT_STREQ(e.what(), SOutOfResourcesDIB);
  }
}

TEST(GIFLimits, AHugeScreenLoadsButNoSurfaceTakesIt) {
  // The screen is not held in memory while loading; a surface of 65535 x 65535
  // pixels (16 GiB) is refused.
  std::vector<uint8_t> d = EmptyFrames(1, 1, 1);
  d[6] = d[7] = d[8] = d[9] = 0xFF;
  TGIFImage image;
  image.WarningHandler = [](TGIFImage&, int, const std::string&) {};
  Load(image, d);
  EXPECT_EQ(image.Width(), 65535);
  TBitmap32 surface;
  EXPECT_THROW(surface.ImportPicture(&image), EOutOfResources);
  EXPECT_TRUE(surface.Empty());
}

}  // namespace
}  // namespace vorlo
