// A JPEG's EXIF orientation: the picture is turned and mirrored upright before
// anybody sees it, unless that is switched off; a damaged EXIF block never
// fails the load.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "TestSupport.h"
#include "core/Bitmap.h"
#include "core/Canvas.h"
#include "core/Exceptions.h"
#include "core/Picture.h"
#include "core/Stream.h"
#include "formats/JPEGImage.h"
#include "raster/Bitmap32.h"

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;

// 16- and 32-bit values in a TIFF block's byte order.
struct Tiff {
  bool Big;
  Bytes Data;
  void U16(uint32_t v) {
    if (Big)
      test::Put16BE(Data, v);
    else
      test::Put16(Data, v);
  }
  void U32(uint32_t v) {
    if (Big)
      test::Put32BE(Data, v);
    else
      test::Put32(Data, v);
  }
};

// One directory entry: tag, type, count, and a value that fits the entry.
struct Entry {
  uint16_t Tag, Type;
  uint32_t Count, Value;
};

// The TIFF block of an EXIF segment: header, then the first directory with
// `entries` at offset 8 (a directory announcing `announced` entries, when
// given, ends early).
Bytes ExifTiff(bool big, const std::vector<Entry>& entries, int announced = -1) {
  Tiff t{big, {}};
  t.Data = big ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
  t.U16(42);
  t.U32(8);
  t.U16(announced >= 0 ? uint32_t(announced) : uint32_t(entries.size()));
  for (const Entry& e : entries) {
    t.U16(e.Tag);
    t.U16(e.Type);
    t.U32(e.Count);
    if (e.Type == 3) {  // a SHORT sits in the first two bytes of the value field
      t.U16(e.Value);
      t.U16(0);
    } else {
      t.U32(e.Value);
    }
  }
  if (announced < 0) t.U32(0);  // no next directory
  return t.Data;
}

Bytes OrientationTiff(bool big, uint32_t value) {
  // A tag before the orientation (the picture's width) that must be passed over.
  return ExifTiff(big, {{0x0100, 4, 1, 48}, {0x0112, 3, 1, value}});
}

// The JPEG with an APP1 segment inserted after its SOI marker: `prefix`
// ("Exif\0\0" for EXIF) then `body`.
Bytes WithApp1(const Bytes& jpeg, const Bytes& body, const std::string& prefix = std::string("Exif\0\0", 6)) {
  // Laid out in a buffer of the final size: SOI, the APP1 marker and length,
  // the prefix, the body, then the rest of the stream.
  const size_t length = 2 + prefix.size() + body.size();
  Bytes out(jpeg.size() + 2 + length);
  auto at = std::copy(jpeg.begin(), jpeg.begin() + 2, out.begin());
  *at++ = 0xFF;
  *at++ = 0xE1;
  *at++ = uint8_t(length >> 8);
  *at++ = uint8_t(length);
  at = std::copy(prefix.begin(), prefix.end(), at);
  at = std::copy(body.begin(), body.end(), at);
  std::copy(jpeg.begin() + 2, jpeg.end(), at);
  return out;
}

// The upright pixel (ux, uy) of a stored picture of w x h pixels, as the EXIF
// orientation values describe the stored picture: where row 0 and column 0
// of the stored picture appear when it is shown.
std::pair<int, int> StoredPixelOf(int orientation, int ux, int uy, int w, int h) {
  switch (orientation) {
    case 2:
      return {w - 1 - ux, uy};  // row 0 at the top, column 0 at the right
    case 3:
      return {w - 1 - ux, h - 1 - uy};  // row 0 at the bottom, column 0 at the right
    case 4:
      return {ux, h - 1 - uy};  // row 0 at the bottom, column 0 at the left
    case 5:
      return {uy, ux};  // row 0 at the left, column 0 at the top
    case 6:
      return {uy, h - 1 - ux};  // row 0 at the right, column 0 at the top
    case 7:
      return {w - 1 - uy, h - 1 - ux};  // row 0 at the right, column 0 at the bottom
    case 8:
      return {w - 1 - uy, ux};  // row 0 at the left, column 0 at the bottom
    default:
      return {ux, uy};
  }
}

std::vector<TColor32> Pixels32(const TBitmap& b) {
  std::vector<TColor32> out(size_t(b.Width()) * size_t(b.Height()));
  b.CopyTo32(out.data(), b.Width());
  return out;
}

