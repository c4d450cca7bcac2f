/*
 * Tests the base class for image readers through a small reader defined here, then the byte-level
 * helpers that come with it. The reader shows the order of a load: probe the signature, fill
 * ImageProperties, set up the colour manager, size the bitmap, then convert and report row by row.
 * The tests check that the base resets the record, that descriptors and probes answer for the
 * right class, and that progress, errors and Assign behave as expected. The helper tests work on
 * small arrays whose results can be followed by hand, with spare bytes past the working range to
 * catch overruns.
 */
#include <gtest/gtest.h>

#include <vector>

#include "TestSupport.h"
#include "core/Exceptions.h"
#include "core/Stream.h"
#include "formats/VevororEzGraphic.h"

namespace vorlo {

// A reader for a made-up format: files starting with "VZ" followed by width
// and height bytes; the pixels are 8-bit gray.
class TTestReader : public TVevororEzGraphic {
  VORLO_READER_CLASS()

 public:
  static bool ProbeStream(TStream& stream) {
    const int64_t position = stream.Position();
    char magic[2] = {};
    const bool ok = stream.Read(magic, 2) == 2 && magic[0] == 'V' && magic[1] == 'Z';
    // The position is put back on a mismatch too, so several probes can run on one stream and
    // ReadImageInfo can step over the signature itself.
    stream.SetPosition(position);
    return ok;
  }

  bool ReadImageInfo(TStream& stream, uint32_t index) override {
    // The base call clears what an earlier load left in the record. Its result is ignored because
    // the base returns false even when nothing is wrong.
    TVevororEzGraphic::ReadImageInfo(stream, index);
    if (!ProbeStream(stream)) return false;
    stream.Seek(2, soCurrent);
    ImageProperties.Width = stream.ReadByte();
    ImageProperties.Height = stream.ReadByte();
    ImageProperties.Scheme = schemeGray;
    ImageProperties.SampleBits = 8;
    ImageProperties.SampleCount = 1;
    // One strip holds the whole picture, so a height of 2 gives {2}, the value the copying test
    // looks for.
    ImageProperties.RowsPerStrip = {ImageProperties.Height};
    return true;
  }

