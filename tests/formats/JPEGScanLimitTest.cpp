// Progressive JPEG files made to cost time: each scan is a pass over every
// coefficient, so a file of many tiny scans, or of scans that contradict the
// progression, is refused instead of decoded for seconds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ReaderTestSupport.h"
#include "TestSupport.h"
#include "codecs/JPEGGlue.h"
#include "core/Stream.h"
#include "formats/JPEGImage.h"

extern "C" {
#include <jpeglib.h>
}

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;

// A 16x16 grey progressive JPEG: the DC scan, then AC coefficients 1 to
// `last` each in a scan of its own, in two steps of successive approximation
// when `refine` (the first bits of each, then the refinements): 1 + last or
// 1 + 2 x last scans, all of them valid.
Bytes ManyScans(int last, bool refine) {
  std::vector<jpeg_scan_info> scans;
  scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, 0, 0, 0, 0});
  for (int k = 1; k <= last; ++k) scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, k, k, 0, refine ? 1 : 0});
  if (refine)
    for (int k = 1; k <= last; ++k) scans.push_back(jpeg_scan_info{1, {0, 0, 0, 0}, k, k, 1, 0});
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = 16;
  c.image_height = 16;
  c.input_components = 1;
  c.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  c.scan_info = scans.data();
  c.num_scans = int(scans.size());
  jpeg_start_compress(&c, TRUE);
  Bytes row(16);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) row[size_t(x)] = uint8_t(x * 13 + y * 7);
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  Bytes bytes(out, out + size);
  free(out);
  jpeg_destroy_compress(&c);
  return bytes;
}

// The file with the scan that starts at the n-th SOS marker written twice.
Bytes WithScanRepeated(const Bytes& jpeg, int n) {
  size_t start = 0;
  int seen = 0;
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA && seen++ == n) {
      start = i;
      break;
    }
  // The scan's data end at the next marker that is neither a stuffed zero nor a restart.
  size_t end = start + 2;
  while (end + 1 < jpeg.size() && !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 &&
                                    (jpeg[end + 1] < 0xD0 || jpeg[end + 1] > 0xD7) && end > start + 4))
    ++end;
  Bytes out(jpeg.begin(), jpeg.begin() + ptrdiff_t(end));
  out.insert(out.end(), jpeg.begin() + ptrdiff_t(start), jpeg.begin() + ptrdiff_t(end));
  out.insert(out.end(), jpeg.begin() + ptrdiff_t(end), jpeg.end());
  return out;
}

std::string LoadError(const Bytes& file) {
  try {
    TBorrowedMemoryStream stream(file.data(), file.size());
    TJPEGImage image;
    image.LoadFromStream(stream);
    image.Bitmap();
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

TEST(JPEGScanLimit, ManyScansOrABogusProgressionFail) {
  EXPECT_EQ(LoadError(ManyScans(63, false)), "") << "64 scans decode";
  EXPECT_EQ(LoadError(ManyScans(63, true)), "JPEG error #1000: Too many scans in progressive JPEG file (more than " +
                                                std::to_string(kMaxJpegScans) + ")");
  // Coefficient 1's refinement (scan 11 of 1 + 2 x 10) once more: the same bit sent twice.
  const Bytes refined = ManyScans(10, true);
  EXPECT_EQ(LoadError(refined), "");
  const std::string bogus = LoadError(WithScanRepeated(refined, 11));
  EXPECT_EQ(bogus.rfind("JPEG error #", 0), 0u) << bogus;
  EXPECT_NE(bogus.find("Inconsistent progression sequence"), std::string::npos) << bogus;
}

}  // namespace
}  // namespace vorlo
