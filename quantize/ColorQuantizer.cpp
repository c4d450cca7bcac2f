/*
 * Condenses a stream of colours into a small table of averages. Each colour walks down the octree
 * by one bit of each component per level until it meets a leaf, and folding then brings the leaf
 * count back to the limit before the next colour. Interior nodes wait in one stack per level from
 * their creation until they are folded, which lets MergeNode find its node without walking the
 * tree. Extraction only reads the tree.
 */
#include "quantize/ColorQuantizer.h"

#include <algorithm>

#include "core/Bitmap.h"
#include "core/Exceptions.h"
#include "quantize/DIB.h"

namespace vorlo {

// Depth 8 is the ceiling because a component has eight bits and there are eight merge lists, for
// levels 0 to 7. At least 1 keeps a new root an interior node.
TColorQuantizer::TColorQuantizer(int32_t colorLimit, int32_t treeDepth)
    : FColorLimit(colorLimit), FTreeDepth(std::clamp<int32_t>(treeDepth, 1, 8)) {}

namespace {
constexpr size_t kNodeBlock = 256;
}

TOctreeNode* TColorQuantizer::NewNode() {
  if (TOctreeNode* node = FFreeNodes) {
    // The link has to be read before the reset below wipes it.
    FFreeNodes = node->NextCandidate;
    *node = TOctreeNode{};
    return node;
  }
  if (FNodeBlocks.empty() || FBlockUsed == kNodeBlock) {
    // Growing the vector moves only the owning pointers, not the blocks, so node addresses in the
    // tree stay valid.
    FNodeBlocks.push_back(std::make_unique<TOctreeNode[]>(kNodeBlock));
    FBlockUsed = 0;
  }
  return &FNodeBlocks.back()[FBlockUsed++];
}

void TColorQuantizer::FreeNode(TOctreeNode* node) {
  node->NextCandidate = FFreeNodes;
  FFreeNodes = node;
}

bool TColorQuantizer::ScanImage(TDIB& source) {
  const int32_t width = source.Width();
  const int32_t height = source.Height();
  if (width <= 0 || height <= 0) return true;
  // The rows must hold three bytes per pixel.
  if (BitsPerPixel(source.Depth()) != 24) throw EInvalidGraphic(SInvalidPixelFormat);
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = source.RowAddress(y);
    for (int32_t x = 0; x < width; ++x, p += 3) AddColor(p[2], p[1], p[0]);
  }
  return true;
}

void TColorQuantizer::AddColor(uint8_t red, uint8_t green, uint8_t blue) {
  InsertColor(FRoot, red, green, blue, 0);
  // One fold may not be enough: folding a node with a single child leaves the leaf count
  // unchanged. With a limit below 1 the loop ends once the root itself is a leaf.
  while (FLeafTotal > FColorLimit)
    if (!MergeNode()) break;
}

void TColorQuantizer::InsertColor(TOctreeNode*& rootSlot, uint8_t red, uint8_t green, uint8_t blue, int level) {
  TOctreeNode** slot = &rootSlot;
  for (;; ++level) {
    if (!*slot) {
      TOctreeNode* created = NewNode();
      *slot = created;
      created->Terminal = level == FTreeDepth;
      if (created->Terminal) {
        ++FLeafTotal;
      } else {
        // Pushed on top, so the newest node of a level is folded first.
        created->NextCandidate = FMergeLists[level];
        FMergeLists[level] = created;
      }
    }
    TOctreeNode* node = *slot;
    // A folded node is a leaf above FTreeDepth, so the walk can stop early and never grows
    // children under it.
    if (node->Terminal) {
      node->Hits += 1;
      node->SumRed += red;
      node->SumGreen += green;
      node->SumBlue += blue;
      return;
    }
    // Red gives the high bit of the octant, blue the low bit.
    const int shift = 7 - level;
    const unsigned mask = 0x80u >> level;
    // For (255,128,0), level 0 gives 4 + 2 + 0 = 6 and level 1 gives 4.
    const unsigned index = ((red & mask) >> shift) * 4 + ((green & mask) >> shift) * 2 + ((blue & mask) >> shift);
    slot = &node->Children[index];
  }
}

bool TColorQuantizer::MergeNode() {
  // The deepest level that still has candidates; level 0 is taken as it is.
  int level = FTreeDepth - 1;
  while (level > 0 && !FMergeLists[level]) --level;
  // No deeper level has a candidate, so all children of this node are leaves. They are in no merge
  // list and can be freed without recursion.
  TOctreeNode* node = FMergeLists[level];
  if (!node) return false;  // only the root's own leaf is left
  FMergeLists[level] = node->NextCandidate;
  node->NextCandidate = nullptr;

  int64_t red = 0, green = 0, blue = 0;
  int32_t count = 0;
  for (TOctreeNode*& child : node->Children) {
    if (!child) continue;
    red += child->SumRed;
    green += child->SumGreen;
    blue += child->SumBlue;
    node->Hits += child->Hits;
    FreeNode(child);
    child = nullptr;
    ++count;
  }
  node->Terminal = true;
  node->SumRed = red;
  node->SumGreen = green;
  node->SumBlue = blue;
  // The children vanish and the node becomes one leaf: three children lower the total by 2.
  FLeafTotal -= count - 1;
  return true;
}

int32_t TColorQuantizer::ExtractColorTable(std::span<TRGBQuad> table) const {
  int32_t index = 0;
  if (FRoot) CollectLeafColors(*FRoot, table, index);
  return std::min<int32_t>(index, int32_t(std::min<size_t>(table.size(), INT32_MAX)));
}

void TColorQuantizer::CollectLeafColors(const TOctreeNode& node, std::span<TRGBQuad> table, int32_t& index) {
  if (node.Terminal) {
    if (size_t(index) < table.size()) {
      TRGBQuad& entry = table[size_t(index)];
      if (node.Hits > 0) {
        // The division truncates: a sum of 301 over 2 hits gives 150.
        entry.Red = uint8_t(node.SumRed / node.Hits);
        entry.Green = uint8_t(node.SumGreen / node.Hits);
        entry.Blue = uint8_t(node.SumBlue / node.Hits);
      } else {
        entry.Red = entry.Green = entry.Blue = 0;
      }
      entry.Reserved = 0;
    }
    // Counts leaves even when the table is full; ExtractColorTable cuts the result to the table's
    // size.
    ++index;
    return;
  }
  for (const TOctreeNode* child : node.Children)
    if (child) CollectLeafColors(*child, table, index);
}

}  // namespace vorlo
