// Loads arbitrary bytes through the picture loader as a file of one format
// family, then imports the result into a surface as the converter does.
// Built once per family with VORLO_FUZZ_EXTENSIONS, a comma-separated list of
// extensions; with several, the first input byte picks one.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "codecs/Picture.h"
#include "codecs/Stream.h"
#include "formats/Registration.h"
#include "raster/Bitmap32.h"

namespace {

std::vector<std::string> Extensions() {
  std::vector<std::string> list;
  std::string all = VORLO_FUZZ_EXTENSIONS, item;
  for (char c : all + ",") {
    if (c == ',') {
      if (!item.empty()) list.push_back(item);
      item.clear();
    } else {
      item += c;
    }
  }
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static vorlo::TFormatsScope formats;
  static const std::vector<std::string> extensions = Extensions();
  std::string extension = extensions[0];
  if (extensions.size() > 1) {
    if (size == 0) return 0;
    extension = extensions[data[0] % extensions.size()];
    ++data, --size;
  }
  vorlo::TBorrowedMemoryStream stream(data, size);
  vorlo::TPicture picture;
  try {
    picture.LoadFromStream(stream, extension);
    vorlo::TBitmap32 surface;
    surface.ImportPicture(picture);
  } catch (const std::exception&) {
    // Refusing bad data is the expected outcome.
  }
  return 0;
}
