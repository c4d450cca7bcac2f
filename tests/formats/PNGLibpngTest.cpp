// The PNG reader against libpng: every colour type x bit depth x interlace,
// written by libpng with every filter type in turn, decoded by libpng to raw
// samples and by the reader to a bitmap. The reader's pixels must be libpng's
// samples turned into 8-bit colours by the converter's rules: 16-bit samples
// truncated (v * 255 / 65535), grey levels spread over 0..255, palette entries
// looked up, alpha kept only for RGB with alpha, and the file gamma applied
// against a display gamma of 2.2.
#include <gtest/gtest.h>

#ifdef VORLO_HAVE_LIBPNG

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "PngBuilder.h"
#include "core/Stream.h"
#include "formats/PNGGraphic.h"

namespace vorlo {
namespace {

using test::Bytes;
using test::MakeImage;
using test::TRawImage;

// Image and Palette are borrowed, so both must outlive the WriteWithLibpng call. A null Palette or
// an unset Gamma leaves the matching chunk out of the file.
struct TWriteCase {
  const TRawImage* Image;
  bool Interlaced;
  const Bytes* Palette;           // PLTE entries (colour type 3)
  // Stored as the gamma times 100000, so 100000 stands for 1.0.
  std::optional<uint32_t> Gamma;  // gAMA value
};

void AppendToVector(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// Filter flags of libpng in turn, one per written row.
constexpr int kFilterFlags[5] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH};

// Writes the image with libpng; empty on a libpng error.
Bytes WriteWithLibpng(const TWriteCase& c) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_color> palette;
  if (c.Palette)
    for (size_t i = 0; i + 2 < c.Palette->size(); i += 3)
      palette.push_back(png_color{(*c.Palette)[i], (*c.Palette)[i + 1], (*c.Palette)[i + 2]});
  // A libpng error jumps back here with a non-zero result. The return gives a fresh empty vector
  // instead of the bytes collected so far, which lets the caller tell failure by emptiness alone.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, AppendToVector, nullptr);
  const TRawImage& image = *c.Image;
  png_set_IHDR(png, info, image.Width, image.Height, image.Depth, image.ColorType,
               c.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
  if (c.Gamma) png_set_gAMA_fixed(png, info, png_fixed_point(*c.Gamma));
  // libpng sets up its row buffers when the first row is written, from the filters enabled at that
  // moment. Up, Average and Paeth need the previous row, so they could not be switched on later if
  // they were missing here.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(png, info);
  // Gives 7 passes for Adam7 and 1 otherwise. Every pass is handed all the full-width rows, and
  // libpng picks out the pixels that belong to it.
  const int passes = png_set_interlace_handling(png);
  // Runs on across passes, so the filter cycle doesn't restart with each one: with 23 rows, the
  // second pass begins at 23 % 5 = 3, the Average filter.
  int written = 0;
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t y = 0; y < image.Height; ++y) {
      // The first row starts libpng with every filter available.
      if (written > 0) png_set_filter(png, PNG_FILTER_TYPE_BASE, kFilterFlags[written % 5]);
      ++written;
      png_write_row(png, image.Rows[y].data());
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct TReadSource {
  const Bytes* Data;
  size_t Position;
};

void ReadFromVector(png_structp png, png_bytep data, png_size_t size) {
  auto* source = static_cast<TReadSource*>(png_get_io_ptr(png));
  // png_error doesn't return; it jumps to the setjmp in ReadWithLibpng. The copy below therefore
  // runs only when all the requested bytes are there.
  if (source->Position + size > source->Data->size()) png_error(png, "read past the end");
  std::memcpy(data, source->Data->data() + source->Position, size);
  source->Position += size;
}

// libpng's decode: raw rows (interlacing undone, samples as stored) and the
// palette; false on a libpng error.
bool ReadWithLibpng(const Bytes& file, TRawImage& image, Bytes& palette) {
  TReadSource source{&file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &source, ReadFromVector);
  png_read_info(png, info);
  image.Width = png_get_image_width(png, info);
  image.Height = png_get_image_height(png, info);
  image.Depth = png_get_bit_depth(png, info);
  image.ColorType = png_get_color_type(png, info);
  png_set_interlace_handling(png);
  // Must come before png_get_rowbytes, which then gives the size of the rows as they will be
  // delivered. No expanding or 16-to-8 transform is requested, so samples stay packed: 37 one-bit
  // pixels take 5 bytes.
  png_read_update_info(png, info);
  image.Rows.assign(image.Height, Bytes(png_get_rowbytes(png, info)));
  // These pointers lead into image.Rows, which must not be resized until png_read_image has filled
  // it.
  for (Bytes& row : image.Rows) rows.push_back(row.data());
  png_read_image(png, rows.data());
  png_colorp entries = nullptr;
  int count = 0;
  // The entries belong to libpng's info struct, so they are copied out before it is destroyed.
  // They are appended, so the caller must pass an empty palette.
  if (png_get_PLTE(png, info, &entries, &count))
    for (int i = 0; i < count; ++i) palette.insert(palette.end(), {entries[i].red, entries[i].green, entries[i].blue});
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// What the converter shows for raw samples.
class TExpected {
 public:
  // Keeps references to the image and the palette, so both must outlive this object.
  TExpected(const TRawImage& image, const Bytes& palette, std::optional<uint32_t> gamma)
      : FImage(image), FPalette(palette) {
    for (unsigned i = 0; i < 256; ++i) {
      FGamma[i] = uint8_t(i);
      // The exponent is 1 / (file gamma * 2.2). For a gAMA of 100000 that is about 0.4545, which
      // lifts level 64 to 136 while 0 and 255 stay put. Without a gamma the table is the identity.
      if (gamma) FGamma[i] = uint8_t(std::lround(std::pow(i / 255.0, 1.0 / (*gamma / 100000.0 * 2.2)) * 255.0));
    }
  }

  TColor32 At(uint32_t x, uint32_t y) const {
    const unsigned bits = FImage.Depth;
    const uint64_t v = FImage.Pixel(x, y);
    // A pixel's samples are packed into one integer with the first in the highest bits. For 8-bit
    // RGB 0x102030, sample 0 is shifted by 16 and gives 0x10, and sample 2 is not shifted and
    // gives 0x30.
    auto sample = [&](unsigned k, unsigned count) { return uint32_t(v >> (bits * (count - 1 - k))) & Mask(); };
    auto g = [&](uint32_t s) { return FGamma[Level(s)]; };
    switch (FImage.ColorType) {
      case 0:
        return Color32(g(uint32_t(v)), g(uint32_t(v)), g(uint32_t(v)));
      case 2:
        return Color32(g(sample(0, 3)), g(sample(1, 3)), g(sample(2, 3)));
      case 3: {
        const size_t i = size_t(v) * 3;
        // An index beyond the palette shows as black. Valid entries are already 8-bit, so they
        // skip Level and go straight to the gamma table.
        if (i + 2 >= FPalette.size()) return Color32(0, 0, 0);
        return Color32(FGamma[FPalette[i]], FGamma[FPalette[i + 1]], FGamma[FPalette[i + 2]]);
      }
      case 4:
        // Alpha is scaled to 8 bits but not gamma-corrected, here and for RGB with alpha.
        return Color32(g(sample(0, 2)), g(sample(0, 2)), g(sample(0, 2)), uint8_t(Level(sample(1, 2))));
      default:
        return Color32(g(sample(0, 4)), g(sample(1, 4)), g(sample(2, 4)), uint8_t(Level(sample(3, 4))));
    }
  }

 private:
  uint32_t Mask() const { return FImage.Depth == 16 ? 0xFFFF : (1u << FImage.Depth) - 1; }
  // A sample as an 8-bit level: 16 bits truncated, fewer bits spread.
  uint32_t Level(uint32_t s) const {
    // Division rounds down, so 65534 becomes 254 and only 65535 reaches 255.
    if (FImage.Depth == 16) return s * 255 / 65535;
    // Two-bit samples become 0, 85, 170 and 255.
    return s * 255 / Mask();
  }

  const TRawImage& FImage;
  const Bytes& FPalette;
  uint8_t FGamma[256];
};

TEST(PNGGraphicLibpng, EveryColourTypeDepthAndInterlaceMatchesLibpng) {
  struct Combo {
    uint8_t colorType, depth;
  };
  // These are the 15 pairs of colour type and depth that the PNG standard allows.
  const Combo combos[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                          {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
  Bytes palette;
  // Green differs in every entry, so no two entries are equal and a wrong index changes the
  // colour.
  for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 13 + 5)});

  for (const Combo& combo : combos) {
    const unsigned channels = combo.colorType == 2 ? 3 : combo.colorType == 4 ? 2 : combo.colorType == 6 ? 4 : 1;
    const uint32_t maxSample = combo.depth == 16 ? 0xFFFF : (1u << combo.depth) - 1;
    // Smooth ramps with some noise, so that libpng's filters have work.
    const TRawImage image = MakeImage(37, 23, combo.depth, combo.colorType, [&](uint32_t x, uint32_t y) {
      uint64_t v = 0;
      for (unsigned k = 0; k < channels; ++k) {
        const uint32_t noise = ((x * 2654435761u) ^ (y * 40503u) ^ (k * 977u)) % 5;
        // A ramp sum of 200 reaches maxSample and larger sums wrap round. At x = 0, y = 22, k = 0
        // the noise is 1, so the sum is 111 and an 8-bit sample becomes 111 * 255 / 200 = 141.
        const uint64_t s = (uint64_t(x * (k + 1) * 3 + y * 5 + noise) * maxSample / 200) % (uint64_t(maxSample) + 1);
        v = (v << combo.depth) | s;
      }
      return v;
    });
    for (bool interlaced : {false, true}) {
      for (std::optional<uint32_t> gamma : {std::optional<uint32_t>(), std::optional<uint32_t>(100000)}) {
        SCOPED_TRACE(testing::Message() << "colour type " << int(combo.colorType) << ", " << int(combo.depth)
                                        << " bits, " << (interlaced ? "interlaced" : "straight")
                                        << (gamma ? ", gAMA" : ""));
        // Holds 2^depth entries, 12 bytes at depth 2, so every index that fits the depth has a
        // colour. The cap at 8 keeps the range inside the 256 entries when the depth is 16.
        const Bytes plte(palette.begin(), palette.begin() + 3 * (size_t(1) << std::min<int>(combo.depth, 8)));
        const Bytes file = WriteWithLibpng({&image, interlaced, combo.colorType == 3 ? &plte : nullptr, gamma});
        // A failed ASSERT leaves the whole test, so later combinations don't run, whereas pixel
        // mismatches are recorded and the loops go on.
        ASSERT_FALSE(file.empty());

        TRawImage decoded;
        Bytes decodedPalette;
        ASSERT_TRUE(ReadWithLibpng(file, decoded, decodedPalette));
        ASSERT_EQ(decoded.Rows, image.Rows);  // libpng agrees with the source samples

        TPNGGraphic png;
        TBorrowedMemoryStream stream(file.data(), file.size());
        png.LoadFromStream(stream);
        ASSERT_EQ(png.Width(), int32_t(decoded.Width));
        ASSERT_EQ(png.Height(), int32_t(decoded.Height));
        std::vector<TColor32> pixels(size_t(png.Width()) * size_t(png.Height()));
        png.CopyTo32(pixels.data(), png.Width());

        const TExpected expected(decoded, decodedPalette, gamma);
        int mismatches = 0;
        for (uint32_t y = 0; y < decoded.Height; ++y) {
          for (uint32_t x = 0; x < decoded.Width; ++x) {
            const TColor32 want = expected.At(x, y), got = pixels[size_t(y) * decoded.Width + x];
            // Only the first three differing pixels are printed, but all are counted for the check
            // after the loops.
            if (want != got && ++mismatches <= 3)
              ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got << " instead of " << want;
          }
        }
        EXPECT_EQ(mismatches, 0);
      }
    }
  }
}

}  // namespace
}  // namespace vorlo

#else

// Bears the same name as the real test, so a build without libpng reports it as skipped instead of
// lacking it.
TEST(PNGGraphicLibpng, EveryColourTypeDepthAndInterlaceMatchesLibpng) { GTEST_SKIP() << "libpng not found"; }

#endif