  // The load protocol every reader follows.
  void LoadFromStream(TStream& stream) override {
    ReleaseImage();
    BasePosition = stream.Position();
    // By this point the old image is already released, so a failed load does not keep the previous
    // picture.
    if (!ReadImageInfo(stream, 0)) RaiseGraphicErrorFmt(SInvalidImage, {"VZ"});
    ColorManager.SetSourceScheme(schemeGray);
    ColorManager.SetTargetScheme(schemeGray);
    ColorManager.SetSourceSampleCount(1);
    ColorManager.SetTargetSampleCount(1);
    // The depth is taken from the colour manager, so the schemes and sample counts are set before
    // this line.
    SetDepth(ColorManager.TargetFormat());
    SetWidth(ImageProperties.Width);
    SetHeight(ImageProperties.Height);
    SetPalette(ColorManager.BuildGrayPalette(false));
    // The rectangle starts as the first row. For the 3 x 2 image the row reports carry (0, 0, 3,
    // 1) and then (0, 1, 3, 2), one row further down.
    ProgressRect = MakeRect(0, 0, Width(), 1);
    ProgressStarting(SPreparing);
    // One byte per pixel: the file's rows follow each other without padding, so each read takes
    // exactly Width() bytes.
    std::vector<uint8_t> row(Width());
    for (int32_t y = 0; y < Height(); ++y) {
      stream.ReadBuffer(row.data(), row.size());
      ColorManager.ConvertScanline(row.data(), Row(y), Width());
      ProgressRow(y + 1, Height());
    }
    ProgressEnding();
  }
};

VORLO_DEFINE_GRAPHIC_CLASS(TTestReader, TVevororEzGraphic)

namespace {

// Signature, width 3, height 2, then the rows 1 2 3 and 4 5 6. The last pixel, Row(1)[2], is
// therefore 6.
std::vector<uint8_t> TestImage() { return {'V', 'Z', 3, 2, 1, 2, 3, 4, 5, 6}; }

TEST(VevororEzGraphic, BaseReadImageInfoResetsTheRecord) {
  TVevororEzGraphic g;
  // Fields of different kinds (a number, a set, a byte table) are dirtied first, so a reset that
  // misses one of them shows up in the comparison.
  g.ImageProperties.Width = 7;
  g.ImageProperties.ImageFlags = {optTiled};
  g.ImageProperties.JPEGTables = {1, 2};
  g.ImageProperties.FilterMethod = 4;
  TMemoryStream s({1, 2, 3});
  EXPECT_FALSE(g.ReadImageInfo(s, 0));
  TImageProperties reset;
  reset.Gamma = 1.0f;
  EXPECT_EQ(g.ImageProperties, reset);
  EXPECT_TRUE(g.ImageProperties.JPEGTables.empty());
}

TEST(VevororEzGraphic, ClassDescriptorsAndProbing) {
  const TGraphicClass& base = TVevororEzGraphic::StaticClass();
  EXPECT_EQ(base.Parent, &TBitmap::StaticClass());
  // The base has no factory, so its descriptor serves only as a parent; TTestReader's descriptor
  // can create an object, as used below.
  EXPECT_EQ(base.Create, nullptr);
  EXPECT_TRUE(TTestReader::StaticClass().InheritsFrom(base));

  TMemoryStream image(TestImage()), other({1, 2, 3});
  EXPECT_FALSE(TVevororEzGraphic::ProbeStream(image));
  EXPECT_TRUE(TTestReader::ProbeStream(image));
  EXPECT_FALSE(TTestReader::ProbeStream(other));
  EXPECT_EQ(image.Position(), 0);

  // Through an instance: the test of the object's own class.
  std::unique_ptr<TGraphic> made = TTestReader::StaticClass().Create();
  auto& reader = dynamic_cast<TVevororEzGraphic&>(*made);
  EXPECT_TRUE(reader.ClassProbeStream(image));
  EXPECT_FALSE(TVevororEzGraphic().ClassProbeStream(image));

  test::TempDir dir;
  test::WriteFile(dir.File("a.vz"), TestImage());
  // The first letter matches and the second does not, so a probe that tested only one byte would
  // fail here.
  test::WriteFile(dir.File("b.vz"), {'V', 'Y'});
  EXPECT_TRUE(TTestReader::ProbeFile(dir.File("a.vz")));
  EXPECT_FALSE(TTestReader::ProbeFile(dir.File("b.vz")));
  EXPECT_FALSE(TVevororEzGraphic::ProbeFile(dir.File("a.vz")));
}

TEST(VevororEzGraphic, LoadsAndReportsProgress) {
  TTestReader r;
  std::vector<std::pair<TProgressStage, int>> stages;
  std::vector<TRect> rects;
  // Both vectors grow once per call, so rects[i] belongs to stages[i]: index 0 is the start, 1 and
  // 2 are the two rows.
  r.OnProgress = [&](TGraphic&, TProgressStage stage, int percent, bool, const TRect& rect, const std::string&) {
    stages.emplace_back(stage, percent);
    rects.push_back(rect);
  };
  TMemoryStream s(TestImage());
  r.LoadFromStream(s);
  ASSERT_EQ(r.Width(), 3);
  ASSERT_EQ(r.Height(), 2);
  EXPECT_EQ(r.Row(1)[2], 6);
  EXPECT_EQ(r.Palette()[255], (TPaletteEntry{255, 255, 255, 0}));
  // The percentages come from y + 1 over the height: 1 of 2 gives 50, 2 of 2 gives 100.
  EXPECT_EQ(stages, (std::vector<std::pair<TProgressStage, int>>{
                        {psStarting, 0}, {psRunning, 50}, {psRunning, 100}, {psEnding, 0}}));
  EXPECT_EQ(rects[1], MakeRect(0, 0, 3, 1));
  EXPECT_EQ(rects[2], MakeRect(0, 1, 3, 2));

  TMemoryStream bad({'X', 'X', 1, 1, 0});
  try {
    r.LoadFromStream(bad);
    FAIL();
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Cannot load image. Invalid or unexpected VZ image format.");
  }
}

TEST(VevororEzGraphic, CopyingBetweenReaders) {
  TTestReader source;
  TMemoryStream s(TestImage());
  source.LoadFromStream(s);

  TTestReader copy;
  copy.Assign(source);
  EXPECT_EQ(copy.Width(), 3);
  EXPECT_EQ(copy.Height(), 2);
  EXPECT_EQ(copy.ImageProperties, source.ImageProperties);
  EXPECT_EQ(copy.ImageProperties.RowsPerStrip, std::vector<uint32_t>{2});

  TBitmap plain;
  plain.Assign(source);
  EXPECT_EQ(plain.Width(), 3);
  EXPECT_EQ(plain.Row(1)[2], 6);

  // From a plain bitmap a reader takes the pixels and keeps its record.
  TTestReader other;
  // The file never sets FormatVersion, so 42 can only survive if Assign leaves the record alone.
  other.ImageProperties.FormatVersion = 42;
  other.Assign(plain);
  EXPECT_EQ(other.Width(), 3);
  EXPECT_EQ(other.ImageProperties.FormatVersion, 42u);
}

TEST(VevororEzGraphic, ErrorOperations) {
  struct Case {
    // Each call is stored rather than made, so that it throws inside the try block of the loop
    // below.
    std::function<void()> Raise;
    const char* Expected;
  };
  const Case cases[] = {
      {[] { TVevororEzGraphic::RaiseGraphicError("plain"); }, "plain"},
      {[] {
         // The first argument is itself a message text, "The compression scheme", which is placed
         // into the longer sentence ahead of the format name.
         TVevororEzGraphic::RaiseGraphicErrorFmt(SUnsupportedFeature, {SCompressionScheme, "PNG"});
       },
       "Cannot load image. The compression scheme is not supported for PNG files."},
      {[] { TVevororEzGraphic::RaiseGraphicErrorFmt(SInvalidColorFormat, {"PCX"}); },
       "Invalid color format in PCX file."},
  };
  for (const Case& c : cases) {
    try {
      c.Raise();
      ADD_FAILURE();
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), c.Expected);
    }
  }
}

