#include "fuzz/FuzzTargets.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/Converter.h"
#include "cli/PngWriter.h"
#include "cli/Thumbnail.h"
#include "codecs/CCITTDecoder.h"
#include "codecs/ImageProperties.h"
#include "codecs/JPEGImage.h"
#include "codecs/LZ77Decoder.h"
#include "codecs/Limits.h"
#include "codecs/PCDDecoder.h"
#include "codecs/Picture.h"
#include "codecs/RLEDecoders.h"
#include "codecs/Stream.h"
#include "codecs/TIFFJPEGDecoder.h"
#include "codecs/TIFFLZWDecoder.h"
#include "codecs/ThunderDecoder.h"
#include "formats/FormatTable.h"
#include "formats/PNGGraphic.h"
#include "formats/Registration.h"
#include "raster/Bitmap32.h"

namespace vorlo::fuzz {

namespace {

// Aborts with a message: a broken invariant is a finding like a crash.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

// Takes parameters from the front of the input; past its end every value is 0.
class TInput {
 public:
  TInput(const uint8_t* data, size_t size) : FData(data), FLeft(size) {}
  uint8_t Byte() {
    if (FLeft == 0) return 0;
    --FLeft;
    return *FData++;
  }
  uint16_t Word() { return uint16_t(Byte() | Byte() << 8); }
  uint32_t Long() { return uint32_t(Word()) | uint32_t(Word()) << 16; }
  size_t Left() const { return FLeft; }
  // The next `n` bytes (cut to what is left) in a buffer of exactly that size,
  // so that a read past them is seen by the address sanitizer.
  std::unique_ptr<uint8_t[]> Take(size_t& n) {
    n = std::min(n, FLeft);
    auto bytes = std::make_unique<uint8_t[]>(n);
    if (n) std::memcpy(bytes.get(), FData, n);
    FData += n;
    FLeft -= n;
    return bytes;
  }

  // A count parameter for a span of `spanSize` bytes: the size itself, a little
  // more or less, an arbitrary (maybe negative) value, or a small one.
  int32_t Count(size_t spanSize) {
    switch (Byte() & 3) {
      case 0:
        return int32_t(spanSize);
      case 1:
        return int32_t(spanSize) + int8_t(Byte());
      case 2:
        return int32_t(Long());
      default:
        return Byte();
    }
  }

