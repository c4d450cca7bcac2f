// vorlo-convert: the converter without its window.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "app/ColorNames.h"
#include "cli/BatchConverter.h"
#include "codecs/Bitmap.h"
#include "codecs/Icon.h"
#include "codecs/JPEGImage.h"
#include "codecs/Picture.h"
#include "codecs/Stream.h"
#include "formats/Registration.h"
#include "raster/Bitmap32.h"

namespace {

using namespace vorlo;

const char* kUsage =
    "Usage:\n"
    "  vorlo-convert [OPTIONS] FILE|FOLDER...\n"
    "      Make the 256-colour BMP thumbnails of each FILE (BASE-small.bmp,\n"
    "      BASE-medium.bmp, BASE-large.bmp in the current folder) and of every\n"
    "      convertible file of each FOLDER (taken in name order, written into\n"
    "      FOLDER/ZuvizEzor/ as the window's folder conversion does).\n"
    "      -o, --output DIR      write the thumbnails into DIR instead\n"
    "      --size small|medium|large|all             which thumbnails (default all)\n"
    "      --fit normal|stretch|scale|resize         how the image fits (default resize)\n"
    "      --zoom PERCENT        10 to 1000, used by --fit scale (default 100)\n"
    "      --kernel box|linear|spline|lanczos|mitchell   resampling (default box)\n"
    "      --background NAME|#RRGGBB   background colour: Black, Maroon, Green, Olive,\n"
    "                            Navy, Purple, Teal, Gray, Silver, Red, Lime, Yellow,\n"
    "                            Blue, Fuchsia, Aqua, White (default), Money Green,\n"
    "                            Sky Blue, Cream, Medium Gray\n"
    "      -j, --jobs N          files converted at once (default: the number of cores)\n"
    "      -q, --quiet           no progress bar and no closing line\n"
    "      --memory-limit SIZE   pixel memory the workers hold together, in bytes or with\n"
    "                            K, M or G (default: half the machine's memory, at least 2G);\n"
    "                            a file that does not fit waits until others are done\n"
    "      --no-auto-orient      show pictures as stored, not upright as a JPEG's EXIF\n"
    "                            orientation says (also with --info and --decode)\n"
    "  vorlo-convert --info FILE...\n"
    "      Print one line per file: the path, the reader class chosen by the\n"
    "      file's extension, width x height and the decoded pixel depth.\n"
    "  vorlo-convert --decode FILE OUT.pam\n"
    "      Load FILE as the converter loads it and write its 32-bit pixels as a\n"
    "      netpbm PAM (RGB_ALPHA, rows top first).\n"
    "  vorlo-convert --help\n"
    "      Show this text.\n"
    "\n"
    "Exit status: 0 when every file succeeded, 1 when any failed, 2 on a usage error.\n";

int Usage(const char* message) {
  if (message) std::fprintf(stderr, "vorlo-convert: %s\n", message);
  std::fputs(kUsage, stderr);
  return 2;
}

void ReportError(const std::string& path, const std::exception& e) {
  std::fprintf(stderr, "Error Loading Image: %s: %s\n", path.c_str(), e.what());
}

const char* DepthName(TPixelDepth d) {
  static const char* names[] = {"depth1",  "depth4",  "depth8",      "depth15",    "depth16",
                                "depth24", "depth32", "depthDevice", "depthCustom"};
  return names[d];
}

// The depth a loaded graphic decodes to.
std::string DecodedDepth(TGraphic& g) {
  if (auto* b = dynamic_cast<TBitmap*>(&g)) return DepthName(b->Depth());
  if (auto* j = dynamic_cast<TJPEGImage*>(&g)) return DepthName(j->Bitmap().Depth());
  if (dynamic_cast<TIcon*>(&g)) return DepthName(depth32);
  return DepthName(depth8);
}

int Info(const std::vector<std::string>& files, bool autoOrient) {
  int status = 0;
  for (const std::string& path : files) {
    try {
      TWarningScope warnings(
          [&](const std::string& m) { std::fprintf(stderr, "Warning: %s: %s\n", path.c_str(), m.c_str()); });
      TPicture picture;
      picture.AutoOrient = autoOrient;
      picture.LoadFromFile(path);
      TGraphic& g = *picture.Graphic();
      const std::string depth = DecodedDepth(g);
      std::printf("%s\t%.*s\t%dx%d\t%s\n", path.c_str(), int(g.ClassType().Name.size()), g.ClassType().Name.data(),
                  g.Width(), g.Height(), depth.c_str());
    } catch (const std::exception& e) {
      ReportError(path, e);
      status = 1;
    }
  }
  return status;
}

int Decode(const std::string& path, const std::string& out, bool autoOrient) {
  TBitmap32 surface;
  try {
    TWarningScope warnings(
        [&](const std::string& m) { std::fprintf(stderr, "Warning: %s: %s\n", path.c_str(), m.c_str()); });
    TPicture picture;
    picture.AutoOrient = autoOrient;
    picture.LoadFromFile(path);
    surface.ImportPicture(picture);
  } catch (const std::exception& e) {
    ReportError(path, e);
    return 1;
  }
  const int32_t w = surface.Width(), h = surface.Height();
  std::string header = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                       "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.reserve(bytes.size() + size_t(w) * size_t(h) * 4);
  const TBitmap32& s = surface;
  for (int32_t y = 0; y < h; ++y) {
    const TColor32* row = s.ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      const TColor32 c = row[x];
      bytes.push_back(RedOf(c));
      bytes.push_back(GreenOf(c));
      bytes.push_back(BlueOf(c));
      bytes.push_back(AlphaOf(c));
    }
  }
  try {
    SaveBytesToFile(out, bytes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorlo-convert: %s\n", e.what());
    return 1;
  }
  return 0;
}

// Reads the value of an option given as "--name VALUE", "--name=VALUE" or "-xVALUE".
bool OptionValue(const std::vector<std::string>& args, size_t& i, const std::string& shortName,
                 const std::string& longName, std::string& value) {
  const std::string& a = args[i];
  if (a == longName || (!shortName.empty() && a == shortName)) {
    if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
    value = args[++i];
    return true;
  }
  if (a.rfind(longName + "=", 0) == 0) {
    value = a.substr(longName.size() + 1);
    return true;
  }
  if (!shortName.empty() && a.size() > shortName.size() && a.rfind(shortName, 0) == 0 && a[1] != '-') {
    value = a.substr(shortName.size());
    return true;
  }
  return false;
}

int Choice(const std::string& option, const std::string& value, std::initializer_list<const char*> names) {
  int i = 0;
  for (const char* n : names) {
    if (value == n) return i;
    ++i;
  }
  throw std::invalid_argument("unknown value \"" + value + "\" for " + option);
}

int IntegerValue(const std::string& option, const std::string& value, int low, int high) {
  char* end = nullptr;
  const long v = std::strtol(value.c_str(), &end, 10);
  if (value.empty() || *end != 0 || v < low || v > high)
    throw std::invalid_argument(option + " takes a whole number from " + std::to_string(low) + " to " +
                                std::to_string(high));
  return int(v);
}

// A size in bytes, or with a K, M or G suffix (powers of 1024).
uint64_t SizeValue(const std::string& option, const std::string& value) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(value.c_str(), &end, 10);
  uint64_t unit = 1;
  std::string suffix = end ? std::string(end) : std::string();
  if (suffix == "K" || suffix == "k") unit = uint64_t(1) << 10;
  else if (suffix == "M" || suffix == "m") unit = uint64_t(1) << 20;
  else if (suffix == "G" || suffix == "g") unit = uint64_t(1) << 30;
  else if (!suffix.empty()) unit = 0;
  if (value.empty() || !std::isdigit(uint8_t(value[0])) || unit == 0 || v == 0 || v > (uint64_t(1) << 50) / unit)
    throw std::invalid_argument(option + " takes a size such as 512M or 2G");
  return uint64_t(v) * unit;
}

