// vorlo-convert: the converter without its window.
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "convert/BatchConverter.h"
#include "convert/ColorNames.h"
#include "convert/Escape.h"
#include "convert/OutputFolder.h"
#include "convert/Thumbnail.h"
#include "core/Bitmap.h"
#include "core/Picture.h"
#include "formats/Icon.h"
#include "formats/JPEGImage.h"
#include "formats/Registration.h"
#include "raster/Bitmap32.h"

namespace {

using namespace vorlo;

// The text --help prints on standard output with exit status 0; Usage prints the same text on
// standard error after an error message. The option names and ranges in it are written by hand, so
// a change to the parsing in Convert or Main has to be repeated here.
const char* kUsage =
    "Usage:\n"
    "  vorlo-convert [OPTIONS] [--] FILE|FOLDER...\n"
    "      Make the 256-colour BMP thumbnails of each FILE (BASE-small.bmp,\n"
    "      BASE-medium.bmp, BASE-large.bmp in the current folder) and of every\n"
    "      convertible file of each FOLDER (taken in name order, written into\n"
    "      FOLDER/ZuvizEzor/ as the window's folder conversion does). Within one\n"
    "      run no file writes over another one's thumbnails: a base name already\n"
    "      written into the same folder gets \"-\" and the file's index (its place\n"
    "      in its folder's list, or among the arguments).\n"
    "      -o, --output DIR      write the thumbnails into DIR instead\n"
    "      -r, --recursive       walk into sub-folders too (not into ZuvizEzor folders\n"
    "                            nor through symbolic links); each folder's thumbnails\n"
    "                            go into its own ZuvizEzor, or into the same relative\n"
    "                            path under DIR with -o\n"
    "      --skip-existing       leave a file whose selected thumbnails all exist and\n"
    "                            are newer than it (counted as skipped)\n"
    "      --files-from LIST     also convert the files named in LIST, one a line, in\n"
    "                            its order (- for standard input)\n"
    "      -0, --null            names in LIST end with a NUL byte, not a newline\n"
    "      --shard K/N           convert only the files at positions p of the list with\n"
    "                            p mod N = K (0 <= K < N), named as the whole run names them\n"
    "      --report FILE         one JSON object per line per file (- for standard output;\n"
    "                            the closing line then goes to standard error)\n"
    "      --size small|medium|large|all             which thumbnails (default all)\n"
    "      --fit normal|stretch|scale|resize         how the image fits (default resize)\n"
    "      --zoom PERCENT        10 to 1000, used by --fit scale (default 100)\n"
    "      --kernel box|linear|spline|lanczos|mitchell   resampling (default box)\n"
    "      --background NAME|#RRGGBB   background colour: Black, Maroon, Green, Olive,\n"
    "                            Navy, Purple, Teal, Gray, Silver, Red, Lime, Yellow,\n"
    "                            Blue, Fuchsia, Aqua, White (default), Money Green,\n"
    "                            Sky Blue, Cream, Medium Gray; transparent and partly\n"
    "                            transparent parts of pictures are drawn on it\n"
    "      -j, --jobs N          files converted at once (default: the number of cores)\n"
    "      -q, --quiet           no progress bar and no closing line\n"
    "      --memory-limit SIZE   pixel memory the workers hold together, in bytes or with\n"
    "                            K, M or G (default: half the machine's memory, at least 2G);\n"
    "                            a file that does not fit waits until others are done\n"
    "      --strict              a file whose picture could be decoded only in part (its\n"
    "                            reader warned) counts as failed: none of its\n"
    "                            thumbnails is written\n"
    "      --no-auto-orient      show pictures as stored, not upright as a JPEG's EXIF\n"
    "                            orientation says (also with --info and --decode)\n"
    "      --fast                decode JPEGs at 1/2, 1/4 or 1/8 of their size where\n"
    "                            that still leaves twice the width and height of the\n"
    "                            largest thumbnail's picture: 2 to 3.5 times as fast on\n"
    "                            photos, thumbnails differ slightly from the exact ones\n"
    "      --                    the arguments after it are files or folders\n"
    "  vorlo-convert --info FILE...\n"
    "      Print one line per file: the path, the reader class that read it\n"
    "      (the one of the file's extension, or the one whose format the file's\n"
    "      first bytes show when that one does not know them), width x height\n"
    "      and the decoded pixel depth.\n"
    "  vorlo-convert --decode [--background NAME|#RRGGBB] FILE OUT.pam\n"
    "      Load FILE as the converter loads it and write the picture its\n"
    "      thumbnails are made from as a netpbm PAM (RGB_ALPHA, rows top first,\n"
    "      alpha 255), transparent parts (alpha, a GIF's or an icon's\n"
    "      transparent pixels) drawn on the background colour (default White).\n"
    "  vorlo-convert --thumbnail SIZE INPUT OUTPUT.png\n"
    "      Write a PNG preview of INPUT (a path or a file:// URI) fitted into\n"
    "      SIZE x SIZE pixels (aspect kept, never enlarged, Lanczos kernel),\n"
    "      upright, with alpha when the picture has it: the file managers'\n"
    "      thumbnailer. Nothing is written when INPUT cannot be read (exit 1).\n"
    "  vorlo-convert --help\n"
    "      Show this text.\n"
    "\n"
    "A file whose picture is damaged but partly readable (a file cut short, say)\n"
    "still converts: \"warning: PATH: TEXT\" on standard error says what is wrong.\n"
    "The closing line reads \"N converted, M failed\", with \" (K with warnings)\"\n"
    "after \"converted\" when K of them warned, then \", K skipped\" when files were\n"
    "skipped. Exit status: 0 when every file succeeded (warnings too, unless\n"
    "--strict), 1 when any failed, 2 on a usage error, 130 or 143 when stopped by\n"
    "SIGINT or SIGTERM.\n";

// Returns 2, the usage-error status, so a caller can end with "return Usage(...)". The message is
// escaped because it may quote an argument as the user typed it. A null message prints the usage
// text alone.
int Usage(const char* message) {
  if (message) std::fprintf(stderr, "vorlo-convert: %s\n", EscapeForTerminal(message).c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

// Collects a file's warnings, each text once, and prints them as one line
// "warning: PATH: TEXT" when it goes.
class TFileWarnings {
 public:
  // The callback captures this object and fills FWarnings for as long as FScope lives. Texts stay
  // in the order of their first appearance; the search is linear, which suits the short list one
  // file gives.
  explicit TFileWarnings(const std::string& path)
      : FPath(path), FScope([this](const std::string& m) {
          if (std::find(FWarnings.begin(), FWarnings.end(), m) == FWarnings.end()) FWarnings.push_back(m);
        }) {}
  ~TFileWarnings() {
    // Printing here covers the failing case too: when loading throws, the object goes during
    // unwinding, so the warnings appear before the catch block prints its error line. A file
    // without warnings prints nothing.
    if (!FWarnings.empty())
      std::fprintf(stderr, "warning: %s: %s\n", EscapeForTerminal(FPath).c_str(),
                   EscapeForTerminal(JoinWarnings(FWarnings)).c_str());
  }
  // A copy would carry a callback that still points at the first object's FWarnings, so copying is
  // ruled out.
  TFileWarnings(const TFileWarnings&) = delete;
  TFileWarnings& operator=(const TFileWarnings&) = delete;

 private:
  std::string FPath;
  std::vector<std::string> FWarnings;
  // Declared last on purpose: members are built in declaration order and destroyed in reverse, so
  // FWarnings exists before the callback can run and outlives it.
  TWarningScope FScope;
};

void ReportError(const std::string& path, const std::exception& e) {
  std::fprintf(stderr, "Error Loading Image: %s: %s\n", EscapeForTerminal(path).c_str(),
               EscapeForTerminal(e.what()).c_str());
}

const char* DepthName(TPixelDepth d) {
  // Indexed by the enum's value, so the order of the names must follow the order of TPixelDepth. A
  // new depth needs its name at the matching place.
  static const char* names[] = {"depth1",  "depth4",  "depth8",      "depth15",    "depth16",
                                "depth24", "depth32", "depthDevice", "depthCustom"};
  return names[d];
}

// The depth a loaded graphic decodes to.
std::string DecodedDepth(TGraphic& g) {
  if (auto* b = dynamic_cast<TBitmap*>(&g)) return DepthName(b->Depth());
  // A JPEG is asked through the bitmap it decodes to, since the depth belongs to that bitmap and
  // not to the graphic itself.
  if (auto* j = dynamic_cast<TJPEGImage*>(&g)) return DepthName(j->Bitmap().Depth());
  if (dynamic_cast<TIcon*>(&g)) return DepthName(depth32);
  // Every graphic that is neither a bitmap, a JPEG nor an icon ends here and is reported as
  // depth8.
  return DepthName(depth8);
}

int Info(const std::vector<std::string>& files, bool autoOrient) {
  int status = 0;
  for (const std::string& path : files) {
    // Each file has its own try block, so one unreadable file sets the status to 1 and the loop
    // goes on with the next. The warnings object is made before the load so that it catches what
    // the load reports.
    try {
      TFileWarnings warnings(path);
      TPicture picture;
      picture.AutoOrient = autoOrient;
      picture.LoadFromFile(path);
      TGraphic& g = *picture.Graphic();
      // Worked out before anything is printed: if it throws, the file gets an error line and no
      // partial record on standard output.
      const std::string depth = DecodedDepth(g);
      // One record a line, tab-separated: the path is escaped like every
      // path printed for people.
      std::printf("%s\t%.*s\t%dx%d\t%s\n", EscapeForTerminal(path).c_str(), int(g.ClassType().Name.size()),
                  g.ClassType().Name.data(), g.Width(), g.Height(), depth.c_str());
    } catch (const std::exception& e) {
      ReportError(path, e);
      status = 1;
    }
  }
  return status;
}

// Writes the picture a conversion makes its thumbnails from: the file loaded
// and imported as the views import it (a graphic that draws itself drawn onto
// the background colour), every pixel opaque as the views show it.
int Decode(const std::string& path, const std::string& out, bool autoOrient, TColor background) {
  // Lives outside the try block because the pixels are used after it. The TPicture inside is
  // destroyed at the end of that block, before the output buffer is built, so the two do not take
  // memory together.
  TBitmap32 surface;
  try {
    TFileWarnings warnings(path);
    TPicture picture;
    picture.AutoOrient = autoOrient;
    picture.LoadFromFile(path);
    surface.ImportPicture(picture, ToColor32(background));
  } catch (const std::exception& e) {
    ReportError(path, e);
    return 1;
  }
  const int32_t w = surface.Width(), h = surface.Height();
  // The header's DEPTH 4 and RGB_ALPHA describe the four bytes pushed per pixel below, in that
  // order; they must change together. The raw samples follow ENDHDR and its newline directly.
  std::string header = "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
                       "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  // The factors are widened before they are multiplied: 40000 x 40000 x 4 is 6.4 billion, more
  // than 32 bits hold.
  bytes.reserve(bytes.size() + size_t(w) * size_t(h) * 4);
  const TBitmap32& s = surface;
  for (int32_t y = 0; y < h; ++y) {
    const TColor32* row = s.ScanLine(y);
    for (int32_t x = 0; x < w; ++x) {
      const TColor32 c = row[x];
      // The channels are taken out by function, so the file's order of red, green, blue does not
      // depend on how TColor32 packs them.
      bytes.push_back(RedOf(c));
      bytes.push_back(GreenOf(c));
      bytes.push_back(BlueOf(c));
      bytes.push_back(255);
    }
  }
  // Writing has its own handler because ReportError would blame the loading and name the input,
  // while here the output path is the one that failed.
  try {
    WriteOutputFile(out, bytes, 0666);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vorlo-convert: %s: %s\n", EscapeForTerminal(out).c_str(),
                 EscapeForTerminal(e.what()).c_str());
    return 1;
  }
  return 0;
}

// Reads the value of an option given as "--name VALUE", "--name=VALUE" or "-xVALUE".
bool OptionValue(const std::vector<std::string>& args, size_t& i, const std::string& shortName,
                 const std::string& longName, std::string& value) {
  // Returns false and leaves i alone when the argument is not this option, so callers can try one
  // option after another in an else-if chain. An option that stands last without its value throws,
  // which the callers turn into a usage error.
  const std::string& a = args[i];
  if (a == longName || (!shortName.empty() && a == shortName)) {
    if (i + 1 >= args.size()) throw std::invalid_argument(a + " needs a value");
    // Moves the caller's index onto the value, so its loop does not read the value again as an
    // input. The value is taken whatever it looks like, which lets "--files-from -" name standard
    // input.
    value = args[++i];
    return true;
  }
  // "--size=large" gives "large". "--size=" counts as a match with an empty value; judging it is
  // left to the caller.
  if (a.rfind(longName + "=", 0) == 0) {
    value = a.substr(longName.size() + 1);
    return true;
  }
  // "-j8" gives "8". The bare "-j" was handled above, so at least one more character is required
  // here. Options without a short form pass an empty name, which must be skipped because it would
  // be a prefix of every argument.
  if (!shortName.empty() && a.size() > shortName.size() && a.rfind(shortName, 0) == 0 && a[1] != '-') {
    value = a.substr(shortName.size());
    return true;
  }
  return false;
}

// Returns the position of the value in the list, 0 for the first. Callers use it as an index or a
// selection number, so the order of the names they pass is part of their meaning. The comparison
// is exact, including case.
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
  // The empty text needs its own test: strtol would give 0 with end on the terminator, as for a
  // valid number. Testing *end refuses trailing text such as "12x". A number too large for long
  // comes back as the largest long and fails the range test.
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
  if (suffix == "K" || suffix == "k")
    unit = uint64_t(1) << 10;
  else if (suffix == "M" || suffix == "m")
    unit = uint64_t(1) << 20;
  else if (suffix == "G" || suffix == "g")
    unit = uint64_t(1) << 30;
  else if (!suffix.empty())
    unit = 0;
  // The order of the tests matters: unit is 0 for an unknown suffix and must be ruled out before
  // the division. The digit test refuses "-1", which strtoull would wrap to a huge number.
  // Comparing with 2^50 / unit keeps the product from overflowing: for "512M" the limit is 2^30,
  // 512 passes, and the result is 536870912.
  if (value.empty() || !std::isdigit(uint8_t(value[0])) || unit == 0 || v == 0 || v > (uint64_t(1) << 50) / unit)
    throw std::invalid_argument(option + " takes a size such as 512M or 2G");
  return uint64_t(v) * unit;
}

// Used by both Convert and --decode; each catches std::invalid_argument and answers with the usage
// text.
TColor BackgroundValue(const std::string& value) {
  const std::optional<TColor> c = ParseColorName(value);
  if (!c) throw std::invalid_argument("unknown colour \"" + value + "\"");
  return *c;
}

// "K/N" with 0 <= K < N.
void ShardValue(const std::string& value, TBatchSettings& settings) {
  const size_t slash = value.find('/');
  // Accepts digits up to the end of the text, at most 1000000. For "1/2/3" the part after the
  // first slash is "2/3", where parsing stops at the second slash, so it is refused.
  const auto number = [](const std::string& text, unsigned long long& v) {
    char* end = nullptr;
    v = std::strtoull(text.c_str(), &end, 10);
    return !text.empty() && std::isdigit(uint8_t(text[0])) && *end == 0 && v <= 1000000;
  };
  unsigned long long k = 0, n = 0;
  if (slash == std::string::npos || !number(value.substr(0, slash), k) || !number(value.substr(slash + 1), n) ||
      n == 0 || k >= n)
    throw std::invalid_argument("--shard takes K/N with 0 <= K < N, such as 0/4");
  // Both fields are set only after every test has passed, so a refused value leaves the settings
  // as they were.
  settings.ShardIndex = size_t(k);
  settings.ShardCount = size_t(n);
}

// The names in a list: one a line, or each ended by a NUL byte. Empty names
// are left out.
std::vector<std::string> ReadList(const std::string& list, bool nul) {
  FILE* in = list == "-" ? stdin : std::fopen(list.c_str(), "rb");
  if (!in) throw std::runtime_error(list + ": " + std::strerror(errno));
  std::string text;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) text.append(buffer, n);
  // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
  // errno is saved next because fclose may change it.
  const bool failed = std::ferror(in);
  const int error = errno;
  if (in != stdin) std::fclose(in);
  if (failed) throw std::runtime_error(list + ": " + std::strerror(error));
  std::vector<std::string> names;
  size_t start = 0;
  const char end = nul ? '\0' : '\n';
  while (start < text.size()) {
    size_t stop = text.find(end, start);
    // The last name counts even without its end mark. With newlines, "a", an empty line and "b"
    // give "a" and "b": the empty line has stop equal to start and is passed over. Other
    // characters, a carriage return included, stay in the name.
    if (stop == std::string::npos) stop = text.size();
    if (stop > start) names.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return names;
}

// The signal that asked the run to stop (SIGINT, SIGTERM), 0 while none did.
std::atomic<int> GStop{0};

// SIGINT and SIGTERM are blocked in this thread and in every thread it starts
// later; one thread waits for them and asks the run to stop. The run then ends
// between two files' writes, so nothing half-written or temporary stays.
// A signal ignored when the program started (a shell's background job) stays
// ignored.
void WatchForStopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction action {};
    // With a null new action, sigaction only reads the current one. A signal found ignored is left
    // out of the set, so it is neither blocked nor waited for.
    if (sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
    sigaddset(&signals, signal);
  }
  // A new thread inherits the mask of the thread that starts it, so this must come before the
  // waiting thread below and any worker. In a thread that did not block them, the signals would
  // keep their default action and end the process.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals] {
    for (;;) {
      int signal = 0;
      if (sigwait(&signals, &signal) == 0) {
        int none = 0;
        // Only the first signal is recorded: after SIGINT, a later SIGTERM finds GStop no longer 0
        // and changes nothing, so the exit status stays 130. Later signals are still taken by the
        // loop and do not cut the run short.
        GStop.compare_exchange_strong(none, signal);
      }
    }
  }).detach();
}

