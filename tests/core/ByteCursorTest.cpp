// The checked byte cursor: values in both byte orders, and every way of
// reading past the end raising the error its maker chose.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/ByteCursor.h"
#include "core/Exceptions.h"

namespace vorlo {
namespace {

// Checks TByteCursor against one shared array of eight different bytes, so a wrong offset or byte
// order shows in the value read. Each test makes its own cursors, and the array is all they share.
// The first test compares values, the second the smaller cursors cut from a larger one, and the
// last runs reads over the end and compares both the exception type and its text.
const uint8_t kBytes[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0};

TEST(ByteCursor, ReadsValuesInBothByteOrders) {
  TByteCursor c(kBytes, sizeof kBytes);
  EXPECT_EQ(c.U16LE(), 0x3412);
  EXPECT_EQ(c.U16BE(), 0x5678);
  EXPECT_EQ(c.Position(), 4u);
  c.Seek(0);
  EXPECT_EQ(c.U32LE(), 0x78563412u);
  EXPECT_EQ(c.U32BE(), 0x9ABCDEF0u);
  EXPECT_TRUE(c.AtEnd());
  c.Seek(4);
  // The top bit is set, so 0x9ABC must come back as -25924 and 0xDE as -34, not as 39612 and 222.
  EXPECT_EQ(c.S16BE(), int16_t(0x9ABC));
  EXPECT_EQ(c.S8(), int8_t(0xDE));
  EXPECT_EQ(c.U8(), 0xF0);
  c.Seek(2);
  EXPECT_EQ(c.U32(true), 0x56789ABCu);
  c.Seek(2);
  EXPECT_EQ(c.U32(false), 0xBC9A7856u);
}

TEST(ByteCursor, SubAndAtStayInsideTheirBytes) {
  TByteCursor c(kBytes, sizeof kBytes);
  c.Skip(1);
  // Sub takes bytes 1 to 3 and moves the parent past them, to 4; At, further down, takes an
  // absolute offset and leaves the parent where it was.
  TByteCursor sub = c.Sub(3);
  EXPECT_EQ(c.Position(), 4u);
  EXPECT_EQ(sub.Size(), 3u);
  EXPECT_EQ(sub.U16BE(), 0x3456);
  EXPECT_THROW(sub.U16BE(), EReadError);  // one byte left in the sub-cursor
  TByteCursor at = c.At(6, 2);
  EXPECT_EQ(at.U16BE(), 0xDEF0);
  EXPECT_EQ(c.Position(), 4u);
  EXPECT_EQ(c.Rest().size(), 4u);
}

// Each way past the end, with each kind of truncation error.
TEST(ByteCursor, ReadsPastTheEndRaiseTheChosenError) {
  // Each entry must fail with one byte left of eight, hence two U8 calls. SIZE_MAX + 1 wraps to 0,
  // so a bounds test that adds offset and count would let the last entry through.
  const std::vector<std::pair<const char*, std::function<void(TByteCursor&)>>> reads = {
      {"U8", [](TByteCursor& c) { c.U8(), c.U8(); }},         {"U16LE", [](TByteCursor& c) { c.U16LE(); }},
      {"U32BE", [](TByteCursor& c) { c.U32BE(); }},   {"Skip", [](TByteCursor& c) { c.Skip(3); }},
      {"Bytes", [](TByteCursor& c) { c.Bytes(3); }},  {"Sub", [](TByteCursor& c) { c.Sub(3); }},
      {"Seek", [](TByteCursor& c) { c.Seek(9); }},    {"At", [](TByteCursor& c) { c.At(7, 2); }},
      {"Read", [](TByteCursor& c) { uint8_t b[4]; c.Read(b, 4); }},
      {"At offset", [](TByteCursor& c) { c.At(SIZE_MAX, 1); }},
  };
  for (const auto& [name, read] : reads) {
    TByteCursor plain(kBytes, sizeof kBytes);
    plain.Seek(7);
    try {
      read(plain);
      ADD_FAILURE() << name << " read past the end";
    } catch (const EReadError& e) {
      EXPECT_STREQ(e.what(), "Stream read error") << name;
    }
    TByteCursor graphic(kBytes, sizeof kBytes,
                        TTruncation::Graphic("Cannot load image. Invalid or unexpected %s image format.", "PCX"));
    graphic.Seek(7);
    try {
      read(graphic);
      ADD_FAILURE() << name << " read past the end";
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), "Cannot load image. Invalid or unexpected PCX image format.") << name;
    }
  }
  TByteCursor empty;
  EXPECT_THROW(empty.U8(), EReadError);
  EXPECT_NO_THROW(empty.Seek(0));
  TByteCursor bitmap(kBytes, 1, TTruncation::Graphic("Bitmap image is not valid"));
  EXPECT_THROW(
      {
        try {
          bitmap.U16LE();
        } catch (const EInvalidGraphic& e) {
          EXPECT_STREQ(e.what(), "Bitmap image is not valid");
          // Thrown again after the text is compared, so that the enclosing EXPECT_THROW still sees
          // the exception.
          throw;
        }
      },
      EInvalidGraphic);
}

}  // namespace
}  // namespace vorlo
