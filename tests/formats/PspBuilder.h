// A small Paint Shop Pro writer for the tests (no tool at hand writes the
// format): file header, general image attributes, palette, one layer start
// block of raster layers (with their rectangles, opacity and visibility), each
// with its channels stored raw, run-length or zlib-compressed. Major version 3 and the chunked layout of later
// versions. Deliberately plain so that it can be checked by eye.
#pragma once

#include <zlib.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace vorlo::test {

using Bytes = std::vector<uint8_t>;

inline void PspPut16(Bytes& v, uint32_t x) { v.insert(v.end(), {uint8_t(x), uint8_t(x >> 8)}); }
inline void PspPut32(Bytes& v, uint32_t x) {
  PspPut16(v, x & 0xFFFF);
  PspPut16(v, x >> 16);
}
inline void PspAppend(Bytes& v, const Bytes& more) { v.insert(v.end(), more.begin(), more.end()); }

// Block identifiers of the format.
enum : uint16_t {
  kPspImageBlock = 0,
  kPspPaletteBlock = 2,
  kPspLayerStartBlock = 3,
  kPspLayerBlock = 4,
  kPspChannelBlock = 5
};

// A block: marker, identifier, (version 3: initial-data length), total length
// of the contents, contents.
inline Bytes PspBlock(uint16_t major, uint16_t id, const Bytes& contents, char marker = '~') {
  Bytes b = {uint8_t(marker), 'B', 'K', 0};
  PspPut16(b, id);
  if (major == 3) PspPut32(b, 0);
  PspPut32(b, uint32_t(contents.size()));
  PspAppend(b, contents);
  return b;
}

// Run-length packets: runs of three or more equal bytes as (128 + n, value),
// n at most 127; the rest as literals (n, n bytes), n at most 128.
inline Bytes PspRunLength(const Bytes& plain) {
  Bytes out;
  size_t i = 0;
  while (i < plain.size()) {
    size_t run = 1;
    while (i + run < plain.size() && run < 127 && plain[i + run] == plain[i]) ++run;
    if (run >= 3) {
      out.insert(out.end(), {uint8_t(128 + run), plain[i]});
      i += run;
      continue;
    }
    size_t n = 0;
    while (i + n < plain.size() && n < 128) {
      if (i + n + 2 < plain.size() && plain[i + n] == plain[i + n + 1] && plain[i + n] == plain[i + n + 2]) break;
      ++n;
    }
    out.push_back(uint8_t(n));
    out.insert(out.end(), plain.begin() + ptrdiff_t(i), plain.begin() + ptrdiff_t(i + n));
    i += n;
  }
  return out;
}

inline Bytes PspDeflate(const Bytes& plain) {
  uLongf size = compressBound(uLong(plain.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, plain.data(), uLong(plain.size()), 6) != Z_OK) std::abort();
  out.resize(size);
  return out;
}

// The channel's bytes as stored with the file's compression (0 none, 1
// run-length, 2 zlib; anything else stores them as they are).
inline Bytes PspStore(const Bytes& plain, uint16_t compression) {
  if (compression == 1) return PspRunLength(plain);
  if (compression == 2) return PspDeflate(plain);
  return plain;
}

struct TPspChannel {
  uint16_t Type = 0;  // 0 composite, 1 red, 2 green, 3 blue
  Bytes Plain = {};   // height rows of the channel's row bytes
  // Stored bytes to write instead of Plain compressed (for damaged data).
  std::optional<Bytes> Stored = {};
  // Uncompressed length to announce instead of Plain's size.
  std::optional<uint32_t> Uncompressed = {};
  uint16_t BitmapType = 0;
};

// A rectangle: left, top, right, bottom (right and bottom exclusive).
struct TPspRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
};

struct TPspLayer {
  uint8_t Type = 1;  // version 3: 0 normal; later: 1 raster, 2 and up skipped
  std::string Name = "Layer";
  std::vector<TPspChannel> Channels = {};
  // Channel count to announce instead of the number of channels.
  std::optional<uint16_t> ChannelCount = {};
  // The layer on the canvas (the whole canvas when not given) and the part
  // the channels store, relative to it (all of it when not given).
  std::optional<TPspRect> ImageRect = {};
  std::optional<TPspRect> SavedRect = {};
  uint8_t Opacity = 255;
  uint8_t BlendMode = 0;
  bool Visible = true;
};

struct TPsp {
  uint16_t Major = 5;
  uint32_t Width = 0, Height = 0;
  double Resolution = 72;
  uint8_t Metric = 1;  // 1 per inch, 2 per centimetre
  uint16_t Compression = 0;
  uint16_t BitDepth = 24;
  bool Greyscale = false;
  std::optional<Bytes> Palette = {};  // entries of blue, green, red, unused
  std::vector<TPspLayer> Layers = {};
  Bytes Trailer = {};  // appended after the layer start block
  std::string Signature = "Paint Shop Pro Image File\n\x1a";
};