// Options, the list and the report file are dealt with first, and a failure in any of them returns
// 2 before a single file is converted. From Run on, the status tells how the files fared.
int Convert(const std::vector<std::string>& args, bool autoOrient) {
  TBatchSettings settings;
  settings.AutoOrient = autoOrient;
  // hardware_concurrency may return 0 when the number is not known; the run then gets one job.
  settings.Jobs = int(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::string> inputs;
  std::string filesFrom, reportPath;
  bool nul = false;
  try {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
      std::string v;
      const std::string& a = args[i];
      // A lone "-" and an empty argument are taken as inputs, not options, and so is everything
      // after "--".
      if (optionsEnded || a.size() < 2 || a[0] != '-') {
        inputs.push_back(a);
      } else if (a == "--") {
        optionsEnded = true;
      } else if (a == "-q" || a == "--quiet") {
        settings.Quiet = true;
      } else if (a == "-r" || a == "--recursive") {
        settings.Recursive = true;
      } else if (a == "--skip-existing") {
        settings.SkipExisting = true;
      } else if (a == "--fast") {
        settings.FastJpeg = true;
      } else if (a == "--strict") {
        settings.Strict = true;
      } else if (a == "-0" || a == "--null") {
        nul = true;
      } else if (OptionValue(args, i, "-o", "--output", v)) {
        settings.Output = v;
      } else if (OptionValue(args, i, "", "--files-from", v)) {
        filesFrom = v;
      } else if (OptionValue(args, i, "", "--shard", v)) {
        ShardValue(v, settings);
      } else if (OptionValue(args, i, "", "--report", v)) {
        reportPath = v;
      } else if (OptionValue(args, i, "", "--size", v)) {
        // The positions are the selection numbers: small 0, medium 1, large 2, all 3.
        const int size = Choice("--size", v, {"small", "medium", "large", "all"});
        settings.Selection = size;
      } else if (OptionValue(args, i, "", "--fit", v)) {
        // The names must stand in the order of FitModeTable, since the position found is used as
        // its index; the kernel names and KernelTable are tied in the same way.
        settings.Fit = FitModeTable[size_t(Choice("--fit", v, {"normal", "stretch", "scale", "resize"}))];
      } else if (OptionValue(args, i, "", "--zoom", v)) {
        // A percentage becomes a factor: 150 gives 1.5.
        settings.Scale = float(IntegerValue("--zoom", v, 10, 1000)) / 100.0f;
      } else if (OptionValue(args, i, "", "--kernel", v)) {
        settings.Kernel =
            KernelTable[size_t(Choice("--kernel", v, {"box", "linear", "spline", "lanczos", "mitchell"}))];
      } else if (OptionValue(args, i, "", "--background", v)) {
        settings.Background = BackgroundValue(v);
      } else if (OptionValue(args, i, "-j", "--jobs", v)) {
        settings.Jobs = IntegerValue("--jobs", v, 1, 256);
      } else if (OptionValue(args, i, "", "--memory-limit", v)) {
        settings.MemoryLimit = SizeValue("--memory-limit", v);
      } else {
        throw std::invalid_argument("unknown option " + a);
      }
    }
  } catch (const std::invalid_argument& e) {
    return Usage(e.what());
  }
  // Looks at whether a list was named, not at what it holds, so a list that turns out empty is no
  // usage error.
  if (inputs.empty() && filesFrom.empty()) return Usage("no file or folder given");
  if (!filesFrom.empty()) {
    try {
      // Listed names go after all names from the command line, wherever --files-from stood, and
      // continue their numbering. They are never read as options, even with a leading dash.
      for (std::string& name : ReadList(filesFrom, nul)) inputs.push_back(std::move(name));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vorlo-convert: cannot read the list %s\n", EscapeForTerminal(e.what()).c_str());
      return 2;
    }
  }
  FILE* report = nullptr;
  if (reportPath == "-") {
    report = stdout;
  } else if (!reportPath.empty()) {
    // Opened before the run so that a bad path is noticed before any work is done. An existing
    // report is emptied at this point.
    report = std::fopen(reportPath.c_str(), "w");
    if (!report) {
      std::fprintf(stderr, "vorlo-convert: cannot write the report %s: %s\n", EscapeForTerminal(reportPath).c_str(),
                   std::strerror(errno));
      return 2;
    }
  }

  TBatchConverter converter(settings);
  for (size_t i = 0; i < inputs.size(); ++i) converter.Add(inputs[i], i);
  // The progress bar is asked for only when standard error is a terminal, which keeps its
  // redrawing out of log files. GStop is handed over by address so the run can see a signal that
  // arrives while it works.
  const TBatchCounts counts = converter.Run(stderr, !settings.Quiet && ::isatty(2), report, &GStop);
  // An interruption outranks failed files: SIGINT is 2 and gives 130, SIGTERM is 15 and gives 143.
  int status = counts.Interrupted ? 128 + counts.Interrupted : counts.Failed ? 1 : 0;
  // Buffered text may reach the disk only in fclose, so its result counts as well as ferror. A
  // report on standard output is left open here; CheckStandardStreams looks at that stream at the
  // end.
  if (report && report != stdout && (std::ferror(report) || std::fclose(report) != 0)) {
    std::fprintf(stderr, "vorlo-convert: cannot write the report %s\n", EscapeForTerminal(reportPath).c_str());
    if (status == 0) status = 1;
  }
  if (!settings.Quiet) {
    // Nothing but the report goes to the report's stream.
    FILE* out = report == stdout ? stderr : stdout;
    // Built in pieces so that zero counts of warnings and skips are left out, as in "5 converted
    // (1 with warnings), 0 failed".
    std::fprintf(out, "%d converted", counts.Converted);
    if (counts.WithWarnings) std::fprintf(out, " (%d with warnings)", counts.WithWarnings);
    std::fprintf(out, ", %d failed", counts.Failed);
    if (counts.Skipped) std::fprintf(out, ", %d skipped", counts.Skipped);
    std::fputc('\n', out);
  }
  return status;
}

