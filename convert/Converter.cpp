/*
 * Turns a picture file into reduced-colour thumbnails at three view sizes, and supplies the rules
 * for choosing and naming files. A load decodes the file once and shares its pixels among the
 * selected views; capturing then paints a view and stores its reduced copy as that size's output,
 * which saving writes to disk. The order is therefore load, capture, save. A loaded JPEG is kept
 * so that changes of fit, zoom or fast decoding can decode it again at a better size.
 */
#include "convert/Converter.h"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "convert/OutputFolder.h"
#include "core/Exceptions.h"
#include "formats/JPEGImage.h"
#include "quantize/ColorReduction.h"
#include "raster/KernelResampler.h"
#include "raster/Kernels.h"

namespace vorlo {

// Entries are lower case and include the dot, as IsConvertibleName compares them with a lowered
// extension. The declared length must match the list: too few entries would leave null pointers,
// which that comparison cannot take.
const std::array<const char*, 40> ConvertibleExtensions = {
    ".jpg", ".jpeg", ".png", ".gif", ".tif", ".tiff", ".bmp", ".dib", ".psp", ".psd", ".ico", ".bw", ".rgb", ".rgba",
    ".sgi", ".cel", ".pic", ".tga", ".vst", ".icb", ".vda", ".win", ".pcx", ".pcc", ".scr", ".pcd", ".ppm", ".pgm",
    ".pbm", ".cut", ".pal", ".rla", ".rpf", ".pdd", ".pnm",
    // Beyond the original 34: netpbm's name for any portable map,
    // and today's photo and web formats.
    ".webp", ".heic", ".heif", ".avif", ".jxl"};

// The size indexes the array unchecked, so it must be 0, 1 or 2.
const char* SizeSuffix(int size) {
  static const char* suffixes[3] = {"-small.bmp", "-medium.bmp", "-large.bmp"};
  return suffixes[size];
}

std::vector<int> SelectedSizes(int selection) {
  if (selection >= 0 && selection <= 2) return {selection};
  return {tsSmall, tsMedium, tsLarge};
}

// Only the text from the last dot counts: "a.tar.JPG" is tested as ".jpg", and a name without a
// dot is refused.
bool IsConvertibleName(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string extension = LowerCase(name.substr(dot));
  return std::any_of(ConvertibleExtensions.begin(), ConvertibleExtensions.end(),
                     [&](const char* e) { return extension == e; });
}

// The folder is cut off first, so a dot in a folder name cannot shorten the result: "/d.x/a.b.jpg"
// gives "a.b" and "/d.x/a" gives "a".
std::string BaseNameOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// One decoding serves all the given sizes, so the largest fitted width and height are taken
// separately. Fitted sizes of 100x80 and 60x90 give 100x90, and the decoded picture is asked to
// keep 200x180, leaving the resampler twice the pixels it needs.
int FastJpegDenominator(TPoint image, TScaleMode mode, float zoom, const std::vector<int>& sizes) {
  TPoint largest{0, 0};
  for (int size : sizes) {
    const TViewSize& view = kViewSizes[size_t(size)];
    const TPoint fitted = TImage32::FitSize(mode, zoom, zoom, TPoint{view.Width, view.Height}, image);
    largest = TPoint{std::max(largest.X, fitted.X), std::max(largest.Y, fitted.Y)};
  }
  return TJPEGImage::LargestDenominatorKeeping(image, TPoint{2 * largest.X, 2 * largest.Y});
}

// Returns bare names without the folder, in directory order unless sorted. Only the name is
// tested, so a sub-folder called "x.jpg" is returned too.
std::vector<std::string> ListConvertibleFiles(const std::string& folder, bool sorted) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) throw EFOpenError("Cannot open folder \"" + folder + "\". " + std::strerror(errno));
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (IsConvertibleName(name)) names.push_back(name);
  }
  ::closedir(dir);
  if (sorted) std::sort(names.begin(), names.end());
  return names;
}

std::string TBaseNamer::Next(const std::string& folder, const std::string& base, size_t index) {
  std::unordered_set<std::string>& given = FGiven[folder];
  std::string name = base;
  // A failed insert means the name is taken in this folder. With index 3, a second "a" becomes
  // "a-3", and if that is taken too, "a-3-3"; the name grows each time, so the loop ends.
  while (!given.insert(name).second) {
    name += '-';
    name += std::to_string(index);
  }
  return name;
}

