// Fixtures of the colour reduction tests: bitmaps built in code and small
// reference models of the octree, the cell-cached lookup and the error
// diffusion, written from their descriptions and sharing no code with the
// product.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "core/Bitmap.h"
#include "core/Types.h"

namespace vorlo::test {

struct Rgb {
  uint8_t R = 0, G = 0, B = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
  friend bool operator<(const Rgb& a, const Rgb& b) { return std::tie(a.R, a.G, a.B) < std::tie(b.R, b.G, b.B); }
};

// A bitmap of the given depth (depth24 or the 32-bit capture layout) whose
// pixel (x, y) is pixel(x, y).
inline std::unique_ptr<TBitmap> MakeBitmap(int width, int height, const std::function<Rgb(int, int)>& pixel,
                                           TPixelDepth depth = depthDevice) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetDepth(depth);
  bitmap->SetSize(width, height);
  const int bytes = depth == depth24 ? 3 : 4;
  for (int y = 0; y < height; ++y) {
    uint8_t* row = bitmap->Row(y);
    for (int x = 0; x < width; ++x) {
      const Rgb c = pixel(x, y);
      row[bytes * x] = c.B;
      row[bytes * x + 1] = c.G;
      row[bytes * x + 2] = c.R;
      if (bytes == 4) row[bytes * x + 3] = 0x5A;  // the fourth byte must not matter
    }
  }
  return bitmap;
}

// Reads pixel (x, y) of a depth24 bitmap.
inline Rgb Pixel24(const TBitmap& bitmap, int x, int y) {
  const uint8_t* p = bitmap.Row(y) + 3 * x;
  return Rgb{p[2], p[1], p[0]};
}

// A smooth, noisy, photograph-like image: many distinct colours.
inline std::function<Rgb(int, int)> PhotoLike(uint32_t seed, double noise = 8.0) {
  auto random = std::make_shared<std::mt19937>(seed);
  std::uniform_real_distribution<double> phase(0.0, 6.28);
  const double p1 = phase(*random), p2 = phase(*random), p3 = phase(*random);
  std::uniform_real_distribution<double> jitter(-noise, noise);
  auto clamp = [](double v) { return uint8_t(std::clamp(v, 0.0, 255.0)); };
  return [=](int x, int y) mutable {
    const double r = 128 + 110 * std::sin(x * 0.07 + p1) * std::cos(y * 0.05);
    const double g = 120 + 100 * std::sin((x + y) * 0.04 + p2);
    const double b = 110 + 100 * std::cos(x * 0.03 - y * 0.06 + p3);
    return Rgb{clamp(r + jitter(*random)), clamp(g + jitter(*random)), clamp(b + jitter(*random))};
  };
}

// The key that orders leaves of the full depth in the tree: the colour's bits
// interleaved from the top, red bit 7, green bit 7, blue bit 7, red bit 6, ...
inline uint32_t InterleavedKey(Rgb c) {
  uint32_t key = 0;
  for (int bit = 7; bit >= 0; --bit)
    key = (key << 3) | (((c.R >> bit) & 1u) << 2) | (((c.G >> bit) & 1u) << 1) | ((c.B >> bit) & 1u);
  return key;
}

// The octree quantizer as a map of nodes keyed by (level, octant path), with
// one vector per level as the candidate stack.
class RefOctree {
 public:
  explicit RefOctree(int limit) : FLimit(limit) {}

  void Add(Rgb c) {
    for (int level = 0;; ++level) {
      const Key key{level, Path(c, level)};
      auto it = FNodes.find(key);
      if (it == FNodes.end()) {
        Node node;
        node.Leaf = level == 8;
        it = FNodes.emplace(key, node).first;
        if (node.Leaf)
          ++FLeaves;
        else
          FStacks[level].push_back(key);
      }
      if (it->second.Leaf) {
        it->second.Hits += 1;
        it->second.R += c.R;
        it->second.G += c.G;
        it->second.B += c.B;
        break;
      }
    }
    while (FLeaves > FLimit) Fold();
  }

  int Leaves() const { return FLeaves; }