int Convert(const std::vector<std::string>& args, bool autoOrient) {
  TBatchSettings settings;
  settings.AutoOrient = autoOrient;
  settings.Jobs = int(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::string> inputs;
  try {
    for (size_t i = 0; i < args.size(); ++i) {
      std::string v;
      const std::string& a = args[i];
      if (a == "-q" || a == "--quiet") {
        settings.Quiet = true;
      } else if (OptionValue(args, i, "-o", "--output", v)) {
        settings.Output = v;
      } else if (OptionValue(args, i, "", "--size", v)) {
        const int size = Choice("--size", v, {"small", "medium", "large", "all"});
        settings.Selection = size;
      } else if (OptionValue(args, i, "", "--fit", v)) {
        settings.Fit = FitModeTable[size_t(Choice("--fit", v, {"normal", "stretch", "scale", "resize"}))];
      } else if (OptionValue(args, i, "", "--zoom", v)) {
        settings.Scale = float(IntegerValue("--zoom", v, 10, 1000)) / 100.0f;
      } else if (OptionValue(args, i, "", "--kernel", v)) {
        settings.Kernel =
            KernelTable[size_t(Choice("--kernel", v, {"box", "linear", "spline", "lanczos", "mitchell"}))];
      } else if (OptionValue(args, i, "", "--background", v)) {
        const std::optional<TColor> c = ParseColorName(v);
        if (!c) throw std::invalid_argument("unknown colour \"" + v + "\"");
        settings.Background = *c;
      } else if (OptionValue(args, i, "-j", "--jobs", v)) {
        settings.Jobs = IntegerValue("--jobs", v, 1, 256);
      } else if (OptionValue(args, i, "", "--memory-limit", v)) {
        settings.MemoryLimit = SizeValue("--memory-limit", v);
      } else if (a.size() > 1 && a[0] == '-') {
        throw std::invalid_argument("unknown option " + a);
      } else {
        inputs.push_back(a);
      }
    }
  } catch (const std::invalid_argument& e) {
    return Usage(e.what());
  }
  if (inputs.empty()) return Usage("no file or folder given");

  TBatchConverter converter(settings);
  int failed = 0;
  for (const std::string& input : inputs) {
    struct stat st {};
    if (::stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      try {
        converter.AddFolder(input);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Error Loading Image: %s: %s\n", input.c_str(), e.what());
        ++failed;
      }
    } else {
      converter.AddFile(input);
    }
  }
  const TBatchCounts counts = converter.Run(stderr, !settings.Quiet && ::isatty(2));
  failed += counts.Failed;
  if (!settings.Quiet) std::printf("%d converted, %d failed\n", counts.Converted, failed);
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Pictures are shown as stored in every mode when asked.
  const auto kept = std::remove(args.begin(), args.end(), std::string("--no-auto-orient"));
  const bool autoOrient = kept == args.end();
  args.erase(kept, args.end());
  if (args.empty()) return Usage("no file or folder given");
  TFormatsScope formats;
  const std::string& mode = args[0];
  if (mode == "--help" || mode == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (mode == "--info") {
    if (args.size() < 2) return Usage("--info needs at least one file");
    return Info(std::vector<std::string>(args.begin() + 1, args.end()), autoOrient);
  }
  if (mode == "--decode") {
    if (args.size() != 3) return Usage("--decode needs FILE and OUT.pam");
    return Decode(args[1], args[2], autoOrient);
  }
  return Convert(args, autoOrient);
}
