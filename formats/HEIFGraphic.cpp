#include "formats/HEIFGraphic.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/ByteCursor.h"
#include "core/Exceptions.h"
#include "core/Stream.h"

namespace vorlo {

VORLO_DEFINE_SIGNED_GRAPHIC_CLASS(THEIFGraphic, TVevororEzGraphic)
VORLO_DEFINE_SIGNED_GRAPHIC_CLASS(TAVIFGraphic, THEIFGraphic)

namespace {

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
         uint32_t(uint8_t(s[3]));
}

// The warning of a picture libheif decoded past damage.
constexpr const char* SDamaged = "The %s image is damaged: it was decoded as far as possible.";

// libheif's own limit on either side of a plane it makes.
constexpr uint64_t kLibraryMaxSide = 32768;
// Sides beyond this are taken only from files whose data could fill them:
// a few bytes can name a grid of a thousand copies of one tile, which
// libheif would decode one by one. Even a flat colour takes more than a byte
// per kMaxPixelsPerByte pixels of coded data.
constexpr uint64_t kPlainMaxSide = 16384;
constexpr uint64_t kMaxPixelsPerByte = 1024;

enum TBrandKind { bkOther, bkHEIF, bkAVIF };

TBrandKind KindOf(uint32_t brand) {
  if (brand == FourCC("avif") || brand == FourCC("avis")) return bkAVIF;
  for (uint32_t b : {FourCC("heic"), FourCC("heix"), FourCC("hevc"), FourCC("hevx"), FourCC("heim"), FourCC("heis"),
                     FourCC("hevm"), FourCC("hevs"), FourCC("mif1"), FourCC("msf1")})
    if (brand == b) return bkHEIF;
  return bkOther;
}

// The file type box that starts the file: its size, "ftyp", the major brand,
// a minor version, then compatible brands up to the box's end. The major
// brand decides; a generic one (mif1, msf1) lets an AVIF brand among the
// compatible ones decide.
TBrandKind ProbeBrands(TStream& stream) {
  const int64_t position = stream.Position();
  uint8_t bytes[256];
  const size_t got = size_t(stream.Read(bytes, std::min<int64_t>(stream.Remaining(), sizeof bytes)));
  stream.SetPosition(position);
  if (got < 16) return bkOther;
  TByteCursor c(bytes, got);
  const uint32_t boxSize = c.U32BE();
  if (c.U32BE() != FourCC("ftyp") || boxSize < 16 || boxSize % 4 != 0) return bkOther;
  const uint32_t major = c.U32BE();
  c.Skip(4);  // minor version
  const TBrandKind majorKind = KindOf(major);
  if (majorKind == bkAVIF) return bkAVIF;
  bool heif = majorKind == bkHEIF, avif = false;
  for (uint32_t n = (boxSize - 16) / 4; n > 0 && c.Has(4); --n) {
    const TBrandKind k = KindOf(c.U32BE());
    heif |= k == bkHEIF;
    avif |= k == bkAVIF;
  }
  if (avif && (major == FourCC("mif1") || major == FourCC("msf1") || majorKind == bkOther)) return bkAVIF;
  return heif ? bkHEIF : bkOther;
}

}  // namespace

// The stream as libheif reads it: positions count from where the image
// starts. libheif may read from the threads that decode the tiles of a grid
// image, one at a time; the lock makes sure of it.
struct THEIFGraphic::TSource {
  TStream& Stream;
  int64_t Base;
  std::mutex Lock;

