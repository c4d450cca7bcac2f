/*
 * Turns a surface into a PNG held in memory. EncodePng repacks the pixels, builds the row and text
 * tables and hands them to WriteImage, which makes the libpng calls that produce the file; the
 * output comes back through WriteBytes. A libpng error runs Fail, which puts its text into the
 * shared TPngSink and jumps back into WriteImage. EncodePng then frees libpng's structures and
 * throws with that text.
 */
#include "convert/PngWriter.h"

#include <png.h>

#include <csetjmp>
#include <stdexcept>

#include "raster/Bitmap32.h"

namespace vorlo {

namespace {

// What the libpng callbacks work on: the bytes written so far, and the first
// error's text.
struct TPngSink {
  std::vector<uint8_t>* Bytes;
  char Error[256];
};

void WriteBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* sink = static_cast<TPngSink*>(png_get_io_ptr(png));
  sink->Bytes->insert(sink->Bytes->end(), data, data + length);
}

// Nothing to flush in memory, but the function must be there: given a null one, libpng falls back
// on its own flush, which takes the io pointer for a FILE*.
void Flush(png_structp) {}

[[noreturn]] void Fail(png_structp png, png_const_charp message) {
  auto* sink = static_cast<TPngSink*>(png_get_error_ptr(png));
  // A longer message is cut to 255 characters, and the buffer always ends in a zero.
  snprintf(sink->Error, sizeof sink->Error, "%s", message ? message : "PNG write error");
  png_longjmp(png, 1);
}

void Warn(png_structp, png_const_charp) {}

// libpng's calls between its setjmp and a longjmp: nothing here owns memory,
// so that an error jumping out leaves nothing behind. Returns false on failure.
bool WriteImage(png_structp png, png_infop info, uint32_t width, uint32_t height, int colorType, png_bytepp rows,
                png_textp texts, int textCount) {
  // Gives 0 when the jump point is set, and 1 when Fail jumps back to it, so an error in the calls
  // below ends here.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, width, height, 8, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (textCount > 0) png_set_text(png, info, texts, textCount);
  png_set_rows(png, info, rows);
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  return true;
}

}  // namespace

std::vector<uint8_t> EncodePng(const TBitmap32& surface, bool alpha,
                               const std::vector<std::pair<std::string, std::string>>& text) {
  const uint32_t width = uint32_t(surface.Width()), height = uint32_t(surface.Height());
  if (surface.Empty()) throw std::runtime_error("PNG write error: the image is empty");
  const size_t channels = alpha ? 4 : 3;
  // The pixels in the file's order: red, green, blue (, alpha).
  std::vector<uint8_t> pixels(size_t(width) * height * channels);
  std::vector<png_bytep> rows(height);
  for (uint32_t y = 0; y < height; ++y) {
    const TColor32* in = surface.ScanLine(int32_t(y));
    uint8_t* out = pixels.data() + size_t(y) * width * channels;
    // The row pointers lead into `pixels`, which therefore must not be resized or freed until
    // WriteImage has returned.
    rows[y] = out;
    for (uint32_t x = 0; x < width; ++x, out += channels) {
      out[0] = RedOf(in[x]);
      out[1] = GreenOf(in[x]);
      out[2] = BlueOf(in[x]);
      if (alpha) out[3] = AlphaOf(in[x]);
    }
  }
  std::vector<png_text> texts(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    texts[i].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[i].key = const_cast<char*>(text[i].first.c_str());
    texts[i].text = const_cast<char*>(text[i].second.c_str());
    texts[i].text_length = text[i].second.size();
  }

  std::vector<uint8_t> bytes;
  TPngSink sink{&bytes, {}};
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, Fail, Warn);
  if (!png) throw std::runtime_error("PNG write error: out of memory");
  png_infop info = png_create_info_struct(png);
  bool written = false;
  if (info) {
    png_set_write_fn(png, &sink, WriteBytes, Flush);
    written = WriteImage(png, info, width, height, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, rows.data(),
                         texts.data(), int(texts.size()));
  } else {
    snprintf(sink.Error, sizeof sink.Error, "out of memory");
  }
  // Reached after success and failure alike, and ahead of the throw, so that neither way out leaks
  // libpng's memory.
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (!written) throw std::runtime_error(std::string("PNG write error: ") + sink.Error);
  return bytes;
}

}  // namespace vorlo
