#include <gtest/gtest.h>

#include <set>

#include "QuantizeFixtures.h"
#include "quantize/ColorQuantizer.h"
#include "quantize/DIB.h"

namespace vorlo {
namespace {

using test::InterleavedKey;
using test::MakeBitmap;
using test::RefOctree;
using test::Rgb;

std::vector<Rgb> Table(const TColorQuantizer& q, size_t size = 256) {
  std::vector<TRGBQuad> table(size);
  const int32_t n = q.ExtractColorTable(table);
  std::vector<Rgb> out;
  for (int32_t i = 0; i < n; ++i)
    out.push_back(Rgb{table[size_t(i)].Red, table[size_t(i)].Green, table[size_t(i)].Blue});
  return out;
}

// The node on the octant path of `c` at `level`, or null.
const TOctreeNode* NodeAt(const TColorQuantizer& q, Rgb c, int level) {
  const TOctreeNode* node = q.Root();
  for (int l = 0; l < level && node; ++l) {
    const int shift = 7 - l;
    node = node->Children[(((c.R >> shift) & 1) << 2) | (((c.G >> shift) & 1) << 1) | ((c.B >> shift) & 1)];
  }
  return node;
}

struct TreeCount {
  int Leaves = 0;
  int64_t Hits = 0;
  bool LeafWithChildren = false;
  bool InteriorWithoutChildren = false;
};

void CountTree(const TOctreeNode& node, TreeCount& count) {
  int children = 0;
  for (const TOctreeNode* child : node.Children)
    if (child) {
      ++children;
      CountTree(*child, count);
    }
  if (node.Terminal) {
    ++count.Leaves;
    count.Hits += node.Hits;
    if (children) count.LeafWithChildren = true;
  } else if (!children) {
    count.InteriorWithoutChildren = true;
  }
}

TEST(ColorQuantizer, OneColourGivesOneFullDepthLeaf) {
  auto bitmap = MakeBitmap(7, 5, [](int, int) { return Rgb{12, 34, 56}; });
  TDIBReader reader(*bitmap, depth24);
  TColorQuantizer q(256, 8);
  EXPECT_TRUE(q.ScanImage(reader));
  EXPECT_EQ(q.LeafTotal(), 1);
  const TOctreeNode* leaf = NodeAt(q, Rgb{12, 34, 56}, 8);
  ASSERT_NE(leaf, nullptr);
  EXPECT_TRUE(leaf->Terminal);
  EXPECT_EQ(leaf->Hits, 35);
  EXPECT_FALSE(NodeAt(q, Rgb{12, 34, 56}, 7)->Terminal);
  std::vector<TRGBQuad> table(4, TRGBQuad{9, 9, 9, 9});
  EXPECT_EQ(q.ExtractColorTable(table), 1);
  EXPECT_EQ(table[0], (TRGBQuad{56, 34, 12, 0}));  // blue, green, red, reserved
  EXPECT_EQ(table[1], (TRGBQuad{9, 9, 9, 9}));     // entries past the count are not touched
}

TEST(ColorQuantizer, EmptyImageLeavesNoTree) {
  TBitmap empty;
  TDIBReader reader(empty, depth24);
  TColorQuantizer q(256, 8);
  EXPECT_TRUE(q.ScanImage(reader));
  EXPECT_EQ(q.Root(), nullptr);
  std::vector<TRGBQuad> table(2, TRGBQuad{1, 2, 3, 4});
  EXPECT_EQ(q.ExtractColorTable(table), 0);
  EXPECT_EQ(table[0], (TRGBQuad{1, 2, 3, 4}));
}

TEST(ColorQuantizer, DistinctColoursComeBackExactlyInInterleavedKeyOrder) {
  std::mt19937 random(7);
  std::set<Rgb> colours;
  while (colours.size() < 256) colours.insert(Rgb{uint8_t(random()), uint8_t(random()), uint8_t(random())});
  std::vector<Rgb> input(colours.begin(), colours.end());
  std::shuffle(input.begin(), input.end(), random);

  TColorQuantizer q(256, 8);
  for (const Rgb& c : input) q.AddColor(c.R, c.G, c.B);
  EXPECT_EQ(q.LeafTotal(), 256);

  std::vector<Rgb> expected = input;
  std::sort(expected.begin(), expected.end(), [](Rgb a, Rgb b) { return InterleavedKey(a) < InterleavedKey(b); });
  EXPECT_EQ(Table(q), expected);
}

TEST(ColorQuantizer, ColoursDifferingInTheLowestBitPartAtTheLastLevel) {
  TColorQuantizer q(256, 8);
  q.AddColor(201, 10, 10);
  q.AddColor(200, 10, 10);
  for (int level = 0; level < 7; ++level) {
    const TOctreeNode* node = NodeAt(q, Rgb{200, 10, 10}, level);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(std::count_if(std::begin(node->Children), std::end(node->Children), [](auto* c) { return c; }), 1)
        << "level " << level;
  }
  const TOctreeNode* parent = NodeAt(q, Rgb{200, 10, 10}, 7);
  EXPECT_NE(parent->Children[0], nullptr);  // red bit 0 clear
  EXPECT_NE(parent->Children[4], nullptr);  // red bit 0 set
  EXPECT_EQ(Table(q), (std::vector<Rgb>{{200, 10, 10}, {201, 10, 10}}));
}

TEST(ColorQuantizer, The257thColourFoldsTheLastCreatedCandidatesFirst) {
  // 100 colours with a level-7 node each, then a pair sharing one level-7
  // node, then 154 more single colours: 256 leaves. The 257th colour makes a
  // new level-7 node. Folding takes the level-7 candidates from the most
  // recent one down: every single-child fold keeps 257 leaves, until the pair
  // is folded into one leaf.
  auto single = [](int i) { return Rgb{uint8_t(2 * (i % 128)), uint8_t(2 * (i / 128)), 100}; };
  TColorQuantizer q(256, 8);
  for (int i = 0; i < 100; ++i) q.AddColor(single(i).R, single(i).G, single(i).B);
  q.AddColor(40, 200, 7);
  q.AddColor(40, 200, 6);
  for (int i = 100; i < 254; ++i) q.AddColor(single(i).R, single(i).G, single(i).B);
  EXPECT_EQ(q.LeafTotal(), 256);
  q.AddColor(99, 99, 99);
  EXPECT_EQ(q.LeafTotal(), 256);

  // Created before the pair: still interior at level 7.
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(NodeAt(q, single(i), 7)->Terminal) << i;
  // The pair and everything created after it: leaves at level 7.
  EXPECT_TRUE(NodeAt(q, Rgb{40, 200, 6}, 7)->Terminal);
  for (int i = 100; i < 254; ++i) EXPECT_TRUE(NodeAt(q, single(i), 7)->Terminal) << i;
  EXPECT_TRUE(NodeAt(q, Rgb{99, 99, 99}, 7)->Terminal);

  // The pair's average drops the remainder: blue (7 + 6) / 2 = 6.
  const std::vector<Rgb> colours = Table(q);
  EXPECT_EQ(std::count(colours.begin(), colours.end(), Rgb{40, 200, 6}), 1);
  EXPECT_EQ(std::count(colours.begin(), colours.end(), Rgb{40, 200, 7}), 0);

  // A folded leaf takes later colours of its octant without new leaves.
  q.AddColor(99, 99, 98);
  EXPECT_EQ(q.LeafTotal(), 256);
  EXPECT_EQ(NodeAt(q, Rgb{99, 99, 99}, 7)->Hits, 2);
  EXPECT_EQ(NodeAt(q, Rgb{99, 99, 99}, 8), nullptr);
}

TEST(ColorQuantizer, AveragesDropTheRemainder) {
  struct Case {
    std::vector<Rgb> Colours;
    Rgb Average;
  };
  const Case cases[] = {
      {{{0, 0, 0}, {255, 0, 0}}, {127, 0, 0}},
      {{{0, 10, 0}, {255, 10, 0}, {0, 11, 1}}, {85, 10, 0}},
      {{{255, 255, 255}, {254, 254, 254}, {0, 0, 0}, {4, 4, 4}}, {128, 128, 128}},
  };
  for (const Case& c : cases) {
    // With a limit of one colour everything ends in one leaf.
    TColorQuantizer q(1, 8);
    for (const Rgb& colour : c.Colours) q.AddColor(colour.R, colour.G, colour.B);
    EXPECT_EQ(q.LeafTotal(), 1);
    EXPECT_EQ(Table(q), std::vector<Rgb>{c.Average});
  }
}

TEST(ColorQuantizer, MatchesTheReferenceModelAndKeepsItsInvariants) {
  struct Case {
    int Width, Height, Limit;
    uint32_t Seed;
    double Noise;
  };
  const Case cases[] = {{135, 101, 256, 1, 8}, {66, 49, 256, 2, 30}, {135, 49, 16, 3, 4},
                        {40, 30, 8, 4, 60},    {135, 101, 64, 5, 2}, {1, 200, 256, 6, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Seed);
    auto bitmap = MakeBitmap(c.Width, c.Height, test::PhotoLike(c.Seed, c.Noise), depth24);
    TColorQuantizer q(c.Limit, 8);
    RefOctree ref(c.Limit);
    for (int y = 0; y < c.Height; ++y)
      for (int x = 0; x < c.Width; ++x) {
        const Rgb p = test::Pixel24(*bitmap, x, y);
        q.AddColor(p.R, p.G, p.B);
        ref.Add(p);
        ASSERT_LE(q.LeafTotal(), c.Limit);
      }
    EXPECT_EQ(q.LeafTotal(), ref.Leaves());
    EXPECT_EQ(Table(q, size_t(c.Limit)), ref.Colors());

    TreeCount count;
    CountTree(*q.Root(), count);
    EXPECT_EQ(count.Leaves, q.LeafTotal());
    EXPECT_EQ(count.Hits, int64_t(c.Width) * c.Height);
    EXPECT_FALSE(count.LeafWithChildren);
    EXPECT_FALSE(count.InteriorWithoutChildren);

    // ScanImage reads the rows top first, left to right: same result.
    TDIBReader reader(*bitmap, depth24);
    TColorQuantizer scanned(c.Limit, 8);
    scanned.ScanImage(reader);
    EXPECT_EQ(Table(scanned, size_t(c.Limit)), ref.Colors());
  }
}

}  // namespace
}  // namespace vorlo