  static int64_t GetPosition(void* self) {
    TSource& s = *static_cast<TSource*>(self);
    std::lock_guard lock(s.Lock);
    return s.Stream.Position() - s.Base;
  }
  static int Read(void* data, size_t size, void* self) {
    TSource& s = *static_cast<TSource*>(self);
    std::lock_guard lock(s.Lock);
    try {
      return s.Stream.Read(data, int64_t(size)) == int64_t(size) ? 0 : 1;
    } catch (const std::exception&) {
      return 1;
    }
  }
  static int Seek(int64_t position, void* self) {
    TSource& s = *static_cast<TSource*>(self);
    std::lock_guard lock(s.Lock);
    if (position < 0 || position > s.Stream.Size() - s.Base) return 1;
    try {
      s.Stream.SetPosition(s.Base + position);
      return 0;
    } catch (const std::exception&) {
      return 1;
    }
  }
  static heif_reader_grow_status WaitForFileSize(int64_t size, void* self) {
    TSource& s = *static_cast<TSource*>(self);
    std::lock_guard lock(s.Lock);
    return size <= s.Stream.Size() - s.Base ? heif_reader_grow_status_size_reached
                                            : heif_reader_grow_status_size_beyond_eof;
  }
  static constexpr heif_reader kReader = {1, GetPosition, Read, Seek, WaitForFileSize};
};

void THEIFGraphic::TContextDelete::operator()(heif_context* c) const { heif_context_free(c); }
void THEIFGraphic::THandleDelete::operator()(const heif_image_handle* h) const { heif_image_handle_release(h); }

THEIFGraphic::THEIFGraphic() = default;
THEIFGraphic::~THEIFGraphic() { ReleaseFile(); }

void THEIFGraphic::ReleaseFile() {
  FHandle.reset();
  FContext.reset();
  FSource.reset();
}

bool THEIFGraphic::ProbeStream(TStream& stream) { return ProbeBrands(stream) == bkHEIF; }

bool TAVIFGraphic::ProbeStream(TStream& stream) { return ProbeBrands(stream) == bkAVIF; }

void THEIFGraphic::RaiseLibraryError(int code, int subCode) const {
  switch (code) {
    case heif_error_Memory_allocation_error:
      // Also libheif's own limits on what a file may ask for.
      throw EOutOfResources(SOutOfResourcesDIB);
    case heif_error_Decoder_plugin_error:
      RaiseGraphicErrorFmt(SCompressionError, {FormatName()});
    case heif_error_Unsupported_feature:
      if (subCode == heif_suberror_Unsupported_codec)
        RaiseGraphicErrorFmt(SUnsupportedFeature, {SCompressionScheme, FormatName()});
      [[fallthrough]];
    default:
      RaiseGraphicErrorFmt(SInvalidImage, {FormatName()});
  }
}

bool THEIFGraphic::ReadImageInfo(TStream& stream, uint32_t imageIndex) {
  TVevororEzGraphic::ReadImageInfo(stream, imageIndex);
  ReleaseFile();
  FSource.reset(new TSource{stream, stream.Position(), {}});
  FContext.reset(heif_context_alloc());
  if (!FContext) throw EOutOfResources(SOutOfResourcesDIB);
  if (heif_context_read_from_reader(FContext.get(), &TSource::kReader, FSource.get(), nullptr).code != heif_error_Ok)
    return false;
  heif_image_handle* handle = nullptr;
  if (heif_context_get_primary_image_handle(FContext.get(), &handle).code != heif_error_Ok) return false;
  FHandle.reset(handle);
  const int width = heif_image_handle_get_width(handle), height = heif_image_handle_get_height(handle);
  if (width <= 0 || height <= 0) return false;
  TImageProperties& p = ImageProperties;
  p.Width = uint32_t(width);
  p.Height = uint32_t(height);
  p.HasAlphaChannel = heif_image_handle_has_alpha_channel(handle);
  p.Scheme = p.HasAlphaChannel ? schemeRGBA : schemeRGB;
  p.SampleBits = uint8_t(std::clamp(heif_image_handle_get_luma_bits_per_pixel(handle), 0, 255));
  p.SampleCount = p.HasAlphaChannel ? 4 : 3;
  p.PixelBits = uint8_t(std::min(p.SampleBits * p.SampleCount, 255));
  return true;
}

