// The converter's road without its window: the three previews, what a
// conversion captures from them, how it reduces and writes the thumbnails, and
// how a folder's files are listed and named. The window and vorlo-convert both
// build on it.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/Bitmap.h"
#include "core/Picture.h"
#include "raster/Image32.h"

namespace vorlo {

class TJPEGImage;

// The sizes, by their index in the size group: small, medium, large. Any other
// selection index ("All Sizes") means all three, in that order.
enum TThumbnailSize { tsSmall = 0, tsMedium = 1, tsLarge = 2 };
inline constexpr int kAllSizes = 3;
struct TViewSize {
  int32_t Width, Height;
};
inline constexpr std::array<TViewSize, 3> kViewSizes = {{{66, 49}, {135, 49}, {135, 101}}};
// "-small.bmp", "-medium.bmp", "-large.bmp".
const char* SizeSuffix(int size);
// The sizes a selection index stands for, in order.
std::vector<int> SelectedSizes(int selection);

// The fit group's index to the views' scale mode (the identity).
inline constexpr std::array<TScaleMode, 4> FitModeTable = {smNormal, smStretch, smScale, smResize};
// The kernel group's index to a kernel class name.
inline constexpr std::array<const char*, 5> KernelTable = {"TBoxKernel", "TLinearKernel", "TSplineKernel",
                                                           "TLanczosKernel", "TMitchellKernel"};

// The denominator (8, 4, 2, else 1) at which a JPEG whose upright picture has
// `image` pixels is decoded fast for the views of `sizes` fitting it by `mode`
// with `zoom`: the largest whose picture still has at least twice the width
// and twice the height of the largest of their fitted pictures.
int FastJpegDenominator(TPoint image, TScaleMode mode, float zoom, const std::vector<int>& sizes);

// The lower-case extensions (with their dot) that a folder run converts: the
// original 34, then ".pnm" (netpbm's name for any portable map) and those of
// the formats added since.
extern const std::array<const char*, 40> ConvertibleExtensions;
// Whether a file name's extension (from its last ".", lower-cased) is listed.
bool IsConvertibleName(std::string_view name);
// The file name of a path without its folder, cut before its last ".". Only
// "/" separates folders: a backslash is part of a file name here.
std::string BaseNameOf(std::string_view path);

// A folder's entries, every kind (hidden files and folders too), whose names
// are convertible: in the order the file system returns them, or sorted by
// name (byte order). Raises EFOpenError when the folder cannot be read.
std::vector<std::string> ListConvertibleFiles(const std::string& folder, bool sorted);

// The naming rule of one run (one folder conversion in the window, one
// vorlo-convert invocation), so that no file of the run writes over another
// one's thumbnails: a file whose base name was already given out in the same
// output folder during the run gets "-" and its index in the list (and "-" and
// the index again, should even that name be taken). A name counts as given out
// from its file's turn on, whether that file then converts or not, so that the
// names never depend on which files load. Nothing carries over between runs:
// each run has its own namer.
class TBaseNamer {
 public:
  // The base name for the file at `index` of the list whose own base name is
  // `base`, written into the output folder `folder` (any text that names the
  // folder the same way for every file of the run).
  std::string Next(const std::string& folder, const std::string& base, size_t index);

 private:
  std::map<std::string, std::unordered_set<std::string>> FGiven;
};

// What loading one file into the views found besides its picture.
struct TLoadResult {
  // The readers' warnings (a picture decoded only in part, say), each text
  // once, in the order they came.
  std::vector<std::string> Warnings;
};

// The three previews with their capture and output bitmaps.
class TConverterViews {
 public:
  // Views of 66x49, 135x49 and 135x101 fitting by smResize with Scale 1,
  // centred on white, each resampling through a kernel resampler (box kernel,
  // kmTableNearest, table size 16); output bitmaps of the views' sizes and
  // capture bitmaps of the same sizes.
  TConverterViews();