TConverterViews::TConverterViews() {
  for (int i = 0; i < 3; ++i) {
    auto view = std::make_unique<TImage32>(kViewSizes[size_t(i)].Width, kViewSizes[size_t(i)].Height);
    view->SetScaleMode(smResize);
    view->SetScale(1.0f);
    view->SetBitmapAlign(baCenter);
    view->SetColor(clWhite);
    // SetKernel casts each view's resampler to this type and would throw std::bad_cast if another
    // were installed.
    TKernelResampler& resampler = view->Bitmap().CreateResampler<TKernelResampler>();
    resampler.SetKernelMode(kmTableNearest);
    resampler.SetTableSize(16);
    FViews[size_t(i)] = std::move(view);
    FOutputs[size_t(i)].SetSize(kViewSizes[size_t(i)].Width, kViewSizes[size_t(i)].Height);
    FCaptures[size_t(i)].SetSize(FOutputs[size_t(i)].Width(), FOutputs[size_t(i)].Height());
  }
}

// The fit mode changes the fitted size, and with it the JPEG reduction that is large enough.
void TConverterViews::SetScaleMode(TScaleMode mode) {
  FScaleMode = mode;
  for (auto& v : FViews) v->SetScaleMode(mode);
  Redecode();
}

void TConverterViews::SetScale(float scale) {
  FZoom = scale;
  for (int size = 0; size < 3; ++size) ApplyZoom(size);
  Redecode();
}

void TConverterViews::SetFastDecoding(bool value) {
  if (value == FFastDecoding) return;
  FFastDecoding = value;
  Redecode();
}

void TConverterViews::ApplyZoom(int size) {
  // A power of two times a float: exact.
  FViews[size_t(size)]->SetScale(FZoom * float(FDenominators[size_t(size)]));
}

// Brings the kept JPEGs in line with the current settings. Views sharing a JPEG are handled
// together, since its reduction must suit the largest of them.
void TConverterViews::Redecode() {
  for (size_t i = 0; i < 3; ++i) {
    const std::shared_ptr<TJPEGImage> jpeg = FJpegs[i];
    // Each JPEG once, with the views that show it.
    if (!jpeg || std::find(FJpegs.begin(), FJpegs.begin() + long(i), jpeg) != FJpegs.begin() + long(i)) continue;
    std::vector<int> sizes;
    for (size_t j = i; j < 3; ++j)
      if (FJpegs[j] == jpeg) sizes.push_back(int(j));
    const int denominator =
        FFastDecoding ? FastJpegDenominator(TPoint{jpeg->FullWidth(), jpeg->FullHeight()}, FScaleMode, FZoom, sizes)
                      : 0;
    // Settings that leave the reduction as it was cost no new decoding.
    if (denominator == jpeg->FastDenominator()) continue;
    jpeg->SetFastDenominator(denominator);
    try {
      TBitmap32& first = FViews[size_t(sizes[0])]->Bitmap();
      first.ImportPicture(jpeg.get());
      jpeg->ReleaseDecoded();
      for (int size : sizes) {
        if (size != sizes[0]) FViews[size_t(size)]->Bitmap().ImportPixelsOf(first);
        // With fast decoding off the denominator is 0, which would make the scale zero, so 1 is
        // stored instead.
        FDenominators[size_t(size)] = std::max(denominator, 1);
        ApplyZoom(size);
      }
    } catch (...) {
      // A view already updated and one still waiting would disagree, so every view of this JPEG is
      // emptied and forgets it before the error goes on.
      for (int size : sizes) {
        FViews[size_t(size)]->Bitmap().SetDimensions(0, 0);
        FJpegs[size_t(size)].reset();
        FDenominators[size_t(size)] = 1;
        ApplyZoom(size);
      }
      throw;
    }
  }
}

void TConverterViews::SetColor(TColor color) {
  // Must be worked out before the loop below overwrites the old colours.
  const bool changed = std::any_of(FViews.begin(), FViews.end(), [&](const auto& v) { return v->Color() != color; });
  for (auto& v : FViews) v->SetColor(color);
  // Transparent pixels were drawn onto the previous colour.
  if (changed && FShowsBackground && !FShownPath.empty())
    LoadIntoViews(FShownPath, FShownSelection, std::nullopt, [](const std::string&) {});
}

void TConverterViews::SetRepaintMode(TRepaintMode mode) {
  for (auto& v : FViews) {
    v->SetRepaintMode(mode);
    // From here on only changed areas are repainted: the rest must already
    // show the views' current state.
    if (mode == rmDirect) v->Paint();
  }
}

void TConverterViews::SetKernel(const char* kernelClassName) {
  for (auto& v : FViews) {
    auto& resampler = dynamic_cast<TKernelResampler&>(v->Bitmap().Resampler());
    resampler.SetKernel(FindKernelClass(kernelClassName)());
  }
}

