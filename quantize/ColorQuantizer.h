// Octree colour quantizer: picks at most ColorLimit representative colours of a
// 24-bit image. Every pixel is inserted into an octree whose leaves count their
// pixels and sum their components; whenever the tree holds more leaves than the
// limit, the children of one interior node are folded into it. The averages of
// the leaves, taken depth first, are the chosen colours.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace vorlo {

class TDIB;

// One entry of an extracted colour table, in memory order blue, green, red.
struct TRGBQuad {
  uint8_t Blue = 0;
  uint8_t Green = 0;
  uint8_t Red = 0;
  uint8_t Reserved = 0;
  friend bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};

// One node of the tree. Interior nodes carry no counts of their own until they
// are folded into a leaf; a leaf never gets children. The quantizer's node
// store owns every node; a node's children are the nodes of its subtree.
struct TOctreeNode {
  bool Terminal = false;
  // 64-bit so that a leaf of a very large image cannot overflow.
  int64_t Hits = 0;
  int64_t SumRed = 0;
  int64_t SumGreen = 0;
  int64_t SumBlue = 0;
  TOctreeNode* NextCandidate = nullptr;  // next merge candidate of the same level
  TOctreeNode* Children[8] = {};         // per octant, null when empty
};

class TColorQuantizer {
 public:
  // `treeDepth` is the level of the leaves made by insertion (at most 8).
  TColorQuantizer(int32_t colorLimit, int32_t treeDepth);
  // The node store releases the whole tree.
  ~TColorQuantizer() = default;
  TColorQuantizer(const TColorQuantizer&) = delete;
  TColorQuantizer& operator=(const TColorQuantizer&) = delete;

  // Reads every pixel of `source` (rows of blue, green, red bytes), top row
  // first and left to right. Always returns true.
  bool ScanImage(TDIB& source);
  // Inserts one colour and folds until the leaf limit holds again; ScanImage
  // does this for every pixel.
  void AddColor(uint8_t red, uint8_t green, uint8_t blue);

  // Writes one entry per leaf, in tree order, into `table` and returns the
  // number written (LeafTotal). Entries past that number are left alone; a
  // table shorter than the leaf count receives only what fits.
  int32_t ExtractColorTable(std::span<TRGBQuad> table) const;

  int32_t LeafTotal() const { return FLeafTotal; }
  int32_t ColorLimit() const { return FColorLimit; }
  int32_t TreeDepth() const { return FTreeDepth; }
  const TOctreeNode* Root() const { return FRoot; }

 private:
  void InsertColor(TOctreeNode*& slot, uint8_t red, uint8_t green, uint8_t blue, int level);
  bool MergeNode();
  static void CollectLeafColors(const TOctreeNode& node, std::span<TRGBQuad> table, int32_t& index);

  // Node store: nodes come from blocks owned here and go back to a free list
  // when a fold destroys them, so the tree costs no allocation per node.
  TOctreeNode* NewNode();
  void FreeNode(TOctreeNode* node);

  TOctreeNode* FRoot = nullptr;
  int32_t FLeafTotal = 0;
  TOctreeNode* FMergeLists[8] = {};  // heads of the per-level candidate stacks (borrowed)
  int32_t FColorLimit;
  int32_t FTreeDepth;
  std::vector<std::unique_ptr<TOctreeNode[]>> FNodeBlocks;
  size_t FBlockUsed = 0;              // nodes handed out from the last block
  TOctreeNode* FFreeNodes = nullptr;  // linked through NextCandidate
};

}  // namespace vorlo