// Descriptors 0, 1 and 2 closed by whoever started the program are opened on
// /dev/null, so that no file the program opens takes their numbers (and gets
// what is printed for people written into it).
void EnsureStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // F_GETFD changes nothing and fails with EBADF just when the descriptor is not open, so open
    // ones are left alone.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open returns the lowest free number, and the loop goes upwards, so the result is normally fd
    // itself. The branch below moves it when it is not.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// What was printed must have arrived: a failed write of standard output or
// error (a full disk, a closed pipe) makes a successful run fail.
int CheckStandardStreams(int status) {
  // Cleared so that a reason is printed only if this flush sets one. ferror may report a write
  // that failed long before, whose errno is gone; the message then goes without a reason.
  errno = 0;
  const bool outFailed = std::fflush(stdout) != 0 || std::ferror(stdout);
  const int outError = errno;
  if (outFailed)
    std::fprintf(stderr, "vorlo-convert: write error on standard output%s%s\n", outError ? ": " : "",
                 outError ? std::strerror(outError) : "");
  // Checked after the message above, which itself goes to standard error. A failure here can only
  // show in the exit status.
  const bool errFailed = std::fflush(stderr) != 0 || std::ferror(stderr);
  // Only a 0 is turned into 1; a status such as 2 or 130 says more and is kept.
  return (outFailed || errFailed) && status == 0 ? 1 : status;
}