inline Bytes PspAttributes(const TPsp& p) {
  Bytes a;
  PspPut32(a, p.Width);
  PspPut32(a, p.Height);
  const uint64_t resolution = std::bit_cast<uint64_t>(p.Resolution);
  PspPut32(a, uint32_t(resolution));
  PspPut32(a, uint32_t(resolution >> 32));
  a.push_back(p.Metric);
  PspPut16(a, p.Compression);
  PspPut16(a, p.BitDepth);
  PspPut16(a, 1);                                              // planes
  PspPut32(a, p.BitDepth < 24 ? 1u << p.BitDepth : 1u << 24);  // colours
  a.push_back(p.Greyscale ? 1 : 0);
  PspPut32(a, 0);  // total image size
  PspPut32(a, 0);  // active layer
  PspPut16(a, uint16_t(p.Layers.size()));
  PspPut32(a, 0);  // content flags
  return a;
}

// The chunk of a later version: its length counts itself.
inline Bytes PspChunk(const Bytes& body) {
  Bytes c;
  PspPut32(c, uint32_t(body.size() + 4));
  PspAppend(c, body);
  return c;
}

inline Bytes PspChannelBlock(const TPsp& p, const TPspChannel& ch) {
  const Bytes stored = ch.Stored ? *ch.Stored : PspStore(ch.Plain, p.Compression);
  Bytes fields;
  PspPut32(fields, uint32_t(stored.size()));
  PspPut32(fields, ch.Uncompressed ? *ch.Uncompressed : uint32_t(ch.Plain.size()));
  PspPut16(fields, ch.BitmapType);
  PspPut16(fields, ch.Type);
  Bytes contents = p.Major > 3 ? PspChunk(fields) : fields;
  PspAppend(contents, stored);
  return PspBlock(p.Major, kPspChannelBlock, contents);
}

inline Bytes PspLayerBlock(const TPsp& p, const TPspLayer& layer) {
  // Type, image and saved rectangles, opacity, blend mode, flags (bit 0:
  // visible); the rest (masks, blend ranges) stays 0.
  Bytes info;
  info.push_back(layer.Type);
  const TPspRect image = layer.ImageRect ? *layer.ImageRect : TPspRect{0, 0, int32_t(p.Width), int32_t(p.Height)};
  const TPspRect saved =
      layer.SavedRect ? *layer.SavedRect : TPspRect{0, 0, image.Right - image.Left, image.Bottom - image.Top};
  for (const TPspRect& r : {image, saved})
    for (int32_t v : {r.Left, r.Top, r.Right, r.Bottom}) PspPut32(info, uint32_t(v));
  info.insert(info.end(), {layer.Opacity, layer.BlendMode, uint8_t(layer.Visible ? 1 : 0)});
  info.resize(115, 0);
  Bytes contents;
  if (p.Major > 3) {
    Bytes body;
    PspPut16(body, uint32_t(layer.Name.size()));
    body.insert(body.end(), layer.Name.begin(), layer.Name.end());
    PspAppend(body, info);
    PspAppend(contents, PspChunk(body));
  } else {
    Bytes name(256, 0);
    std::copy(layer.Name.begin(), layer.Name.end(), name.begin());
    PspAppend(contents, name);
    PspAppend(contents, info);
  }
  Bytes bitmapInfo;
  PspPut16(bitmapInfo, 1);
  PspPut16(bitmapInfo, layer.ChannelCount ? *layer.ChannelCount : uint16_t(layer.Channels.size()));
  PspAppend(contents, p.Major > 3 ? PspChunk(bitmapInfo) : bitmapInfo);
  for (const TPspChannel& ch : layer.Channels) PspAppend(contents, PspChannelBlock(p, ch));
  return PspBlock(p.Major, kPspLayerBlock, contents);
}

inline Bytes BuildPsp(const TPsp& p) {
  Bytes b(p.Signature.begin(), p.Signature.end());
  b.resize(32, 0);
  PspPut16(b, p.Major);
  PspPut16(b, 0);
  const Bytes attributes = PspAttributes(p);
  PspAppend(b, PspBlock(p.Major, kPspImageBlock, p.Major > 3 ? PspChunk(attributes) : attributes));
  if (p.Palette) {
    Bytes count;
    PspPut32(count, uint32_t(p.Palette->size() / 4));
    Bytes contents = p.Major > 3 ? PspChunk(count) : count;
    PspAppend(contents, *p.Palette);
    PspAppend(b, PspBlock(p.Major, kPspPaletteBlock, contents));
  }
  if (!p.Layers.empty()) {
    Bytes layers;
    for (const TPspLayer& layer : p.Layers) PspAppend(layers, PspLayerBlock(p, layer));
    PspAppend(b, PspBlock(p.Major, kPspLayerStartBlock, layers));
  }
  PspAppend(b, p.Trailer);
  return b;
}

}  // namespace vorlo::test