TEST(VevororEzGraphic, ByteSwaps) {
  EXPECT_EQ(SwapLong(0x78563412u), 0x12345678u);  // bytes 12 34 56 78 become 78 56 34 12
  std::vector<uint8_t> words{1, 2, 3, 4, 5};
  // The count is in words, not bytes: 2 swaps four bytes and leaves the fifth.
  SwapWords(words.data(), 2);
  EXPECT_EQ(words, (std::vector<uint8_t>{2, 1, 4, 3, 5}));
  SwapWords(words.data(), 0);
  EXPECT_EQ(words, (std::vector<uint8_t>{2, 1, 4, 3, 5}));
  std::vector<uint8_t> longs{1, 2, 3, 4, 5, 6, 7, 8, 9};
  SwapLongs(longs.data() + 1, 2);  // unaligned
  EXPECT_EQ(longs, (std::vector<uint8_t>{1, 5, 4, 3, 2, 9, 8, 7, 6}));
}

TEST(VevororEzGraphic, UndoPredictor) {
  using Row = std::vector<uint8_t>;
  Row row3{10, 20, 30, 1, 1, 1};
  // n counts the pixels after the first, which has nothing to its left. Here n = 1 adds 10, 20, 30
  // to the second pixel, channel by channel.
  UndoPredictor3(row3, 1);
  EXPECT_EQ(row3, (Row{10, 20, 30, 11, 21, 31}));

  Row row1{250, 10, 1, 7};
  // 250 + 10 is 260, stored as 4; then 4 + 1 gives 5.
  UndoPredictor1(row1, 2);  // modulo 256; the last byte is beyond n
  EXPECT_EQ(row1, (Row{250, 4, 5, 7}));

  Row row4{1, 2, 3, 4, 1, 1, 1, 1, 2, 2, 2, 2};
  UndoPredictor4(row4, 2);
  EXPECT_EQ(row4, (Row{1, 2, 3, 4, 2, 3, 4, 5, 4, 5, 6, 7}));

  // n beyond the row (width 0 gives n = 0xFFFFFFFF) touches only the row.
  Row storage{5, 5, 5, 9};
  // The span covers three of the four bytes, so the 9 behind it shows whether the huge n was
  // limited to the span's size.
  UndoPredictor1(std::span<uint8_t>(storage.data(), 3), 0xFFFFFFFFu);
  EXPECT_EQ(storage, (Row{5, 10, 15, 9}));
  UndoPredictor3(std::span<uint8_t>(), 0xFFFFFFFFu);
}

TEST(VevororEzGraphic, Upsample2x) {
  std::vector<uint8_t> plane{0, 100, 0, 0, 100, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The 2 x 2 source sits in the top left corner and is doubled in place. New samples average
  // their neighbours: (0 + 100 + 1) / 2 = 50, and the centre is (0 + 100 + 100 + 200 + 2) / 4 =
  // 100. The last column and row have no further neighbour and are repeated.
  Upsample2x(2, 2, 4, plane);
  EXPECT_EQ(plane, (std::vector<uint8_t>{0, 50, 100, 100, 50, 100, 150, 150, 100, 150, 200, 200, 100, 150, 200, 200}));

  // A 3 x 2 plane in a wider stride: the columns past 2w stay as they were.
  std::vector<uint8_t> wide{10, 20, 40, 0, 0, 0, 9, 30, 40, 50, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 9};
  Upsample2x(3, 2, 7, wide);
  EXPECT_EQ(wide, (std::vector<uint8_t>{10, 15, 20, 30, 40, 40, 9,  //
                                        20, 25, 30, 38, 45, 45, 9,  // (10+30+1)/2, (10+20+30+40+2)/4, ...
                                        30, 35, 40, 45, 50, 50, 9,  //
                                        30, 35, 40, 45, 50, 50, 9}));

  // A plane too small for the doubled image is left alone.
  std::vector<uint8_t> small{1, 2, 3, 4};
  // The result would need 4 rows of stride 4, 16 bytes, and the vector holds 4.
  Upsample2x(2, 2, 4, small);
  EXPECT_EQ(small, (std::vector<uint8_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace vorlo