int Main(std::vector<std::string> args) {
  // Pictures are shown as stored in every mode when asked (an argument after
  // "--" is a file's name, whatever it reads).
  const auto optionsEnd = std::find(args.begin(), args.end(), std::string("--"));
  // remove shifts the other arguments forward within the part before "--" and returns the new end
  // of that part. For "--no-auto-orient a.jpg -- b" it returns the second place, the erase drops
  // one leftover, and "a.jpg -- b" remains. The comparison has to come before the erase, which
  // invalidates both iterators.
  const auto kept = std::remove(args.begin(), optionsEnd, std::string("--no-auto-orient"));
  const bool autoOrient = kept == optionsEnd;
  args.erase(kept, optionsEnd);
  // Tested after the erase, since --no-auto-orient may have been the only argument and args[0] is
  // read next.
  if (args.empty()) return Usage("no file or folder given");
  // A copy, because args is changed further down. The mode counts only as the first remaining
  // argument.
  const std::string mode = args[0];
  if (mode == "--help" || mode == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const bool converting = mode != "--info" && mode != "--decode" && mode != "--thumbnail";
  // A conversion stops only between two files' writes, however early the
  // signal comes.
  if (converting) WatchForStopSignals();
  // Stays in scope until Main returns, so it spans every mode that loads pictures.
  TFormatsScope formats;
  if (mode == "--info") {
    args.erase(args.begin());
    // Only a "--" right after the mode is dropped; whatever follows is taken as a path, with or
    // without a leading dash.
    if (!args.empty() && args[0] == "--") args.erase(args.begin());
    if (args.empty()) return Usage("--info needs at least one file");
    return Info(args, autoOrient);
  }
  if (mode == "--decode") {
    // [--background COLOUR] [--] FILE OUT.pam
    TColor background = clWhite;
    std::vector<std::string> files;
    try {
      bool optionsEnded = false;
      // Starts at 1 to step over the mode itself. Options and file names may be mixed; the number
      // of names is checked once all are collected.
      for (size_t i = 1; i < args.size(); ++i) {
        std::string v;
        if (optionsEnded || args[i].size() < 2 || args[i][0] != '-')
          files.push_back(args[i]);
        else if (args[i] == "--")
          optionsEnded = true;
        else if (OptionValue(args, i, "", "--background", v))
          background = BackgroundValue(v);
        else
          throw std::invalid_argument("unknown option " + args[i] + " for --decode");
      }
    } catch (const std::invalid_argument& e) {
      return Usage(e.what());
    }
    if (files.size() != 2) return Usage("--decode needs FILE and OUT.pam");
    return Decode(files[0], files[1], autoOrient, background);
  }
  if (mode == "--thumbnail") {
    // Dropped only when five arguments are there, so that exactly the mode, SIZE, INPUT and OUTPUT
    // remain.
    if (args.size() == 5 && args[1] == "--") args.erase(args.begin() + 1);
    if (args.size() != 4) return Usage("--thumbnail needs SIZE, INPUT and OUTPUT");
    return RunThumbnail(args[1], args[2], args[3], autoOrient);
  }
  // No mode word was found, so args[0] is an ordinary option or input and is passed on with the
  // rest.
  return Convert(args, autoOrient);
}

}  // namespace

int main(int argc, char** argv) {
  // Must run before anything opens a file, as an opened file could otherwise be given number 0, 1
  // or 2.
  EnsureStandardDescriptors();
  // A closed pipe is a failed write (seen at the end), not a sudden end that
  // would leave a run half-written.
  std::signal(SIGPIPE, SIG_IGN);
  // Main has returned and its objects are gone before the streams are checked, so output printed
  // by their destructors is covered too.
  return CheckStandardStreams(Main(std::vector<std::string>(argv + 1, argv + argc)));
}
