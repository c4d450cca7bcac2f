// The readers' targets (fuzz_load_*): the input loaded as a file of one
// family and imported into a surface, as the converter does.
#include <algorithm>
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "core/Limits.h"
#include "core/Picture.h"
#include "core/Stream.h"
#include "formats/FormatTable.h"
#include "formats/PNGGraphic.h"
#include "formats/Registration.h"
#include "fuzz/FuzzTargetParts.h"
#include "raster/Bitmap32.h"

namespace vorlo::fuzz {

namespace {

// Pictures larger than this are refused by the readers, as the product refuses
// pictures above its limits. The time and memory of decoding, importing and
// rendering grow with the picture's size up to the 1 GiB limit of a surface: a
// few seconds for a picture near the limit, however small its file. That is
// expected work, not a fault; letting the fuzzers spend their time on it would
// only hide the faults they look for. The product's own limits are checked by
// the unit tests.
constexpr uint64_t kMaxFuzzPixels = uint64_t(1) << 22;

}  // namespace

void EnsureFormats() {
  static TFormatsScope formats;
  static const bool limited = [] {
    TImageLimits limits = ImageLimits();
    limits.MaxPixels = kMaxFuzzPixels;
    SetImageLimits(limits);
    return true;
  }();
  (void)limited;
}

namespace {

// The extensions of the classes registered for the space-separated names, in
// table order.
std::vector<std::string> FamilyExtensions(std::string_view names) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < names.size()) {
    size_t end = names.find(' ', start);
    if (end == std::string_view::npos) end = names.size();
    if (const TGraphicClass* c = ClassOfExtension(std::string(names.substr(start, end - start))))
      for (std::string& e : ExtensionsOf(*c))
        if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(std::move(e));
    start = end + 1;
  }
  return out;
}

// Loads the bytes as a file with this extension and imports the picture into a
// surface, as the converter does.
void LoadAs(const std::string& extension, const uint8_t* data, size_t size) {
  EnsureFormats();
  TBorrowedMemoryStream stream(data, size);
  TPicture picture;
  picture.OnWarning = [](const std::string&) {};
  try {
    picture.LoadFromStream(stream, extension);
    TBitmap32 surface;
    surface.ImportPicture(picture);
  } catch (const std::exception&) {
  }
}

// Loads the input as a file of one family: the extensions of the family's
// classes in the format table. With several, the first input byte picks one.
template <const char* Family>
const std::vector<std::string>& LoadExtensions() {
  static const std::vector<std::string> extensions = [] {
    EnsureFormats();
    return FamilyExtensions(Family);
  }();
  return extensions;
}

template <const char* Family>
void FuzzLoad(const uint8_t* data, size_t size) {
  const std::vector<std::string>& extensions = LoadExtensions<Family>();
  if (extensions.size() == 1) return LoadAs(extensions[0], data, size);
  if (size == 0) return;
  LoadAs(extensions[data[0] % extensions.size()], data + 1, size - 1);
}

// The selector of a load target: none when its family has one extension.
template <const char* Family>
std::vector<std::string> LoadSelector() {
  const std::vector<std::string>& extensions = LoadExtensions<Family>();
  return extensions.size() > 1 ? extensions : std::vector<std::string>();
}

// PNG files as the converter loads them (with their alpha, as icon entries
// are too). The fuzzer program repairs most chunk CRCs after each mutation
// (see FuzzMain.cpp) so that inputs get past the CRC check.
void FuzzPNG(const uint8_t* data, size_t size) { LoadAs("png", data, size); }

// The families of the load targets: each named by one extension, taking every
// extension of the classes registered for the names listed.
#define VORLO_FAMILY(name, ...) constexpr char name[] = __VA_ARGS__

VORLO_FAMILY(kBmp, "bmp");
VORLO_FAMILY(kIco, "ico");
VORLO_FAMILY(kJpg, "jpg");
VORLO_FAMILY(kGif, "gif");
VORLO_FAMILY(kTif, "tif eps");
VORLO_FAMILY(kTga, "tga");
VORLO_FAMILY(kPcx, "pcx");
VORLO_FAMILY(kSgi, "sgi");
VORLO_FAMILY(kPsd, "psd");
VORLO_FAMILY(kPsp, "psp");
VORLO_FAMILY(kPcd, "pcd");
VORLO_FAMILY(kPpm, "ppm");
VORLO_FAMILY(kCel, "cel");
VORLO_FAMILY(kCut, "cut");
VORLO_FAMILY(kRla, "rla");
VORLO_FAMILY(kWebp, "webp");
VORLO_FAMILY(kHeic, "heic");
VORLO_FAMILY(kAvif, "avif");
VORLO_FAMILY(kJxl, "jxl");

#define VORLO_LOAD_TARGET(family, name) \
  { "fuzz_load_" family, FuzzLoad<name>, LoadSelector<name> }

// One row a line, as the families above.
// clang-format off
const TFuzzTarget kTargets[] = {
    VORLO_LOAD_TARGET("bmp", kBmp),
    VORLO_LOAD_TARGET("ico", kIco),
    VORLO_LOAD_TARGET("jpg", kJpg),
    VORLO_LOAD_TARGET("gif", kGif),
    {"fuzz_load_png", FuzzPNG},
    VORLO_LOAD_TARGET("tif", kTif),
    VORLO_LOAD_TARGET("tga", kTga),
    VORLO_LOAD_TARGET("pcx", kPcx),
    VORLO_LOAD_TARGET("sgi", kSgi),
    VORLO_LOAD_TARGET("psd", kPsd),
    VORLO_LOAD_TARGET("psp", kPsp),
    VORLO_LOAD_TARGET("pcd", kPcd),
    VORLO_LOAD_TARGET("ppm", kPpm),
    VORLO_LOAD_TARGET("cel", kCel),
    VORLO_LOAD_TARGET("cut", kCut),
    VORLO_LOAD_TARGET("rla", kRla),
    VORLO_LOAD_TARGET("webp", kWebp),
    VORLO_LOAD_TARGET("heic", kHeic),
    VORLO_LOAD_TARGET("avif", kAvif),
    VORLO_LOAD_TARGET("jxl", kJxl),
};
// clang-format on

}  // namespace

std::span<const TFuzzTarget> ReaderTargets() { return kTargets; }

}  // namespace vorlo::fuzz