TLoadResult TConverterViews::LoadIntoViews(const std::string& path, int selection, std::optional<TColor32> fill,
                                           const TWarningHandler& warnings) {
  TLoadResult result;
  // The result keeps each text once, but every message is passed on, repeats included. A given
  // handler replaces the thread's own, so the empty one from SetColor silences a reload.
  const TWarningHandler keep = [&](const std::string& message) {
    if (std::find(result.Warnings.begin(), result.Warnings.end(), message) == result.Warnings.end())
      result.Warnings.push_back(message);
    if (warnings)
      warnings(message);
    else if (ThreadWarningHandler())
      ThreadWarningHandler()(message);
  };
  // The file is decoded and imported once; the other views take the same
  // pixels, which are shared until one of them changes.
  std::unique_ptr<TPicture> picture;
  // Null until one view holds the imported pixels; later views copy from it instead of decoding.
  const TBitmap32* first = nullptr;
  // A JPEG is kept, to be decoded again at another size when the settings
  // change; any other picture is not needed once imported.
  std::shared_ptr<TJPEGImage> jpeg;
  int denominator = 1;
  // The views share one background colour.
  const TColor32 backdrop = fill ? *fill : ToColor32(FViews[0]->Color());
  const std::vector<int> sizes = SelectedSizes(selection);
  bool showsBackground = false;
  for (int size : sizes) {
    TBitmap32& surface = FViews[size_t(size)]->Bitmap();
    if (fill) surface.FillWith(*fill);
    if (!first) {
      picture = std::make_unique<TPicture>();
      picture->OnWarning = keep;
      picture->AutoOrient = FAutoOrient;
      picture->LoadFromFile(path);
      // The reduction has to be set before TakePicture imports the pixels. Full dimensions are
      // used, so the choice does not depend on an earlier reduction.
      if (auto* j = dynamic_cast<TJPEGImage*>(picture->Graphic()); j && FFastDecoding) {
        j->SetFastDenominator(FastJpegDenominator(TPoint{j->FullWidth(), j->FullHeight()}, FScaleMode, FZoom, sizes));
        denominator = j->FastDenominator();
      }
      showsBackground = surface.TakePicture(*picture, backdrop);
      if (auto* j = dynamic_cast<TJPEGImage*>(picture->Graphic())) {
        j->ReleaseDecoded();  // kept for its file, not for its pixels
        // Ownership moves out of the picture here, so resetting the picture below does not destroy
        // the JPEG.
        jpeg.reset(static_cast<TJPEGImage*>(picture->ReleaseGraphic().release()));
      }
      picture.reset();
      first = &surface;
    } else {
      surface.ImportPixelsOf(*first);
    }
    // For other formats this stores null, dropping a JPEG left from an earlier load so that
    // Redecode cannot bring it back.
    FJpegs[size_t(size)] = jpeg;
    FDenominators[size_t(size)] = denominator;
    ApplyZoom(size);
  }
  // Recorded only once all selected views have their pixels; SetColor reloads from these fields.
  FShownPath = path;
  FShownSelection = selection;
  FShowsBackground = showsBackground;
  return result;
}

// Drops the views' pixels and kept JPEGs but not the settings or the captured outputs, so
// SaveSelected still works afterwards. Clearing the path keeps SetColor from loading the file
// again.
void TConverterViews::ReleaseImages() {
  FShownPath.clear();
  FShowsBackground = false;
  for (int size = 0; size < 3; ++size) {
    FViews[size_t(size)]->Bitmap().SetDimensions(0, 0);
    FJpegs[size_t(size)].reset();
    FDenominators[size_t(size)] = 1;
    ApplyZoom(size);
  }
}

void TConverterViews::CaptureView(int size) {
  TImage32& view = *FViews[size_t(size)];
  TBitmap& capture = FCaptures[size_t(size)];
  // The capture is the view's client area as the screen shows it.
  if (!view.BufferValid()) view.Paint();
  TBitmap32 client;
  view.CopyClientTo(client);
  capture.SetDepth(depthDevice);
  capture.SetSize(client.Width(), client.Height());
  const TBitmap32& c = client;
  // Copied row by row at four bytes a pixel, so the two bitmaps need not store their rows in the
  // same order.
  for (int32_t y = 0; y < c.Height(); ++y) std::memcpy(capture.Row(y), c.ScanLine(y), size_t(c.Width()) * 4);
  ReportAllocationFailure([&] {
    std::unique_ptr<TBitmap> reduced = ReduceBitmapColors(capture, reduceQuantize, ditherFloydSteinberg, 8, nullptr);
    FOutputs[size_t(size)].CopyFrom(*reduced);
  });
}

void TConverterViews::CaptureSelected(int selection) {
  for (int size : SelectedSizes(selection)) CaptureView(size);
}

// The prefix is joined as it stands, so a folder needs its trailing slash. Sizes are written in
// turn, and the first failure stops the rest without removing those already written; `error` may
// be null.
bool TConverterViews::SaveSelected(int selection, const std::string& prefix, const std::string& base,
                                   std::string* error) const {
  try {
    for (int size : SelectedSizes(selection))
      WriteOutputFile(prefix + base + SizeSuffix(size), FOutputs[size_t(size)].SaveBitmapBytes());
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
  return true;
}

}  // namespace vorlo
