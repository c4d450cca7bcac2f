// Small files whose headers announce huge images: what they make us allocate
// stays within the bitmap limit, and files beyond it are refused before
// anything of their size is allocated or decoded. JPEG: the decoded bitmap and
// libjpeg's own buffers; icons: the 32-bit colours they keep.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "core/Bitmap.h"
#include "core/Exceptions.h"
#include "core/Stream.h"
#include "formats/Icon.h"
#include "formats/JPEGImage.h"

extern "C" {
#include <jpeglib.h>
}

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;

// A small colour JPEG (all components sampled 1x1), progressive or not.
Bytes SmallJpeg(bool progressive) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = 16;
  c.image_height = 16;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  Bytes row(16 * 3);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16 * 3; ++x) row[size_t(x)] = uint8_t(x * 5 + y * 9);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  Bytes bytes(out, out + size);
  free(out);
  jpeg_destroy_compress(&c);
  return bytes;
}

// Writes a new size into the frame header (SOF0 or SOF2).
Bytes Resized(Bytes jpeg, uint16_t width, uint16_t height) {
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
      jpeg[i + 5] = uint8_t(height >> 8);
      jpeg[i + 6] = uint8_t(height);
      jpeg[i + 7] = uint8_t(width >> 8);
      jpeg[i + 8] = uint8_t(width);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

std::unique_ptr<TJPEGImage> LoadBytes(const Bytes& bytes) {
  auto image = std::make_unique<TJPEGImage>();
  TBorrowedMemoryStream stream(bytes.data(), bytes.size());
  image->LoadFromStream(stream);
  return image;
}

TEST(JpegLimits, TheFixtureDecodesAtItsRealSize) {
  for (bool progressive : {false, true}) {
    auto image = LoadBytes(SmallJpeg(progressive));
    EXPECT_EQ(image->Bitmap().Width(), 16);
    EXPECT_EQ(image->Bitmap().Height(), 16);
  }
}

TEST(JpegLimits, AHeaderAnnouncingABitmapAboveTheLimitIsRefusedBeforeDecoding) {
  // 65500 x 65500 x 3 bytes is about 12 GiB; progressive files would also make
  // libjpeg ask for twice that for its coefficients.
  for (bool progressive : {false, true}) {
    auto image = LoadBytes(Resized(SmallJpeg(progressive), 65500, 65500));
    EXPECT_EQ(image->Width(), 65500);  // the header alone loads
    try {
      image->Bitmap();
      FAIL() << "decoded";
    } catch (const EOutOfResources& e) {
      EXPECT_STREQ(e.what(), SOutOfResourcesDIB);
    }
  }
}

TEST(JpegLimits, ProgressiveBuffersAboveTheLimitEndInTheLibraryError) {
  // 15000 x 15000: the bitmap (about 640 MiB) is allowed, but the coefficients
  // of three full-resolution components need about 1.3 GiB.
  const int64_t stride = RowStride(15000, 24);
  ASSERT_LE(stride * 15000, kMaxPixelBytes);
  auto image = LoadBytes(Resized(SmallJpeg(true), 15000, 15000));
  try {
    image->Bitmap();
    FAIL() << "decoded";
  } catch (const EJPEG& e) {
    EXPECT_EQ(std::string(e.what()).rfind("JPEG error #", 0), 0u) << e.what();
  }
}

// An icon with one run-length encoded 8-bit entry of w x h pixels whose data
// end at once (end of bitmap): every pixel is colour 0.
Bytes RleIcon(uint32_t w, uint32_t h) {
  Bytes entry;
  test::Put32(entry, 40);
  test::Put32(entry, w);
  test::Put32(entry, h * 2);  // colour rows and mask rows
  test::Put16(entry, 1);
  test::Put16(entry, 8);
  test::Put32(entry, 1);  // BI_RLE8
  for (int i = 0; i < 3; ++i) test::Put32(entry, 0);
  test::Put32(entry, 1);  // one colour
  test::Put32(entry, 0);
  test::Put32(entry, 0x00336699);
  entry.insert(entry.end(), {0, 1});
  Bytes file;
  test::Put16(file, 0);
  test::Put16(file, 1);
  test::Put16(file, 1);
  file.insert(file.end(), {0, 0, 0, 0});
  test::Put16(file, 1);
  test::Put16(file, 8);
  test::Put32(file, uint32_t(entry.size()));
  test::Put32(file, 22);
  file.insert(file.end(), entry.begin(), entry.end());
  return file;
}

TEST(HugeIcon, ASmallEntryLoadsAndAnEntryBeyondTheLimitIsRefused) {
  {
    const Bytes bytes = RleIcon(64, 32);
    TBorrowedMemoryStream stream(bytes.data(), bytes.size());
    TIcon icon;
    icon.LoadFromStream(stream);
    EXPECT_EQ(icon.Width(), 64);
    EXPECT_EQ(icon.Height(), 32);
  }
  // 32768 x 32768 colours of 4 bytes are 4 GiB (the 8-bit bitmap alone would
  // be allowed at 1 GiB).
  const Bytes bytes = RleIcon(32768, 32768);
  TBorrowedMemoryStream stream(bytes.data(), bytes.size());
  TIcon icon;
  try {
    icon.LoadFromStream(stream);
    FAIL() << "loaded";
  } catch (const EOutOfResources& e) {
    EXPECT_STREQ(e.what(), SOutOfResourcesDIB);
  }
}

// A BMP file header and a 40-byte raster header with no palette; `pixels`
// bytes of pixel data follow.
Bytes BmpHeader(int32_t w, int32_t h, uint16_t bits, size_t pixels) {
  Bytes d = {'B', 'M'};
  test::Put32(d, uint32_t(54 + pixels));
  test::Put32(d, 0);
  test::Put32(d, 54);
  test::Put32(d, 40);
  test::Put32(d, uint32_t(w));
  test::Put32(d, uint32_t(h));
  test::Put16(d, 1);
  test::Put16(d, bits);
  for (int i = 0; i < 6; ++i) test::Put32(d, 0);
  d.resize(d.size() + pixels, 0x40);
  return d;
}

TEST(HugeBitmap, HeadersBeyondTheLimitOrTheDataFailCleanly) {
  // 65535 x 65535 at 32 bits: 16 GiB, refused before any pixel memory.
  {
    const Bytes bytes = BmpHeader(65535, 65535, 32, 16);
    TBorrowedMemoryStream stream(bytes.data(), bytes.size());
    TBitmap bitmap;
    EXPECT_THROW(bitmap.LoadBitmapStream(stream), EOutOfResources);
  }
  // 16000 x 16000 at 24 bits is allowed (about 730 MiB), but 16 bytes of data
  // cannot hold it.
  {
    const Bytes bytes = BmpHeader(16000, 16000, 24, 16);
    TBorrowedMemoryStream stream(bytes.data(), bytes.size());
    TBitmap bitmap;
    EXPECT_THROW(bitmap.LoadBitmapStream(stream), EInvalidGraphic);
  }
}

}  // namespace
}  // namespace vorlo