class JpegOrientation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (test::RunCommand("/usr/bin/convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  }
  test::TempDir FDir;

  // A 48x32 picture that looks different turned or mirrored any way.
  Bytes MakeJpeg(const std::string& options = "") {
    const std::string path = FDir.File("made.jpg");
    EXPECT_EQ(test::RunCommand("/usr/bin/convert -size 48x32 gradient:red-blue -swirl 90 -fill yellow -draw "
                               "'rectangle 2,2 13,9' " +
                               options + " -quality 90 " + path),
              0);
    return test::ReadFile(path);
  }
  std::string Save(const std::string& name, const Bytes& bytes) {
    const std::string path = FDir.File(name);
    test::WriteFile(path, bytes);
    return path;
  }
  // The picture as stored: decoded with the orientation switched off.
  std::vector<TColor32> Stored(const std::string& path) {
    TJPEGImage j;
    j.SetAutoOrient(false);
    j.LoadFromFile(path);
    return Pixels32(j.Bitmap());
  }
  // ImageMagick's upright decode of a file (its own reading of the tag), as
  // 0x00RRGGBB values.
  std::vector<uint32_t> ImageMagickUpright(const std::string& path, int& w, int& h) {
    const std::string ppm = FDir.File("im.ppm");
    EXPECT_EQ(test::RunCommand("/usr/bin/convert -define jpeg:dct-method=float " + path + " -auto-orient " + ppm), 0);
    const Bytes ref = test::ReadFile(ppm);
    // "P6\nW H\n255\n"
    int fields[3] = {0, 0, 0}, field = 0;
    size_t at = 2;
    while (field < 3) {
      while (at < ref.size() && std::isspace(ref[at])) ++at;
      while (at < ref.size() && std::isdigit(ref[at])) fields[field] = fields[field] * 10 + (ref[at++] - '0');
      ++field;
    }
    ++at;
    w = fields[0], h = fields[1];
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    for (size_t i = 0; i < px.size() && at + 3 * i + 2 < ref.size(); ++i)
      px[i] = (uint32_t(ref[at + 3 * i]) << 16) | (uint32_t(ref[at + 3 * i + 1]) << 8) | ref[at + 3 * i + 2];
    return px;
  }
};

int WorstDifference(const std::vector<TColor32>& ours, const std::vector<uint32_t>& theirs) {
  int worst = 0;
  for (size_t i = 0; i < ours.size() && i < theirs.size(); ++i)
    for (int shift : {0, 8, 16})
      worst = std::max(worst, std::abs(int((ours[i] >> shift) & 255) - int((theirs[i] >> shift) & 255)));
  return worst;
}

TEST_F(JpegOrientation, EveryValueInBothByteOrdersShowsTheUprightPicture) {
  const Bytes plain = MakeJpeg();
  const std::vector<TColor32> stored = Stored(Save("plain.jpg", plain));
  const int w = 48, h = 32;
  ASSERT_EQ(stored.size(), size_t(w * h));
  for (bool big : {false, true}) {
    for (int value = 1; value <= 8; ++value) {
      SCOPED_TRACE(testing::Message() << (big ? "MM" : "II") << " orientation " << value);
      const std::string path = Save("o.jpg", WithApp1(plain, OrientationTiff(big, uint32_t(value))));
      TJPEGImage j;
      j.LoadFromFile(path);
      EXPECT_EQ(j.Orientation(), value);
      const bool swapped = value >= 5;
      const int uw = swapped ? h : w, uh = swapped ? w : h;
      ASSERT_EQ(j.Width(), uw);
      ASSERT_EQ(j.Height(), uh);
      const TBitmap& b = j.Bitmap();
      ASSERT_EQ(b.Width(), uw);
      ASSERT_EQ(b.Height(), uh);
      // Exactly the stored pixels, moved where the value says.
      const std::vector<TColor32> upright = Pixels32(b);
      int wrong = 0;
      for (int uy = 0; uy < uh; ++uy)
        for (int ux = 0; ux < uw; ++ux) {
          const auto [sx, sy] = StoredPixelOf(value, ux, uy, w, h);
          wrong += upright[size_t(uy * uw + ux)] != stored[size_t(sy * w + sx)];
        }
      EXPECT_EQ(wrong, 0);
      // An independent decoder turns it the same way.
      int iw = 0, ih = 0;
      const std::vector<uint32_t> im = ImageMagickUpright(path, iw, ih);
      EXPECT_EQ(iw, uw);
      EXPECT_EQ(ih, uh);
      EXPECT_LE(WorstDifference(upright, im), 3);
      // The surface import (colour pixels decoded straight into the surface)
      // shows the same picture.
      TJPEGImage drawn;
      drawn.LoadFromFile(path);
      TBitmap32 surface;
      surface.ImportPicture(&drawn);
      ASSERT_EQ(surface.Width(), uw);
      EXPECT_EQ(std::memcmp(surface.Bits(), upright.data(), upright.size() * 4), 0);
    }
  }
}

TEST_F(JpegOrientation, GreyAndCmykPicturesAreTurnedToo) {
  for (const char* options : {"-colorspace gray", "-colorspace cmyk"}) {
    SCOPED_TRACE(options);
    const Bytes plain = MakeJpeg(options);
    const std::vector<TColor32> stored = Stored(Save("plain.jpg", plain));
    for (int value : {3, 6, 7}) {
      SCOPED_TRACE(value);
      TJPEGImage j;
      j.LoadFromFile(Save("o.jpg", WithApp1(plain, OrientationTiff(false, uint32_t(value)))));
      const std::vector<TColor32> upright = Pixels32(j.Bitmap());
      const int uw = j.Width(), uh = j.Height();
      ASSERT_EQ(upright.size(), stored.size());
      int wrong = 0;
      for (int uy = 0; uy < uh; ++uy)
        for (int ux = 0; ux < uw; ++ux) {
          const auto [sx, sy] = StoredPixelOf(value, ux, uy, 48, 32);
          wrong += upright[size_t(uy * uw + ux)] != stored[size_t(sy * 48 + sx)];
        }
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST_F(JpegOrientation, SwitchedOffThePictureStaysAsStored) {
  const Bytes plain = MakeJpeg();
  const std::string path = Save("six.jpg", WithApp1(plain, OrientationTiff(true, 6)));
  TPictureFormatList formats;
  formats.AddFileFormat("jpg", "", TJPEGImage::StaticClass());
  TPicture picture(formats);
  picture.AutoOrient = false;
  picture.LoadFromFile(path);
  EXPECT_EQ(picture.Width(), 48);
  EXPECT_EQ(picture.Height(), 32);
  auto& j = dynamic_cast<TJPEGImage&>(*picture.Graphic());
  EXPECT_EQ(j.Orientation(), 6);
  EXPECT_EQ(Pixels32(j.Bitmap()), Stored(Save("plain.jpg", plain)));
  // Switched on again, the decoded picture is made anew, upright.
  j.SetAutoOrient(true);
  EXPECT_EQ(j.Bitmap().Width(), 32);
  picture.AutoOrient = true;
  picture.LoadFromFile(path);
  EXPECT_EQ(picture.Width(), 32);
}

TEST_F(JpegOrientation, DamagedOrForeignExifBlocksShowThePictureAsStored) {
  const Bytes plain = MakeJpeg();
  const std::vector<TColor32> stored = Stored(Save("plain.jpg", plain));
  Bytes pastTheEnd = OrientationTiff(false, 6);
  pastTheEnd[4] = 200;  // the first directory's offset lies past the block
  Bytes badOrder = OrientationTiff(false, 6);
  badOrder[0] = badOrder[1] = 'X';
  Bytes notTiff = OrientationTiff(true, 6);
  notTiff[3] = 43;
  struct Case {
    const char* Name;
    Bytes Jpeg;
    int Orientation;
  };
  const Case cases[] = {
      {"directory past the end", WithApp1(plain, pastTheEnd), 1},
      {"unknown byte order", WithApp1(plain, badOrder), 1},
      {"not 42", WithApp1(plain, notTiff), 1},
      {"value 0", WithApp1(plain, OrientationTiff(false, 0)), 1},
      {"value 9", WithApp1(plain, OrientationTiff(true, 9)), 1},
      {"a LONG", WithApp1(plain, ExifTiff(false, {{0x0112, 4, 1, 6}})), 1},
      {"two values", WithApp1(plain, ExifTiff(false, {{0x0112, 3, 2, 6}})), 1},
      {"directory cut short", WithApp1(plain, ExifTiff(false, {{0x0100, 4, 1, 48}}, 5)), 1},
      {"block of four bytes", WithApp1(plain, Bytes{'I', 'I', 42, 0}), 1},
      {"nothing after the name", WithApp1(plain, Bytes{}), 1},
      {"no orientation tag", WithApp1(plain, ExifTiff(true, {{0x0100, 4, 1, 48}})), 1},
      {"another kind of APP1 first",
       WithApp1(WithApp1(plain, OrientationTiff(false, 3)), OrientationTiff(false, 6), "http://ns.adobe.com/xap/1.0/"),
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TJPEGImage j;
    ASSERT_NO_THROW(j.LoadFromFile(Save("d.jpg", c.Jpeg)));
    EXPECT_EQ(j.Orientation(), c.Orientation);
    if (c.Orientation == 1) {
      EXPECT_EQ(j.Width(), 48);
      EXPECT_EQ(Pixels32(j.Bitmap()), stored);
    }
  }
}

TEST_F(JpegOrientation, ATagWrittenByExiftoolIsRead) {
  if (test::RunCommand("/usr/bin/exiftool -ver > /dev/null 2>&1") != 0) GTEST_SKIP() << "no exiftool";
  const std::string path = Save("tool.jpg", MakeJpeg());
  ASSERT_EQ(test::RunCommand("/usr/bin/exiftool -q -n -Orientation=8 -overwrite_original " + path), 0);
  TJPEGImage j;
  j.LoadFromFile(path);
  EXPECT_EQ(j.Orientation(), 8);
  int iw = 0, ih = 0;
  const std::vector<uint32_t> im = ImageMagickUpright(path, iw, ih);
  ASSERT_EQ(j.Width(), iw);
  ASSERT_EQ(j.Height(), ih);
  EXPECT_LE(WorstDifference(Pixels32(j.Bitmap()), im), 3);
}

}  // namespace
}  // namespace vorlo