  // The leaf averages in tree order (a leaf of level L stands at its path
  // followed by zeros).
  std::vector<Rgb> Colors() const {
    std::vector<std::pair<uint32_t, Rgb>> leaves;
    for (const auto& [key, node] : FNodes) {
      if (!node.Leaf) continue;
      const uint32_t placed = key.second << (3 * (8 - key.first));
      Rgb c;
      if (node.Hits > 0) c = Rgb{uint8_t(node.R / node.Hits), uint8_t(node.G / node.Hits), uint8_t(node.B / node.Hits)};
      leaves.emplace_back(placed, c);
    }
    std::sort(leaves.begin(), leaves.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Rgb> out;
    for (const auto& l : leaves) out.push_back(l.second);
    return out;
  }

 private:
  using Key = std::pair<int, uint32_t>;
  struct Node {
    bool Leaf = false;
    int64_t Hits = 0, R = 0, G = 0, B = 0;
  };

  static uint32_t Path(Rgb c, int level) { return level == 0 ? 0 : InterleavedKey(c) >> (3 * (8 - level)); }

  void Fold() {
    int level = 7;
    while (level > 0 && FStacks[level].empty()) --level;
    const Key key = FStacks[level].back();
    FStacks[level].pop_back();
    Node& node = FNodes.at(key);
    int count = 0;
    for (uint32_t octant = 0; octant < 8; ++octant) {
      auto child = FNodes.find(Key{level + 1, (key.second << 3) | octant});
      if (child == FNodes.end()) continue;
      node.Hits += child->second.Hits;
      node.R += child->second.R;
      node.G += child->second.G;
      node.B += child->second.B;
      FNodes.erase(child);
      ++count;
    }
    node.Leaf = true;
    FLeaves -= count - 1;
  }

  int FLimit;
  int FLeaves = 0;
  std::map<Key, Node> FNodes;
  std::vector<Key> FStacks[8];
};

// A colour the palette holds is its lowest index holding it. Any other colour:
// nearest by the sum of absolute differences with a memo per 5-5-5 cell,
// seeded with the palette (first index wins), then filled by the first colour
// asked in an empty cell.
class RefCellLookup {
 public:
  explicit RefCellLookup(const TPalette& palette) : FPalette(palette) {
    for (size_t i = 0; i < palette.size(); ++i) {
      FMemo.emplace(Cell(palette[i].Red, palette[i].Green, palette[i].Blue), int(i));
      FExact.emplace(Rgb{palette[i].Red, palette[i].Green, palette[i].Blue}, int(i));
    }
  }
  int Match(int r, int g, int b) {
    auto exact = FExact.find(Rgb{uint8_t(r), uint8_t(g), uint8_t(b)});
    if (exact != FExact.end()) return exact->second;
    const int cell = Cell(r, g, b);
    auto it = FMemo.find(cell);
    if (it != FMemo.end()) return it->second;
    int best = -1, bestDistance = 1 << 30;
    for (size_t i = 0; i < FPalette.size(); ++i) {
      const int d = std::abs(FPalette[i].Red - r) + std::abs(FPalette[i].Green - g) + std::abs(FPalette[i].Blue - b);
      if (d < bestDistance) bestDistance = d, best = int(i);
    }
    FMemo.emplace(cell, best);
    return best;
  }
  const TPaletteEntry& Entry(int i) const { return FPalette[size_t(i)]; }

 private:
  static int Cell(int r, int g, int b) { return ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3); }
  TPalette FPalette;
  std::map<int, int> FMemo;   // emplace keeps the first index of a cell
  std::map<Rgb, int> FExact;  // and the first index of a colour
};

// Floyd-Steinberg as the reduction describes it, formulated per row with the
// list of the row's nonzero errors: a pixel with a nonzero error e writes
// 3e + 5 (last nonzero) + (the one before) into its entry, and the end of the
// row writes 5 (last) + (the one before) one entry past the last pixel. The
// entry read by column x is x going right and x + 2 going left; the carry is 7
// times the previous pixel's error. Entries are never cleared.
inline std::vector<uint8_t> RefFloydSteinberg(const TBitmap& source24, RefCellLookup& lookup) {
  const int w = source24.Width(), h = source24.Height();
  std::vector<uint8_t> indices(size_t(w) * size_t(h));
  std::vector<int> entries[3];
  for (auto& e : entries) e.assign(size_t(w) + 2, 0);
  auto div16 = [](int v) { return v / 16; };  // toward zero
  for (int y = 0; y < h; ++y) {
    const bool right = y % 2 == 0;
    std::vector<int> nonzero[3];
    int previous[3] = {0, 0, 0};
    for (int n = 0; n < w; ++n) {
      const int x = right ? n : w - 1 - n;
      const size_t k = size_t(right ? x : x + 2);
      const Rgb c = Pixel24(source24, x, y);
      const int in[3] = {c.R, c.G, c.B};
      int v[3];
      for (int ch = 0; ch < 3; ++ch) v[ch] = std::clamp(in[ch] + div16(entries[ch][k] + 7 * previous[ch] + 8), 0, 255);
      const int index = lookup.Match(v[0], v[1], v[2]);
      indices[size_t(y) * size_t(w) + size_t(x)] = uint8_t(index);
      const TPaletteEntry& p = lookup.Entry(index);
      const int out[3] = {p.Red, p.Green, p.Blue};
      for (int ch = 0; ch < 3; ++ch) {
        const int e = v[ch] - out[ch];
        if (e != 0) {
          const auto& nz = nonzero[ch];
          const int last = nz.empty() ? 0 : nz.back();
          const int before = nz.size() < 2 ? 0 : nz[nz.size() - 2];
          entries[ch][k] = 3 * e + 5 * last + before;
          nonzero[ch].push_back(e);
        }
        previous[ch] = e;
      }
    }
    const size_t end = right ? size_t(w) : 1;
    for (int ch = 0; ch < 3; ++ch) {
      const auto& nz = nonzero[ch];
      const int last = nz.empty() ? 0 : nz.back();
      const int before = nz.size() < 2 ? 0 : nz[nz.size() - 2];
      entries[ch][end] = 5 * last + before;
    }
  }
  return indices;
}

}  // namespace vorlo::test
