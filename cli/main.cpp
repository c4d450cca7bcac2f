// vorlo-convert: the converter without its window.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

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

int Info(const std::vector<std::string>& files) {
  int status = 0;
  for (const std::string& path : files) {
    try {
      TWarningScope warnings([&](const std::string& m) { std::fprintf(stderr, "Warning: %s: %s\n", path.c_str(), m.c_str()); });
      TPicture picture;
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

int Decode(const std::string& path, const std::string& out) {
  TBitmap32 surface;
  try {
    TWarningScope warnings([&](const std::string& m) { std::fprintf(stderr, "Warning: %s: %s\n", path.c_str(), m.c_str()); });
    surface.LoadImageFile(path);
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

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return Usage("no mode given");
  TFormatsScope formats;
  const std::string& mode = args[0];
  if (mode == "--help" || mode == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (mode == "--info") {
    if (args.size() < 2) return Usage("--info needs at least one file");
    return Info(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  if (mode == "--decode") {
    if (args.size() != 3) return Usage("--decode needs FILE and OUT.pam");
    return Decode(args[1], args[2]);
  }
  return Usage(("unknown option " + mode).c_str());
}
