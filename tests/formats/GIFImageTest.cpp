// The GIF reader: container rules, LZW decoding and drawing, on GIF streams
// built here code by code, and compared with an independent decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "TestSupport.h"
#include "core/Canvas.h"
#include "core/Exceptions.h"
#include "core/Stream.h"
#include "formats/GIFImage.h"

namespace vorlo {
namespace {

using test::Put16;

// Packs LZW codes least significant bit first and cuts them into sub-blocks.
struct CodeWriter {
  std::vector<uint8_t> Bytes;
  uint64_t Acc = 0;
  int Bits = 0;
  void Put(int code, int width) {
    Acc |= uint64_t(code) << Bits;
    Bits += width;
    while (Bits >= 8) {
      Bytes.push_back(uint8_t(Acc));
      Acc >>= 8;
      Bits -= 8;
    }
  }
  std::vector<uint8_t> SubBlocks(int root, size_t blockSize = 255) {
    if (Bits > 0) Bytes.push_back(uint8_t(Acc)), Bits = 0, Acc = 0;
    std::vector<uint8_t> out = {uint8_t(root)};
    for (size_t i = 0; i < Bytes.size(); i += blockSize) {
      const size_t n = std::min(blockSize, Bytes.size() - i);
      out.push_back(uint8_t(n));
      out.insert(out.end(), Bytes.begin() + long(i), Bytes.begin() + long(i + n));
    }
    out.push_back(0);
    return out;
  }
};

// Image data that sends every index as a literal code, with a clear code
// often enough that the code width never grows.
std::vector<uint8_t> LiteralData(int root, const std::vector<int>& indices, bool endCode = true) {
  const int clear = 1 << root, width = root + 1;
  CodeWriter w;
  for (size_t i = 0; i < indices.size(); ++i) {
    if (i % size_t(clear - 2) == 0) w.Put(clear, width);
    w.Put(indices[i], width);
  }
  if (endCode) w.Put(clear + 1, width);
  return w.SubBlocks(root);
}

struct GifBuilder {
  std::vector<uint8_t> B;
  GifBuilder& Header(int w, int h, int tableBits = 1, const char* sig = "GIF89a") {
    B.insert(B.end(), sig, sig + 6);
    Put16(B, uint32_t(w));
    Put16(B, uint32_t(h));
    B.push_back(tableBits > 0 ? uint8_t(0x80 | (tableBits - 1)) : 0);
    B.insert(B.end(), {0, 0});
    for (int i = 0; i < (tableBits > 0 ? 1 << tableBits : 0); ++i)
      B.insert(B.end(), {uint8_t(i * 40), uint8_t(100 + i), uint8_t(255 - i * 20)});
    return *this;
  }
  GifBuilder& Control(uint8_t packed, uint8_t transparent) {
    B.insert(B.end(), {0x21, 0xF9, 4, packed, 0, 0, transparent, 0});
    return *this;
  }
  GifBuilder& Comment(const std::vector<uint8_t>& text) {
    B.insert(B.end(), {0x21, 0xFE, uint8_t(text.size())});
    B.insert(B.end(), text.begin(), text.end());
    B.push_back(0);
    return *this;
  }
  GifBuilder& App(const char* id, const std::vector<std::vector<uint8_t>>& blocks) {
    B.insert(B.end(), {0x21, 0xFF, 11});
    B.insert(B.end(), id, id + 11);
    for (const auto& b : blocks) {
      B.push_back(uint8_t(b.size()));
      B.insert(B.end(), b.begin(), b.end());
    }
    B.push_back(0);
    return *this;
  }
  GifBuilder& Image(int l, int t, int w, int h, uint8_t packed, const std::vector<uint8_t>& data,
                    int localBits = 0) {
    B.push_back(0x2C);
    Put16(B, uint32_t(l));
    Put16(B, uint32_t(t));
    Put16(B, uint32_t(w));
    Put16(B, uint32_t(h));
    B.push_back(uint8_t(packed | (localBits ? 0x80 | (localBits - 1) : 0)));
    for (int i = 0; i < (localBits ? 1 << localBits : 0); ++i) B.insert(B.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
    B.insert(B.end(), data.begin(), data.end());
    return *this;
  }
  GifBuilder& Trailer() {
    B.push_back(0x3B);
    return *this;
  }
};

struct Loaded {
  std::unique_ptr<TGIFImage> Image = std::make_unique<TGIFImage>();
  std::vector<std::string> Warnings;
  std::string Error;
};

Loaded Load(const std::vector<uint8_t>& bytes) {
  Loaded l;
  l.Image->WarningHandler = [&l](TGIFImage&, int severity, const std::string& m) {
    EXPECT_EQ(severity, 1);
    l.Warnings.push_back(m);
  };
  TBorrowedMemoryStream s(bytes.data(), bytes.size());
  try {
    l.Image->LoadFromStream(s);
  } catch (const GIFException& e) {
    l.Error = e.what();
    EXPECT_EQ(s.Position(), 0) << "the stream position is restored on failure";
  }
  l.Image->WarningHandler = nullptr;
  return l;
}

std::vector<int> FramePixels(const TGIFSubImage& f) { return std::vector<int>(f.Pixels.begin(), f.Pixels.end()); }

TEST(GifContainer, SignatureRules) {
  struct Case {
    std::vector<uint8_t> Prefix;
    const char* Sig;
    bool Loads;
  } cases[] = {{{}, "gif89a", true},  {{}, "GiF12x", true},       {{1, 2, 3, 4}, "GIF89a", true},
               {{1, 2, 3}, "GIF89a", false}, {{1, 2, 3, 4, 5}, "GIF89a", false}, {{}, "PNG89a", false}};
  for (const Case& c : cases) {
    GifBuilder g;
    g.B = c.Prefix;
    g.Header(2, 1, 1, c.Sig).Image(0, 0, 2, 1, 0, LiteralData(2, {1, 0})).Trailer();
    Loaded l = Load(g.B);
    EXPECT_EQ(l.Error.empty(), c.Loads) << c.Sig << " after " << c.Prefix.size();
    if (!c.Loads) {
      EXPECT_EQ(l.Error, "Invalid GIF signature");
    }
  }
}

TEST(GifContainer, FilesWithoutAnImageAreErrors) {
  // The stream ends after the screen: no picture, never a blank one.
  GifBuilder g;
  g.Header(7, 5, 0);
  EXPECT_EQ(Load(g.B).Error, "Premature end of data");
  // A trailer right after the screen: no image either.
  g.Trailer();
  EXPECT_EQ(Load(g.B).Error, "Invalid GIF data");
}

TEST(GifContainer, FramesExtensionsAndWarnings) {
  GifBuilder g;
  g.Header(4, 2);
  g.B.insert(g.B.end(), {0, 0});  // zero bytes between blocks are skipped
  g.Control(0x00, 3).Control(0x01, 1);
  g.Comment({0x61, 0x62, 0x00, 0x63, 0x64});
  g.App("NETSCAPE2.0", {{1, 0, 0}});
  g.App("XMP DataXMP", {{7, 8, 9}, {10}});
  g.Image(2, 1, 3, 2, 0, LiteralData(2, {1, 2, 3, 0, 1, 2}));
  g.Comment({'x'});  // extensions without an image: a frame of their own
  g.Trailer();
  Loaded l = Load(g.B);
  ASSERT_EQ(l.Error, "");
  ASSERT_EQ(l.Image->Frames.Items.size(), 2u);
  TGIFSubImage& f = *l.Image->Frames.Items[0];
  ASSERT_EQ(f.Extensions.Items.size(), 5u);
  // The first control extension is the frame's; the second's flag still counts.
  EXPECT_EQ(f.ControlExtension, f.Extensions.Items[0].get());
  EXPECT_TRUE(f.IsTransparent);
  auto* comment = dynamic_cast<TGIFCommentExtension*>(f.Extensions.Items[2].get());
  ASSERT_NE(comment, nullptr);
  EXPECT_EQ(comment->CommentLines, (std::vector<std::string>{"ab"}));
  auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(f.Extensions.Items[3].get());
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->LoopCount, 0);
  auto* other = dynamic_cast<TGIFUnknownAppExtension*>(f.Extensions.Items[4].get());
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(other->DataBlocks.size(), 2u);
  EXPECT_EQ(other->DataBlocks[0].Data, (std::vector<uint8_t>{7, 8, 9}));
  EXPECT_EQ(FramePixels(f), (std::vector<int>{1, 2, 3, 0, 1, 2}));
  // The frame reaches past the screen: the screen grows.
  EXPECT_EQ(l.Image->Width(), 5);
  EXPECT_EQ(l.Image->Height(), 3);
  EXPECT_TRUE(l.Image->Frames.Items[1]->Empty());
  EXPECT_TRUE(l.Warnings.empty());
}

TEST(GifContainer, IrregularDataWarnsOrFails) {
  {  // zero-width frame takes the screen's size
    GifBuilder g;
    g.Header(3, 2).Image(0, 0, 0, 5, 0, LiteralData(2, {1, 1, 1, 1, 1, 1})).Trailer();
    Loaded l = Load(g.B);
    EXPECT_EQ(l.Warnings, (std::vector<std::string>{"Image exceeds Logical Screen size"}));
    EXPECT_EQ(l.Image->Frames.Items[0]->Width, 3);
    EXPECT_EQ(l.Image->Frames.Items[0]->Height, 2);
  }
  {  // a byte other than the trailer after the last block
    GifBuilder g;
    g.Header(1, 1).Image(0, 0, 1, 1, 0, LiteralData(2, {1}));
    g.B.push_back(0x77);
    Loaded l = Load(g.B);
    EXPECT_EQ(l.Warnings, (std::vector<std::string>{"Unknown GIF block type", "Invalid Image trailer"}));
    EXPECT_EQ(l.Image->Frames.Items.size(), 1u);
  }
  struct Case {
    std::vector<uint8_t> Tail;
    const char* Error;
  } cases[] = {
      {{0x21, 0x55, 0}, "Unknown extension type"},
      {{0x21, 0xFF, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, "Unsupported Application Extension block size"},
      {{0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 2, 1, 0, 0}, "Invalid GIF data"},
      {{0x21, 0xFE, 10, 'a'}, "Premature end of data"},
      {{0x2C, 0, 0, 0}, "Premature end of data"},
  };
  for (const Case& c : cases) {
    GifBuilder g;
    g.Header(1, 1);
    g.B.insert(g.B.end(), c.Tail.begin(), c.Tail.end());
    EXPECT_EQ(Load(g.B).Error, c.Error);
  }
}

TEST(GifDecoding, CodeSequences) {
  // Root 2: clear 4, end 5, codes 3 bits wide until entry 8.
  struct Case {
    const char* Name;
    int Root;
    std::vector<std::pair<int, int>> Codes;  // code, width
    int W, H;
    std::vector<int> Expected;
  } cases[] = {
      {"KwKwK: a code equal to the next free entry", 2, {{4, 3}, {1, 3}, {6, 3}, {5, 3}}, 3, 1, {1, 1, 1}},
      // The code after a clear code is taken as it is, even the end code.
      {"clear then end", 2, {{4, 3}, {5, 3}}, 1, 1, {5}},
      {"entries are built from the previous code", 2, {{4, 3}, {1, 3}, {2, 3}, {6, 3}, {5, 3}}, 4, 1, {1, 2, 1, 2}},
      // Entry 7 (made by the third code) fills 3 bits: the codes after it are 4 bits.
      {"width grows when the table reaches 8", 2,
       {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}, {1, 4}, {5, 4}}, 5, 1, {1, 2, 3, 0, 1}},
      {"a minimum code size above 8 counts as 8", 9, {{256, 9}, {200, 9}, {257, 9}}, 1, 1, {200}},
  };
  for (const auto& c : cases) {
    CodeWriter w;
    for (auto [code, width] : c.Codes) w.Put(code, width);
    GifBuilder g;
    g.Header(c.W, c.H, 2).Image(0, 0, c.W, c.H, 0, w.SubBlocks(c.Root)).Trailer();
    Loaded l = Load(g.B);
    ASSERT_EQ(l.Error, "") << c.Name;
    EXPECT_EQ(FramePixels(*l.Image->Frames.Items[0]), c.Expected) << c.Name;
  }
}

TEST(GifDecoding, HostileCodeStreamsEndWithTheError) {
  // A first code after the clear code that is not in the table is taken as it
  // is; the next code equal to it then makes entry 6 its own prefix.
  CodeWriter w;
  w.Put(4, 3), w.Put(6, 3), w.Put(6, 3), w.Put(6, 3);
  GifBuilder g;
  g.Header(9, 1, 2).Image(0, 0, 9, 1, 0, w.SubBlocks(2)).Trailer();
  EXPECT_EQ(Load(g.B).Error, "Circular decoder table entry");
  // Data that stops in the middle: the rest keeps the fill and a warning tells.
  GifBuilder t;
  t.Header(4, 1).Image(0, 0, 4, 1, 0, LiteralData(2, {1, 1, 1, 1}, false));
  t.B.resize(t.B.size() - 2);  // lose the last data byte and the terminator
  Loaded l = Load(t.B);
  EXPECT_EQ(l.Error, "");
  EXPECT_FALSE(l.Warnings.empty());
}

// A file cut short between two data sub-blocks, or before its image data,
// warns once; the pixels not reached keep the fill.
TEST(GifDecoding, AFileCutShortSaysSo) {
  // 40 pixels of index 1, in sub-blocks of 5 bytes; a clear code before every
  // other pixel keeps the codes 3 bits wide.
  CodeWriter w;
  for (int i = 0; i < 40; ++i) {
    if (i % 2 == 0) w.Put(4, 3);
    w.Put(1, 3);
  }
  const std::vector<uint8_t> data = w.SubBlocks(2, 5);
  for (const size_t keep : {size_t(1 + 1 + 5), size_t(0)}) {  // the root and one sub-block; nothing
    GifBuilder g;
    g.Header(40, 1, 2).Image(0, 0, 40, 1, 0, std::vector<uint8_t>(data.begin(), data.begin() + ptrdiff_t(keep)));
    Loaded l = Load(g.B);
    EXPECT_EQ(l.Error, "") << keep;
    EXPECT_EQ(l.Warnings, std::vector<std::string>{"Premature end of data"}) << keep;
    ASSERT_EQ(l.Image->Frames.Items.size(), 1u) << keep;
    const std::vector<int> pixels = FramePixels(*l.Image->Frames.Items[0]);
    EXPECT_EQ(pixels.front(), keep ? 1 : 0) << keep;
    EXPECT_EQ(pixels.back(), 0) << keep;
  }
}

TEST(GifDecoding, InterlacedRowOrder) {
  for (int h : {1, 2, 5, 8, 13}) {
    // Row r of the picture holds the value r; the stream sends rows in
    // interlaced order: 0, 8, ...; 4, 12, ...; 2, 6, ...; 1, 3, ....
    std::vector<int> order;
    for (int r = 0; r < h; r += 8) order.push_back(r);
    for (int r = 4; r < h; r += 8) order.push_back(r);
    for (int r = 2; r < h; r += 4) order.push_back(r);
    for (int r = 1; r < h; r += 2) order.push_back(r);
    std::vector<int> stream;
    for (int r : order) stream.insert(stream.end(), {r, r});
    GifBuilder g;
    g.Header(2, h, 4).Image(0, 0, 2, h, 0x40, LiteralData(4, stream)).Trailer();
    Loaded l = Load(g.B);
    ASSERT_EQ(l.Error, "");
    std::vector<int> expected;
    for (int r = 0; r < h; ++r) expected.insert(expected.end(), {r, r});
    EXPECT_EQ(FramePixels(*l.Image->Frames.Items[0]), expected) << "height " << h;
  }
}

std::vector<TColor32> Draw(TGIFImage& image, int w, int h, TColor32 background) {
  std::vector<TColor32> px(size_t(w * h), background);
  TCanvas canvas(px.data(), w, h);
  image.Draw(canvas, TRect{0, 0, w, h});
  return px;
}

TEST(GifDrawing, TransparencyPlacementAndFrames) {
  const TColor32 bg = 0xFFABCDEF;
  auto colour = [](int i) { return 0xFF000000u | (uint32_t(i * 40) << 16) | (uint32_t(100 + i) << 8) | uint32_t(255 - i * 20); };
  {  // a transparent frame placed at (1, 0) on a 3x2 screen
    GifBuilder g;
    g.Header(3, 2, 2).Control(0x01, 2).Image(1, 0, 2, 2, 0, LiteralData(2, {1, 2, 2, 3})).Trailer();
    Loaded l = Load(g.B);
    auto px = Draw(*l.Image, 3, 2, bg);
    EXPECT_EQ(px, (std::vector<TColor32>{bg, colour(1), bg, bg, bg, colour(3)}));
    // Twice the size: the frame's place and size double.
    auto big = Draw(*l.Image, 6, 4, bg);
    EXPECT_EQ(big[2], colour(1));
    EXPECT_EQ(big[3], colour(1));
    EXPECT_EQ(big[6 + 3], colour(1));
    EXPECT_EQ(big[1], bg);
    EXPECT_EQ(l.Image->Frames.Items[0]->MapFrameRect(TRect{10, 10, 16, 14}), (TRect{12, 10, 16, 14}));
  }
  {  // the transparent flag without any pixel of that index: no mask, all drawn
    GifBuilder g;
    g.Header(2, 1, 2).Control(0x01, 3).Image(0, 0, 2, 1, 0, LiteralData(2, {1, 2})).Trailer();
    Loaded l = Load(g.B);
    EXPECT_FALSE(l.Image->Frames.Items[0]->HasFrameMask());
    EXPECT_EQ(Draw(*l.Image, 2, 1, bg), (std::vector<TColor32>{colour(1), colour(2)}));
  }
  {  // three frames: ForcedFrame picks one when not animating; out of range means frame 0
    GifBuilder g;
    g.Header(1, 1, 2);
    for (int i = 1; i <= 3; ++i) g.Image(0, 0, 1, 1, 0, LiteralData(2, {i}));
    g.Trailer();
    Loaded l = Load(g.B);
    EXPECT_EQ(Draw(*l.Image, 1, 1, bg)[0], colour(1)) << "animated: the first painting shows frame 0";
    l.Image->DrawFlags &= uint16_t(~drawAnimate);
    l.Image->ForcedFrame = 1;
    EXPECT_EQ(Draw(*l.Image, 1, 1, bg)[0], colour(2));
    l.Image->ForcedFrame = 5;
    EXPECT_EQ(Draw(*l.Image, 1, 1, bg)[0], colour(1));
  }
  {  // an index beyond the colour table shows black
    GifBuilder g;
    g.Header(1, 1, 1).Image(0, 0, 1, 1, 0, LiteralData(2, {3})).Trailer();
    Loaded l = Load(g.B);
    EXPECT_EQ(Draw(*l.Image, 1, 1, bg)[0], 0xFF000000u);
  }
}

TEST(GifDrawing, DitheringToTheColourCubeWhenAsked) {
  // Dithering is active when asked for on any screen (bit 10 clear).
  GifBuilder g;
  g.Header(3, 2, 2).Control(0x01, 3).Image(0, 0, 3, 2, 0, LiteralData(2, {0, 1, 3, 1, 0, 2})).Trailer();
  Loaded l = Load(g.B);
  TGIFImage& image = *l.Image;
  image.DrawFlags = uint16_t(image.DrawFlags & ~drawDitherOnPaletteScreen);
  ASSERT_TRUE(image.DitheringActive());
  // Colours on the cube map to their own entry with no error to spread.
  image.Header.GlobalColorTable.ColorTriples = {{0, 51, 102, 0}, {255, 255, 255, 0}, {153, 204, 0, 0}, {0, 0, 0, 0}};
  TGIFSubImage& f = *image.Frames.Items[0];
  TBitmap* b = f.EnsureFrameBitmap();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Palette()[215], (TPaletteEntry{255, 255, 255, 0}));
  auto index = [](int r, int g, int b) { return 36 * (r / 51) + 6 * (g / 51) + b / 51; };
  EXPECT_EQ(b->Row(0)[0], index(0, 51, 102));
  EXPECT_EQ(b->Row(0)[1], index(255, 255, 255));
  EXPECT_EQ(b->Row(1)[2], index(153, 204, 0));
  // The transparent pixel keeps the cube index of the transparent colour and is masked.
  EXPECT_EQ(b->Row(0)[2], index(0, 0, 0));
  ASSERT_NE(f.FrameMask(), nullptr);
  EXPECT_EQ(f.FrameMask()->Row(0)[0], 0x20);
}

// GIFs written here decode in ImageMagick to the intended pixels, and in ours too.
TEST(GifDecoding, AgreesWithAnIndependentDecoder) {
  if (test::RunCommand("/usr/bin/convert -version > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ImageMagick";
  test::TempDir dir;
  // A long run of varied indices with root 8 makes the table grow to 12 bits
  // and fill up (the deferred clear): written by a textbook encoder.
  const int w = 200, h = 150;
  std::vector<int> pixels(size_t(w * h));
  for (int i = 0; i < w * h; ++i) pixels[size_t(i)] = (i * 7 + (i / w) * 13 + (i * i) % 11) % 256;
  CodeWriter cw;
  {
    // Textbook LZW with a 4096-entry table that is never cleared once full.
    std::map<std::pair<int, int>, int> table;
    int next = 258, width = 9;
    cw.Put(256, width);
    int prefix = pixels[0];
    for (size_t i = 1; i < pixels.size(); ++i) {
      const int k = pixels[i];
      auto it = table.find({prefix, k});
      if (it != table.end()) {
        prefix = it->second;
        continue;
      }
      cw.Put(prefix, width);
      if (next < 4096) {
        table[{prefix, k}] = next++;
        if (next > (1 << width) && width < 12) ++width;
      }
      prefix = k;
    }
    cw.Put(prefix, width);
    if (next < 4096 && next + 1 > (1 << width) && width < 12) ++width;
    cw.Put(257, width);
  }
  GifBuilder g;
  g.Header(w, h, 8).Image(0, 0, w, h, 0, cw.SubBlocks(8)).Trailer();
  const std::string path = dir.File("t.gif");
  test::WriteFile(path, g.B);
  std::string gray;
  ASSERT_EQ(test::RunCommand("/usr/bin/convert " + path + " -depth 8 rgb:- 2>/dev/null", &gray), 0);
  ASSERT_EQ(gray.size(), size_t(w * h * 3));
  int mismatches = 0;
  for (int i = 0; i < w * h; ++i)
    if (uint8_t(gray[size_t(3 * i)]) != uint8_t(pixels[size_t(i)] * 40)) ++mismatches;
  ASSERT_EQ(mismatches, 0) << "the fixture encodes the intended pixels";
  Loaded l = Load(g.B);
  ASSERT_EQ(l.Error, "");
  EXPECT_EQ(FramePixels(*l.Image->Frames.Items[0]), pixels);
}

}  // namespace
}  // namespace vorlo