  TImage32& View(int size) { return *FViews[size_t(size)]; }
  TBitmap& Output(int size) { return FOutputs[size_t(size)]; }
  TBitmap& Capture(int size) { return FCaptures[size_t(size)]; }

  // Applies a setting to the three views, small, medium, large.
  void SetScaleMode(TScaleMode mode);
  void SetScale(float scale);
  // The views' background colour. A picture whose transparent pixels show it
  // (see LoadIntoViews) is loaded again and drawn onto the new colour; this
  // raises what that load meets (its warnings are not told again).
  void SetColor(TColor color);
  void SetRepaintMode(TRepaintMode mode);
  // Gives each view's resampler a new kernel of the named class.
  void SetKernel(const char* kernelClassName);
  // Whether files that record how to turn their picture (a JPEG's EXIF
  // orientation) are shown upright (the default) or as stored.
  void SetAutoOrient(bool value) { FAutoOrient = value; }
  bool AutoOrient() const { return FAutoOrient; }
  // Whether JPEGs are decoded fast (off by default): at the fraction of their
  // size that FastJpegDenominator gives for the views loaded with them, with
  // libjpeg's integer inverse DCT; the views then go on as with any picture of
  // that size, their zoom counting in the file's pixels. Changing this, the
  // fit or the zoom decodes a JPEG the views show again when its fraction
  // changes (and raises what that decoding meets; the views that showed it
  // are then empty).
  void SetFastDecoding(bool value);
  bool FastDecoding() const { return FFastDecoding; }

  // Loads the file once and imports it into the views of the selected sizes,
  // small, medium, large. With a fill colour, each view's image is first
  // filled with it (a folder run does this so that nothing of the previous
  // image stays on the screen around a smaller new one). Transparent pixels
  // are drawn onto the views' background colour (the fill colour, when
  // given): a GIF's, an icon's, and those of a picture whose alpha is useful,
  // partly transparent ones blended with it. A failure ends the call: the views loaded before
  // keep the new image, the failing one and those after it keep what they had
  // (a failing view keeps the fill). The readers' warnings come back in the
  // result; each also goes to `warnings` when given, else to the thread's
  // warning handler.
  TLoadResult LoadIntoViews(const std::string& path, int selection, std::optional<TColor32> fill = std::nullopt,
                            const TWarningHandler& warnings = nullptr);

  // Drops the images the views hold (their surfaces become empty), so that a
  // batch worker holds no pixel memory between files.
  void ReleaseImages();

  // Copies what the view shows into its capture bitmap, reduces that to 256
  // colours and copies the result into its output bitmap.
  void CaptureView(int size);
  void CaptureSelected(int selection);
  // Writes the selected outputs as prefix + base + suffix (see
  // WriteOutputFile: an existing file without write permission is kept, and
  // fails the write). The first write that fails ends the call: the sizes
  // after it are not written. Returns false then, with the failure's message
  // in `error` when given.
  bool SaveSelected(int selection, const std::string& prefix, const std::string& base,
                    std::string* error = nullptr) const;

 private:
  std::array<std::unique_ptr<TImage32>, 3> FViews;
  std::array<TBitmap, 3> FOutputs;
  std::array<TBitmap, 3> FCaptures;
  bool FAutoOrient = true;
  bool FFastDecoding = false;
  TScaleMode FScaleMode = smResize;
  float FZoom = 1.0f;
  // The JPEG each view shows (the views loaded together share it), kept so
  // that it can be decoded again at another size, and the fraction of the
  // file's size each view's image has (1 for every other picture).
  std::array<std::shared_ptr<TJPEGImage>, 3> FJpegs;
  std::array<int, 3> FDenominators = {1, 1, 1};
  // The file the views show, the sizes it was loaded into, and whether the
  // background colour shows through its transparent pixels.
  std::string FShownPath;
  int FShownSelection = 0;
  bool FShowsBackground = false;

  // Decodes the JPEGs the views show again where the fraction they need changed.
  void Redecode();
  // The view's zoom: the zoom set, in the pixels of the image it holds.
  void ApplyZoom(int size);
};

}  // namespace vorlo