 private:
  const uint8_t* FData;
  size_t FLeft;
};

// An exactly sized writable buffer.
struct TBuffer {
  explicit TBuffer(size_t n) : Size(n), Bytes(std::make_unique<uint8_t[]>(n)) {}
  size_t Size;
  std::unique_ptr<uint8_t[]> Bytes;
  std::span<uint8_t> Span() { return {Bytes.get(), Size}; }
};

// A span after Unpack lies inside the span before it and ends where it ended.
template <typename T>
void CheckSpan(std::span<T> before, std::span<T> after) {
  if (after.data() < before.data() || after.data() + after.size() != before.data() + before.size())
    Fail("a decoder moved a span outside its bounds");
}

// Feeds a decoder a few calls of packed input, each with its own source chunk,
// target size and count parameters.
void RunDecoder(TDecoder& decoder, TInput& in, size_t maxTarget = 1 << 16) {
  try {
    decoder.BeginUnpack();
    const int calls = 1 + in.Byte() % 4;
    for (int i = 0; i < calls; ++i) {
      size_t packed = in.Word();
      TBuffer target(std::min<size_t>(in.Word() | size_t(in.Byte() & 15) << 16, maxTarget));
      const int32_t packedSize = in.Count(packed);
      const int32_t unpackedSize = in.Count(target.Size);
      auto source = in.Take(packed);
      std::span<const uint8_t> s(source.get(), packed), sBefore = s;
      std::span<uint8_t> t = target.Span(), tBefore = t;
      decoder.Unpack(s, t, packedSize, unpackedSize);
      CheckSpan(sBefore, s);
      CheckSpan(tBefore, t);
    }
  } catch (const std::exception&) {
  }
  try {
    decoder.EndUnpack();
  } catch (const std::exception&) {
  }
}

void FuzzTarga(const uint8_t* data, size_t size) {
  TInput in(data, size);
  static const uint32_t depths[8] = {8, 15, 16, 24, 32, 0, 1, 33};
  TTargaRLEDecoder decoder(depths[in.Byte() & 7]);
  RunDecoder(decoder, in);
}

template <typename D>
void FuzzPlain(const uint8_t* data, size_t size) {
  TInput in(data, size);
  D decoder;
  RunDecoder(decoder, in);
}

void FuzzSGI(const uint8_t* data, size_t size) {
  TInput in(data, size);
  const uint8_t b = in.Byte();
  TSGIRLEDecoder decoder(b & 1 ? 16 : b & 2 ? 8 : b);
  RunDecoder(decoder, in);
}

template <typename D>
void FuzzFax(const uint8_t* data, size_t size) {
  TInput in(data, size);
  const uint32_t options = in.Long();
  const uint8_t flags = in.Byte();
  // Mostly ordinary widths, sometimes anything.
  const uint32_t width = flags & 4 ? in.Long() : in.Word() % 4096;
  D decoder(options, flags & 1, flags & 2, width);
  RunDecoder(decoder, in);
}

void FuzzLZ77(const uint8_t* data, size_t size) {
  TInput in(data, size);
  const uint8_t b = in.Byte();
  TLZ77Decoder decoder(int32_t(b % 8) - 1, b & 8);
  RunDecoder(decoder, in);
}

void FuzzThunder(const uint8_t* data, size_t size) {
  TInput in(data, size);
  const uint8_t b = in.Byte();
  TThunderDecoder decoder(b & 1 ? in.Long() : in.Word() % 2048);
  RunDecoder(decoder, in);
}

// The strip geometry comes from the input; the rest is the JPEG data of one
// or more strips (and the JPEG tables, when the flags ask for them).
void FuzzTIFFJPEG(const uint8_t* data, size_t size) {
  TInput in(data, size);
  TImageProperties p;
  p.Width = in.Word() % 1024;
  p.Height = in.Word() % 1024;
  const uint8_t flags = in.Byte();
  p.Scheme = (flags & 3) == 0 ? schemeYCbCr : (flags & 3) == 1 ? schemeRGB : schemeGray;
  p.PlanarMode = flags & 4 ? 2 : 1;
  p.SampleCount = p.Scheme == schemeGray ? 1 : 3;
  p.SampleBits = flags & 8 ? 12 : 8;
  p.RowsPerStrip = {uint32_t(in.Word())};
  const uint8_t sampling = in.Byte();
  p.YCbCrSubSampling = {uint8_t(sampling & 15), uint8_t(sampling >> 4)};
  p.CurrentRowIndex = in.Word() % 1024;
  p.RowBytes = flags & 16 ? in.Word() : p.Width * (p.PlanarMode == 1 ? p.SampleCount : 1);
  if (flags & 32) {
    size_t n = in.Word();
    auto tables = in.Take(n);
    p.JPEGTables.assign(tables.get(), tables.get() + n);
  }
  TTIFFJPEGDecoder decoder(p, [](const std::string&) {});
  RunDecoder(decoder, in, 1 << 21);
}

// The planes and the decoder's parameters come from the input, the rest is the
// stream the decoder reads.
void FuzzPCD(const uint8_t* data, size_t size) {
  TInput in(data, size);
  const uint8_t flags = in.Byte();
  const int32_t rowLength = flags & 1 ? int32_t(in.Long()) : in.Word() % 4096;
  const int32_t stopRow = int16_t(in.Word());
  TBuffer luma(in.Word()), first(in.Word()), second(in.Word());
  size_t n = in.Left();
  auto bytes = in.Take(n);
  TBorrowedMemoryStream stream(bytes.get(), n);
  TPCDDecoder decoder(stream);
  try {
    if (flags & 2) {
      std::span<const uint8_t> source;
      std::span<uint8_t> target = luma.Span();
      decoder.Unpack(source, target, rowLength, stopRow);
    } else {
      decoder.UnpackPlanes({luma.Span(), first.Span(), second.Span()}, rowLength, stopRow);
    }
  } catch (const std::exception&) {
  }
}

// Pictures larger than this are refused by the readers, as the product refuses
// pictures above its limits. The time and memory of decoding, importing and
// rendering grow with the picture's size up to the 1 GiB limit of a surface: a
// few seconds for a picture near the limit, however small its file. That is
// expected work, not a fault; letting the fuzzers spend their time on it would
// only hide the faults they look for. The product's own limits are checked by
// the unit tests.
constexpr uint64_t kMaxFuzzPixels = uint64_t(1) << 22;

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

// PNG files as the converter loads them, then once more as an icon entry
// (straight alpha). The fuzzer program repairs most chunk CRCs after each
// mutation (see FuzzMain.cpp) so that inputs get past the CRC check.
void FuzzPNG(const uint8_t* data, size_t size) {
  LoadAs("png", data, size);
  try {
    TBorrowedMemoryStream stream(data, size);
    TPNGGraphic png;
    png.SetStraightAlpha(true);
    png.LoadFromStream(stream);
    TBitmap32 surface;
    surface.ImportPicture(&png);
  } catch (const std::exception&) {
  }
}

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
    {"fuzz_decode_targa", FuzzTarga},
    {"fuzz_decode_packbits", FuzzPlain<TPackbitsRLEDecoder>},
    {"fuzz_decode_pcx", FuzzPlain<TPCXRLEDecoder>},
    {"fuzz_decode_sgi", FuzzSGI},
    {"fuzz_decode_cut", FuzzPlain<TCUTRLEDecoder>},
    {"fuzz_decode_psp", FuzzPlain<TPSPRLEDecoder>},
    {"fuzz_decode_rla", FuzzPlain<TRLADecoder>},
    {"fuzz_decode_fax3", FuzzFax<TCCITTFax3Decoder>},
    {"fuzz_decode_faxmh", FuzzFax<TCCITTMHDecoder>},
    {"fuzz_decode_fax4", FuzzFax<TCCITTFax4Decoder>},
    {"fuzz_decode_lz77", FuzzLZ77},
    {"fuzz_decode_tiffjpeg", FuzzTIFFJPEG},
    {"fuzz_decode_lzw", FuzzPlain<TTIFFLZWDecoder>},
    {"fuzz_decode_thunder", FuzzThunder},
    {"fuzz_decode_pcd", FuzzPCD},
    {"fuzz_thumbnail", FuzzThumbnail, [] { return ThumbnailExtensions(); }},
    {"fuzz_preview", FuzzPreview, [] { return ThumbnailExtensions(); }},
};

}  // namespace

std::span<const TFuzzTarget> FuzzTargets() { return kTargets; }

const TFuzzTarget* FindFuzzTarget(std::string_view name) {
  for (const TFuzzTarget& t : kTargets)
    if (name == t.Name) return &t;
  return nullptr;
}

}  // namespace vorlo::fuzz
