// The TIFF LZW decoder: code streams packed here from their codes in both bit
// orders, an encoder of the tests' own for long streams, and the bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "codecs/TIFFLZWDecoder.h"

namespace vorlo {
namespace {

using Bytes = std::vector<uint8_t>;

// Packs codes of the given widths, most significant bit first (the usual
// order) or least significant bit first (the old order).
Bytes Pack(const std::vector<std::pair<uint32_t, unsigned>>& codes, bool leastFirst) {
  Bytes out;
  uint64_t bitCount = 0;
  for (auto [code, width] : codes) {
    for (unsigned i = 0; i < width; ++i, ++bitCount) {
      const unsigned bit = leastFirst ? (code >> i) & 1 : (code >> (width - 1 - i)) & 1;
      if (bitCount % 8 == 0) out.push_back(0);
      if (bit) out.back() |= uint8_t(leastFirst ? 1u << (bitCount % 8) : 0x80u >> (bitCount % 8));
    }
  }
  return out;
}

// A plain LZW encoder: clear first, end code last, a clear whenever the table
// is about to fill; the width grows one entry early in the usual order and
// when the table reaches a power of two in the old order (`early` mixes them).
Bytes Encode(const Bytes& data, bool oldStyle, bool early) {
  std::vector<std::pair<uint32_t, unsigned>> codes;
  std::map<std::pair<uint32_t, uint8_t>, uint32_t> table;
  unsigned width = 9;
  uint32_t next = 258;
  codes.push_back({256, width});
  // The decoder makes each entry one code later than the encoder, so its
  // table holds next - 1 entries when it reads the code written now.
  auto widthFor = [&] {
    const uint32_t limit = early ? next : next - 1;
    while (width < 12 && limit >= (1u << width)) ++width;
  };
  if (data.empty()) {
    codes.push_back({257, width});
    return Pack(codes, oldStyle);
  }
  uint32_t w = data[0];
  for (size_t i = 1; i < data.size(); ++i) {
    auto it = table.find({w, data[i]});
    if (it != table.end()) {
      w = it->second;
      continue;
    }
    codes.push_back({w, width});
    table[{w, data[i]}] = next++;
    widthFor();
    if (next >= 4093) {
      codes.push_back({256, width});
      table.clear();
      next = 258;
      width = 9;
    }
    w = data[i];
  }
  codes.push_back({w, width});
  ++next;
  widthFor();
  codes.push_back({257, width});
  return Pack(codes, oldStyle);
}

Bytes Encode(const Bytes& data, bool oldStyle) { return Encode(data, oldStyle, !oldStyle); }

Bytes Decode(const Bytes& packed, size_t room, TTIFFLZWDecoder& decoder, size_t want = SIZE_MAX) {
  Bytes out(room, 0xEE);
  std::span<const uint8_t> source(packed);
  std::span<uint8_t> target(out);
  decoder.Unpack(source, target, int32_t(packed.size()), int32_t(std::min(want, room)));
  EXPECT_EQ(source.data(), packed.data());
  EXPECT_EQ(target.size(), out.size());
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// "ABABABA": A, B, then the entries AB (258) and ABA (260), the last one the
// entry that its own code defines.
TEST(TIFFLZWDecoder, BothBitOrdersOfAShortStream) {
  const std::vector<std::pair<uint32_t, unsigned>> codes = {{256, 9}, {65, 9}, {66, 9}, {258, 9}, {260, 9}, {257, 9}};
  for (bool old : {false, true}) {
    TTIFFLZWDecoder decoder;
    const Bytes packed = Pack(codes, old);
    EXPECT_EQ(Decode(packed, 7, decoder), Text("ABABABA")) << old;
    EXPECT_EQ(decoder.OldStyle(), old);
    EXPECT_EQ(decoder.BytesWritten(), 7u);
  }
  // The usual order starts with the byte 80 (the clear code's top bit), the
  // old one with 00 and a byte whose lowest bit is set.
  EXPECT_EQ(Pack(codes, false)[0], 0x80);
  EXPECT_EQ(Pack(codes, true)[0], 0x00);
  EXPECT_EQ(Pack(codes, true)[1] & 1, 1);
}

// Long streams cross every code width and several table clears.
TEST(TIFFLZWDecoder, LongStreamsRoundTrip) {
  Bytes data;
  uint32_t seed = 12345;
  for (int i = 0; i < 60000; ++i) {
    seed = seed * 1103515245u + 12345u;
    // Few distinct values in runs, so that strings grow long and the table fills.
    data.push_back(uint8_t((seed >> 16) % 7 + (i / 5000) * 3));
  }
  for (bool old : {false, true}) {
    TTIFFLZWDecoder decoder;
    EXPECT_EQ(Decode(Encode(data, old), data.size(), decoder), data) << old;
  }
  // Streams of more than 511 entries whose widening rule is not their bit
  // order's do not decode: the two rules are really told apart.
  Bytes wide;
  for (int i = 0; i < 3000; ++i) wide.push_back(uint8_t(i * 7 + i / 256));
  TTIFFLZWDecoder decoder;
  EXPECT_EQ(Decode(Encode(wide, false), wide.size(), decoder), wide);
  EXPECT_EQ(Decode(Encode(wide, true), wide.size(), decoder), wide);
  EXPECT_NE(Decode(Encode(wide, false, false), wide.size(), decoder), wide);
  EXPECT_NE(Decode(Encode(wide, true, true), wide.size(), decoder), wide);
}

TEST(TIFFLZWDecoder, BoundsAndDamage) {
  const Bytes data = Text("the quick brown fox jumps over the lazy dog, the quick brown fox");
  const Bytes packed = Encode(data, false);
  TTIFFLZWDecoder decoder;
  // Fewer bytes wanted than the data hold: exactly those, the rest untouched.
  Bytes part = Decode(packed, data.size() + 4, decoder, 10);
  EXPECT_EQ(Bytes(part.begin(), part.begin() + 10), Bytes(data.begin(), data.begin() + 10));
  EXPECT_EQ(Bytes(part.begin() + 10, part.end()), Bytes(data.size() - 6, 0xEE));
  // A string cut by the end of the target.
  const Bytes repeated(100, 'x');
  Bytes cut = Decode(Encode(repeated, false), 37, decoder);
  EXPECT_EQ(cut, Bytes(37, 'x'));
  // Packed bytes cut short: what they hold, and no more.
  const Bytes shortPacked(packed.begin(), packed.begin() + 20);
  Bytes partial = Decode(shortPacked, data.size(), decoder);
  EXPECT_EQ(decoder.BytesWritten(),
            size_t(std::count_if(partial.begin(), partial.end(), [](uint8_t b) { return b != 0xEE; })));
  EXPECT_GT(decoder.BytesWritten(), 5u);
  EXPECT_EQ(Bytes(partial.begin(), partial.begin() + 5), Bytes(data.begin(), data.begin() + 5));
  // A code beyond the table stops decoding; so does a string code right after
  // a clear, and a negative count asks for nothing.
  Bytes bad = Decode(Pack({{256, 9}, {65, 9}, {300, 9}, {66, 9}}, false), 4, decoder);
  EXPECT_EQ(bad, (Bytes{'A', 0xEE, 0xEE, 0xEE}));
  Bytes afterClear = Decode(Pack({{256, 9}, {258, 9}}, false), 2, decoder);
  EXPECT_EQ(afterClear, (Bytes{0xEE, 0xEE}));
  Bytes none(4, 0xEE);
  std::span<const uint8_t> source(packed);
  std::span<uint8_t> target(none);
  decoder.Unpack(source, target, -5, 4);
  EXPECT_EQ(none, Bytes(4, 0xEE));
  decoder.Unpack(source, target, int32_t(packed.size()), -1);
  EXPECT_EQ(none, Bytes(4, 0xEE));
  // Data after the end code are not decoded.
  Bytes ended = Decode(Pack({{256, 9}, {65, 9}, {257, 9}, {66, 9}}, false), 2, decoder);
  EXPECT_EQ(ended, (Bytes{'A', 0xEE}));
}

}  // namespace
}  // namespace vorlo

namespace vorlo {
namespace {

// The decoder's rules written the plain way: each entry is its prefix entry
// plus one byte, and a string is written from its end by walking the prefixes.
// Codes are read most significant bit first, 9 bits wide after a clear and one
// bit wider each time the table is one entry short of the next power of two.
Bytes ChainDecode(const Bytes& packed, size_t room) {
  Bytes out(room, 0xEE);
  size_t bit = 0;
  unsigned width = 9;
  auto read = [&](uint32_t& code) {
    if (bit + width > packed.size() * 8) return false;
    code = 0;
    for (unsigned i = 0; i < width; ++i, ++bit) code = code << 1 | ((packed[bit / 8] >> (7 - bit % 8)) & 1);
    return true;
  };
  std::vector<uint32_t> prefix(4096), length(4096, 1);
  std::vector<uint8_t> suffix(4096), first(4096);
  for (uint32_t i = 0; i < 256; ++i) suffix[i] = first[i] = uint8_t(i);
  uint32_t next = 258, previous = 4096;
  size_t pos = 0;
  uint32_t code;
  while (pos < room && read(code)) {
    if (code == 257) break;
    if (code == 256) {
      next = 258, previous = 4096, width = 9;
      continue;
    }
    if (previous == 4096) {
      if (code > 255) break;
      out[pos++] = uint8_t(code);
      previous = code;
      continue;
    }
    if (code > next || (code == next && next >= 4096)) break;
    if (next < 4096) {
      prefix[next] = previous;
      suffix[next] = code == next ? first[previous] : first[code];
      first[next] = first[previous];
      length[next] = length[previous] + 1;
      ++next;
      if (next + 1 >= (1u << width) && width < 12) ++width;
    }
    uint32_t c = code;
    size_t n = length[c];
    while (n > room - pos) c = prefix[c], --n;
    for (size_t k = n; k > 0; --k) out[pos + k - 1] = suffix[c], c = prefix[c];
    pos += n;
    previous = code;
  }
  return out;
}

// Random code streams (mostly valid, with self-naming codes, tables that fill
// up without a clear, damaged codes) and targets of every size, against the
// plain decoder above.
TEST(TIFFLZWDecoder, RandomStreamsMatchThePlainDecoder) {
  uint32_t seed = 99;
  auto random = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  TTIFFLZWDecoder decoder;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::pair<uint32_t, unsigned>> codes = {{256, 9}};
    uint32_t next = 258;
    unsigned width = 9;
    bool afterClear = true;
    const int count = int(random(6000)) + 1;
    for (int i = 0; i < count; ++i) {
      uint32_t code;
      const uint32_t pick = random(1000);
      if (afterClear)
        code = random(256);
      else if (pick < 3 && round % 2 == 0)  // odd rounds fill the table
        code = 256;
      else if (pick < 5 && round % 3 == 0)
        code = next + 1 + random(50);  // damage
      else if (pick < 150)
        code = std::min<uint32_t>(next, 4095);
      else if (pick < 500)
        code = random(256);
      else
        code = 258 + random(std::max<uint32_t>(1, std::min<uint32_t>(next, 4096) - 258));
      if (code >= 4096) code = 4095;
      codes.push_back({code, width});
      if (code == 256) {
        next = 258, width = 9, afterClear = true;
        continue;
      }
      if (!afterClear && next < 4096) ++next;
      afterClear = false;
      if (next + 1 >= (1u << width) && width < 12) ++width;
    }
    codes.push_back({257, width});
    const Bytes packed = Pack(codes, false);
    for (size_t room : {size_t(1), size_t(random(200) + 1), size_t(random(40000) + 1), size_t(200000)}) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", room " << room);
      ASSERT_EQ(Decode(packed, room, decoder), ChainDecode(packed, room));
    }
  }
}

}  // namespace
}  // namespace vorlo
