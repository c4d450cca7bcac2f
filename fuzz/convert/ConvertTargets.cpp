// The conversion roads' targets: the window's and vorlo-convert's thumbnails
// (fuzz_thumbnail) and the file managers' previews (fuzz_preview), from any
// readable extension.
#include <exception>
#include <span>
#include <string>
#include <vector>

#include "convert/Converter.h"
#include "convert/PngWriter.h"
#include "convert/Thumbnail.h"
#include "core/Picture.h"
#include "core/Stream.h"
#include "formats/FormatTable.h"
#include "formats/JPEGImage.h"
#include "fuzz/FuzzTargetParts.h"
#include "raster/Bitmap32.h"

namespace vorlo::fuzz {

namespace {

const std::vector<std::string>& ThumbnailExtensions() {
  static const std::vector<std::string> extensions = [] {
    EnsureFormats();
    return ReadableExtensions();
  }();
  return extensions;
}

// The whole thumbnail road: load, show in the three views (fit mode, kernel
// and, for a JPEG, the fraction of its size decoded, from the second byte),
// capture, reduce to 256 colours, write the BMP bytes.
void FuzzThumbnail(const uint8_t* data, size_t size) {
  if (size < 2) return;
  EnsureFormats();
  const std::vector<std::string>& extensions = ThumbnailExtensions();
  const std::string& extension = extensions[data[0] % extensions.size()];
  const uint8_t settings = data[1];
  TBorrowedMemoryStream stream(data + 2, size - 2);
  TPicture picture;
  picture.OnWarning = [](const std::string&) {};
  try {
    picture.LoadFromStream(stream, extension);
  } catch (const std::exception&) {
    return;
  }
  if (auto* jpeg = dynamic_cast<TJPEGImage*>(picture.Graphic())) {
    static const int denominators[] = {0, 1, 2, 4, 8};
    jpeg->SetFastDenominator(denominators[(settings >> 5) % 5]);
  }
  try {
    TConverterViews views;
    views.SetScaleMode(FitModeTable[settings & 3]);
    views.SetKernel(KernelTable[(settings >> 2) % KernelTable.size()]);
    // As the converter loads: the picture imported into the first view, the
    // other views sharing its pixels.
    views.View(0).Bitmap().ImportPicture(picture);
    for (int i = 1; i < 3; ++i) views.View(i).Bitmap().ImportPixelsOf(views.View(0).Bitmap());
    for (int i = 0; i < 3; ++i) {
      views.CaptureView(i);
      const TBitmap& output = views.Output(i);
      if (output.Width() != kViewSizes[size_t(i)].Width || output.Height() != kViewSizes[size_t(i)].Height ||
          output.Depth() != depth8 || output.Palette().size() > 256)
        Fail("a thumbnail of the wrong size or depth");
      const std::vector<uint8_t> bmp = output.SaveBitmapBytes();
      if (bmp.size() < 54 + size_t(output.Height()) * size_t((output.Width() + 3) & ~3))
        Fail("a thumbnail file shorter than its pixels");
    }
  } catch (const std::exception&) {
  }
}

// The previews of `vorlo-convert --thumbnail`: load, fit into a square of
// the size the second byte picks (its top bit: the EXIF orientation ignored),
// write the PNG.
void FuzzPreview(const uint8_t* data, size_t size) {
  if (size < 2) return;
  EnsureFormats();
  const std::vector<std::string>& extensions = ThumbnailExtensions();
  const std::string& extension = extensions[data[0] % extensions.size()];
  static const int32_t sizes[] = {1, 2, 7, 32, 64, 128, 256, 512};
  const int32_t side = sizes[data[1] % 8];
  TBorrowedMemoryStream stream(data + 2, size - 2);
  TPicture picture;
  picture.OnWarning = [](const std::string&) {};
  picture.AutoOrient = (data[1] & 0x80) == 0;
  try {
    picture.LoadFromStream(stream, extension);
  } catch (const std::exception&) {
    return;
  }
  try {
    TBitmap32 preview;
    TPoint image{0, 0};
    const bool alpha = MakeThumbnailOf(picture, side, preview, image);
    const TPoint expected = ThumbnailFitSize(image, side);
    if (preview.Width() != expected.X || preview.Height() != expected.Y) Fail("a preview of the wrong size");
    const std::vector<uint8_t> png = EncodePng(preview, alpha);
    if (png.size() < 8 || png[1] != 'P' || png[2] != 'N' || png[3] != 'G') Fail("a preview that is no PNG file");
  } catch (const std::exception&) {
  }
}

const TFuzzTarget kTargets[] = {
    {"fuzz_thumbnail", FuzzThumbnail, [] { return ThumbnailExtensions(); }},
    {"fuzz_preview", FuzzPreview, [] { return ThumbnailExtensions(); }},
};

}  // namespace

std::span<const TFuzzTarget> ConvertTargets() { return kTargets; }

}  // namespace vorlo::fuzz