void THEIFGraphic::LoadFromStream(TStream& stream) {
  ReleaseImage();
  BasePosition = stream.Position();
  struct TRelease {
    THEIFGraphic& Self;
    ~TRelease() { Self.ReleaseFile(); }
  } release{*this};
  if (!ReadImageInfo(stream, 0)) RaiseGraphicErrorFmt(SInvalidImage, {FormatName()});
  const TImageProperties& p = ImageProperties;
  const bool alpha = p.HasAlphaChannel;
  const TPixelDepth depth = alpha ? depth32 : depth24;
  const uint32_t pixelBytes = alpha ? 4 : 3;
  ProgressRect = MakeRect(0, 0, int32_t(p.Width), 1);
  ProgressStarting(SPreparing);
  CheckImageLimits(depth);
  const uint64_t bytes = uint64_t(std::max<int64_t>(stream.Size() - BasePosition, 0));
  if (std::max(p.Width, p.Height) > kPlainMaxSide && uint64_t(p.Width) * p.Height > bytes * kMaxPixelsPerByte)
    RaiseGraphicErrorFmt(SInvalidImage, {FormatName()});
  // libheif's decoded picture lives beside the bitmap until it is copied in.
  ChargePixelMemory(uint64_t(p.Width) * p.Height * pixelBytes);
  // Every plane libheif makes for the picture (its coded tiles, a grid's or
  // an overlay's canvas) must fit the stored size, before rotation and
  // cropping, with a margin for the coded blocks: otherwise a file whose
  // overlay announces a larger canvas than its size has libheif take memory
  // no check of ours has seen. The limit only ever tightens libheif's own.
  const uint64_t stored = uint64_t(
      std::max({heif_image_handle_get_ispe_width(FHandle.get()), heif_image_handle_get_ispe_height(FHandle.get()), 0}));
  uint64_t side = (stored + 63) / 64 * 64 + 64;
  side = std::min<uint64_t>(side, std::max<uint64_t>(std::max(p.Width, p.Height), kPlainMaxSide));
  side = std::min<uint64_t>(side, kLibraryMaxSide);
  side = std::min<uint64_t>(side, std::max<uint64_t>(64, uint64_t(std::sqrt(double(ImageLimits().MaxPixels)))));
  heif_context_set_maximum_image_size_limit(FContext.get(), int(side));

  struct TOptionsDelete {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
  };
  struct TImageDelete {
    void operator()(heif_image* i) const { heif_image_release(i); }
  };
  std::unique_ptr<heif_decoding_options, TOptionsDelete> options(heif_decoding_options_alloc());
  if (!options) throw EOutOfResources(SOutOfResourcesDIB);
  options->ignore_transformations = 0;
  options->convert_hdr_to_8bit = 1;
  heif_image* decoded = nullptr;
  const heif_error error =
      heif_decode_image(FHandle.get(), &decoded, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
  std::unique_ptr<heif_image, TImageDelete> image(decoded);
  if (error.code != heif_error_Ok) RaiseLibraryError(error.code, error.subcode);
  if (!image || heif_image_get_width(image.get(), heif_channel_interleaved) != int(p.Width) ||
      heif_image_get_height(image.get(), heif_channel_interleaved) != int(p.Height) ||
      heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8)
    RaiseGraphicErrorFmt(SInvalidImage, {FormatName()});
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (!plane || stride < int(p.Width * pixelBytes)) RaiseGraphicErrorFmt(SInvalidImage, {FormatName()});
  // What libheif went on past (a damaged tile, say) is a warning.
  // (libheif's texts for them are not kept alive: only their number is used.)
  heif_error warnings[1];
  if (heif_image_get_decoding_warnings(image.get(), 0, warnings, 1) > 0)
    Warning(FormatMessage(SDamaged, {FormatName()}));

  SetDepth(depth);
  SetWidth(p.Width);
  SetHeight(p.Height);
  ProgressEnding();
  ProgressStarting(STransfering);
  const int32_t height = Height();
  const uint32_t width = p.Width;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* s = plane + size_t(y) * size_t(stride);
    uint8_t* d = Row(y);
    if (alpha) {
      for (uint32_t x = 0; x < width; ++x, s += 4, d += 4) d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
    } else {
      for (uint32_t x = 0; x < width; ++x, s += 3, d += 3) d[0] = s[2], d[1] = s[1], d[2] = s[0];
    }
    ProgressRow(uint64_t(y) + 1, uint64_t(height));
  }
  ProgressEnding();
}

}  // namespace vorlo
