#include "convert/Thumbnail.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "convert/Escape.h"
#include "convert/OutputFolder.h"
#include "convert/PngWriter.h"
#include "core/Bitmap.h"
#include "core/Canvas.h"
#include "core/Exceptions.h"
#include "core/Limits.h"
#include "core/Picture.h"
#include "core/Stream.h"
#include "formats/GIFImage.h"
#include "formats/JPEGImage.h"
#include "raster/Backdrop.h"
#include "raster/Bitmap32.h"
#include "raster/KernelResampler.h"
#include "raster/Kernels.h"

namespace vorlo {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && LowerCase(text.substr(0, prefix.size())) == prefix;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether `text` begins with a URI scheme and "://" ("sftp://host/...").
bool HasSchemeAndAuthority(std::string_view text) {
  if (text.empty() || !std::isalpha(uint8_t(text[0]))) return false;
  for (size_t i = 1; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') return text.substr(i, 3) == "://";
    if (!std::isalnum(uint8_t(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// The premultiplied form of straight-alpha pixels, and back. A channel above
// its alpha (a kernel's overshoot) is taken as the alpha.
void Premultiply(TColor32* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t c = p[i], a = c >> 24;
    if (a == 255) continue;
    const auto mul = [a](uint32_t v) { return (v * a + 127) / 255; };
    p[i] = (a << 24) | (mul((c >> 16) & 0xFF) << 16) | (mul((c >> 8) & 0xFF) << 8) | mul(c & 0xFF);
  }
}

void Unpremultiply(TBitmap32& surface) {
  TColor32* p = surface.Bits();
  const size_t n = size_t(surface.Width()) * size_t(surface.Height());
  for (size_t i = 0; i < n; ++i) {
    const uint32_t c = p[i], a = c >> 24;
    if (a == 255) continue;
    if (a == 0) {
      p[i] = 0;
      continue;
    }
    const auto div = [a](uint32_t v) { return (std::min(v, a) * 255 + a / 2) / a; };
    p[i] = (a << 24) | (div((c >> 16) & 0xFF) << 16) | (div((c >> 8) & 0xFF) << 8) | div(c & 0xFF);
  }
}

// The exact average of blocks of pixels: `width` x `height` blocks tiling the
// source, block i of an axis of n pixels spanning [i n / count, (i + 1) n /
// count), so that the blocks (of two sizes at most, a whole factor apart from
// rounding) keep the picture's geometry to half a source pixel.
// The rows are read once each, premultiplied first with `premultiply`.
void BoxReduce(const TRowSource& rows, TPoint sourceSize, int32_t width, int32_t height, bool premultiply,
               TBitmap32& target) {
  const int32_t w = sourceSize.X, h = sourceSize.Y;
  const auto edges = [](int32_t n, int32_t count) {
    std::vector<int32_t> e(size_t(count) + 1);
    for (int32_t i = 0; i <= count; ++i) e[size_t(i)] = int32_t(int64_t(i) * n / count);
    return e;
  };
  const std::vector<int32_t> xs = edges(w, width), ys = edges(h, height);
  target.SetDimensions(width, height);
  std::vector<uint32_t> sums(size_t(w) * 4);
  std::vector<TColor32> premultiplied(premultiply ? size_t(w) : 0);
  for (int32_t ty = 0; ty < height; ++ty) {
    const int32_t y0 = ys[size_t(ty)], y1 = ys[size_t(ty) + 1];
    std::fill(sums.begin(), sums.end(), 0u);
    for (int32_t y = y0; y < y1; ++y) {
      const TColor32* pixels = rows(y);
      if (premultiply) {
        std::copy_n(pixels, w, premultiplied.data());
        Premultiply(premultiplied.data(), size_t(w));
        pixels = premultiplied.data();
      }
      const uint8_t* row = reinterpret_cast<const uint8_t*>(pixels);
      uint32_t* s = sums.data();
      for (size_t i = 0; i < size_t(w) * 4; ++i) s[i] += row[i];
    }
    TColor32* out = target.ScanLine(ty);
    for (int32_t tx = 0; tx < width; ++tx) {
      const int32_t x0 = xs[size_t(tx)], x1 = xs[size_t(tx) + 1];
      // A block may hold a whole picture's worth of pixels: 64-bit sums.
      uint64_t acc[4] = {0, 0, 0, 0};
      for (int32_t x = x0; x < x1; ++x)
        for (int c = 0; c < 4; ++c) acc[c] += sums[size_t(x) * 4 + size_t(c)];
      const uint64_t count = uint64_t(x1 - x0) * uint64_t(y1 - y0);
      TColor32 pixel = 0;
      for (int c = 0; c < 4; ++c) pixel |= TColor32((acc[c] + count / 2) / count) << (8 * c);
      out[tx] = pixel;
    }
  }
}

void PrintError(const std::string& what, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", EscapeForTerminal(what).c_str(), EscapeForTerminal(message).c_str());
}

}  // namespace

std::string LocalPathOfInput(std::string_view input) {
  const bool fileUri = StartsWithNoCase(input, "file:");
  if (!fileUri) {
    if (HasSchemeAndAuthority(input))
      throw std::invalid_argument("only local files (file:// URIs) can be read, not \"" + std::string(input) + "\"");
    return std::string(input);
  }
  std::string_view rest = input.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && LowerCase(host) != "localhost")
      throw std::invalid_argument("the URI names another host (\"" + std::string(host) +
                                  "\"): only local files can be read");
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  if (rest.empty() || rest[0] != '/') throw std::invalid_argument("the URI names no absolute path");
  if (rest.find_first_of("?#") != std::string_view::npos)
    throw std::invalid_argument("the URI has a query or fragment (\"?\" or \"#\" must be written %3F and %23)");
  std::string path;
  path.reserve(rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    const int hi = i + 2 < rest.size() ? HexDigit(rest[i + 1]) : -1;
    const int lo = hi >= 0 ? HexDigit(rest[i + 2]) : -1;
    if (lo < 0)
      throw std::invalid_argument("the URI has a malformed escape at \"" + std::string(rest.substr(i, 3)) + "\"");
    if (hi == 0 && lo == 0) throw std::invalid_argument("the URI has a NUL byte (%00)");
    path += char(hi * 16 + lo);
    i += 2;
  }
  return path;
}

TPoint ThumbnailFitSize(TPoint image, int32_t size) {
  if (image.X <= 0 || image.Y <= 0 || size <= 0) return TPoint{0, 0};
  const int64_t longer = std::max(image.X, image.Y);
  if (longer <= size) return image;
  // The shorter side in proportion, rounded half up: exact in 64-bit integers.
  const auto scaled = [&](int32_t side) {
    return int32_t(std::max<int64_t>(1, (2 * int64_t(side) * size + longer) / (2 * longer)));
  };
  return image.X >= image.Y ? TPoint{size, scaled(image.Y)} : TPoint{scaled(image.X), size};
}

std::string SniffedExtension(TStream& stream) {
  for (const TFileFormat& format : PictureFormats().Entries()) {
    const TGraphicClass& c = *format.GraphicClass;
    if (c.Probe && c.Create && c.Probe(stream)) return format.Extension;
  }
  return std::string();
}

std::string SniffedExtension(std::span<const uint8_t> head) {
  TMemoryStream stream(std::vector<uint8_t>(head.begin(), head.end()));
  return SniffedExtension(stream);
}

void LoadPictureOf(TPicture& picture, const std::string& path) {
  // The loader reads a file of a known extension, by its content when the
  // extension's reader does not recognise it.
  if (PictureFormats().Find(LowerCase(PictureExtension(path)))) {
    picture.LoadFromFile(path);
    return;
  }
  std::string sniffed;
  {
    TFileStream stream(path);
    sniffed = SniffedExtension(stream);
    if (!sniffed.empty()) {
      picture.LoadFromStream(stream, sniffed);
      return;
    }
  }
  // Neither the extension nor the first bytes name a reader: the loader says so.
  picture.LoadFromFile(path);
}

bool HasUsefulAlpha(const TRowSource& rows, TPoint size) {
  TAlphaUse use;
  for (int32_t y = 0; y < size.Y; ++y) use.Add(rows(y), size_t(std::max(size.X, 0)));
  return use.Useful();
}

bool HasUsefulAlpha(const TBitmap32& surface) {
  return HasUsefulAlpha([&](int32_t y) { return surface.ScanLine(y); }, TPoint{surface.Width(), surface.Height()});
}

void ResampleRows(const TRowSource& rows, TPoint sourceSize, TPoint size, bool alpha, TBitmap32& target) {
  if (sourceSize.X <= 0 || sourceSize.Y <= 0 || size.X <= 0 || size.Y <= 0) {
    target.SetDimensions(0, 0);
    return;
  }
  target.SetDimensions(size.X, size.Y);
  if (sourceSize == size) {
    for (int32_t y = 0; y < size.Y; ++y) std::copy_n(rows(y), size.X, target.ScanLine(y));
    return;
  }
  // The Lanczos kernel over no more than about three times the target's
  // pixels per axis: blocks of a whole factor k (or k + 1) averaged first,
  // which is exact and cheap.
  const int32_t kx = std::max(1, sourceSize.X / (3 * size.X));
  const int32_t ky = std::max(1, sourceSize.Y / (3 * size.Y));
  TBitmap32 work;
  if (kx > 1 || ky > 1) {
    BoxReduce(rows, sourceSize, sourceSize.X / kx, sourceSize.Y / ky, alpha, work);
  } else {
    work.SetDimensions(sourceSize.X, sourceSize.Y);
    for (int32_t y = 0; y < sourceSize.Y; ++y) {
      std::copy_n(rows(y), sourceSize.X, work.ScanLine(y));
      if (alpha) Premultiply(work.ScanLine(y), size_t(sourceSize.X));
    }
  }
  const TLanczosKernel lanczos;
  ResampleRect(target, target.BoundsRect(), target.BoundsRect(), work, work.BoundsRect(), lanczos, dmOpaque, nullptr);
  if (alpha) Unpremultiply(target);
}

void ResampleForThumbnail(const TBitmap32& source, TPoint size, bool alpha, TBitmap32& target) {
  ResampleRows([&](int32_t y) { return source.ScanLine(y); }, TPoint{source.Width(), source.Height()}, size, alpha,
               target);
}

bool MakeThumbnail(const std::string& path, int32_t size, bool autoOrient, TBitmap32& target, TPoint& image,
                   const TWarningHandler& warnings) {
  TPicture picture;
  picture.OnWarning = warnings;
  picture.AutoOrient = autoOrient;
  LoadPictureOf(picture, path);
  return MakeThumbnailOf(picture, size, target, image);
}

namespace {

// A GIF whose shown frame covers less than a quarter of a large logical
// screen: the frame alone is drawn (once onto black, once onto white, the
// pixels that differ being transparent), and the screen's rows are made from
// it as they are read, transparent outside it. The preview costs the frame,
// not the screen it claims; its pixels are those of the whole screen drawn.
bool ThumbnailOfSmallFrame(TGIFImage& gif, int32_t size, TBitmap32& target, TPoint& image) {
  constexpr int64_t kLargeScreen = int64_t(4096) * 4096;
  const int32_t count = int32_t(gif.Frames.Items.size());
  if (count == 0) return false;
  const TGIFSubImage& frame =
      *gif.Frames.Items[size_t(gif.ForcedFrame >= 0 && gif.ForcedFrame < count ? gif.ForcedFrame : 0)];
  const TPoint screen{gif.Width(), gif.Height()};
  const TRect r = IntersectRect(TRect{frame.Left, frame.Top, frame.Left + frame.Width, frame.Top + frame.Height},
                                TRect{0, 0, screen.X, screen.Y});
  const int64_t screenArea = int64_t(screen.X) * screen.Y;
  if (screenArea < kLargeScreen || 4 * int64_t(r.Width()) * std::max(r.Height(), 0) > screenArea) return false;
  // The same limit as the whole screen drawn: no more rows than a surface may hold.
  CheckImageSize(uint64_t(screen.X), uint64_t(screen.Y), 32);
  image = screen;
  TBitmap32 onBlack, onWhite;
  if (!r.IsEmpty()) {
    // The first frame straight onto the canvas (not over a copy of the screen).
    const uint16_t flags = gif.DrawFlags;
    gif.DrawFlags |= drawDirect;
    for (auto [surface, fill] : {std::pair{&onBlack, 0xFF000000u}, {&onWhite, 0xFFFFFFFFu}}) {
      surface->SetDimensions(r.Width(), r.Height());
      surface->FillWith(fill);
      TCanvas canvas(surface->Bits(), r.Width(), r.Height());
      gif.Draw(canvas, TRect{-r.Left, -r.Top, screen.X - r.Left, screen.Y - r.Top});
    }
    gif.DrawFlags = flags;
    TColor32* p = onBlack.Bits();
    const TColor32* q = std::as_const(onWhite).Bits();
    for (size_t i = 0, n = size_t(r.Width()) * size_t(r.Height()); i < n; ++i)
      p[i] = p[i] != q[i] ? 0 : p[i] | 0xFF000000u;
  }
  std::vector<TColor32> row(size_t(screen.X), 0u);
  const TBitmap32& drawn = onBlack;
  bool framed = false;  // whether `row` holds frame pixels
  const TRowSource rows = [&](int32_t y) {
    if (y >= r.Top && y < r.Bottom) {
      std::copy_n(drawn.ScanLine(y - r.Top), r.Width(), row.begin() + r.Left);
      framed = true;
    } else if (framed) {
      std::fill(row.begin() + r.Left, row.begin() + r.Right, 0u);
      framed = false;
    }
    return static_cast<const TColor32*>(row.data());
  };
  ReportAllocationFailure([&] { ResampleRows(rows, screen, ThumbnailFitSize(screen, size), true, target); });
  return true;
}

}  // namespace

bool MakeThumbnailOf(TPicture& picture, int32_t size, TBitmap32& target, TPoint& image) {
  bool alpha = false;
  if (const auto* bitmap = dynamic_cast<const TBitmap*>(picture.Graphic())) {
    // A decoded bitmap is read a row at a time, as the surface would import
    // it (a transparent colour, when set, becomes transparent pixels).
    image = TPoint{bitmap->Width(), bitmap->Height()};
    std::vector<TColor32> row(size_t(std::max(image.X, 0)), 0u);
    const bool keyed = bitmap->Transparent();
    const TColor32 key = keyed ? ToColor32(bitmap->TransparentColor()) & 0x00FFFFFFu : 0;
    // Premultiplied or matted colours are made straight, as a PNG stores them.
    const TAlphaKind kind = bitmap->Depth() == depth32 ? bitmap->AlphaKind() : akStraight;
    const TRowSource rows = [&](int32_t y) {
      bitmap->CopyRowsTo32(y, 1, row.data(), image.X);
      if (keyed)
        for (TColor32& c : row)
          if ((c & 0x00FFFFFFu) == key) c = key;
      MakeStraightAlpha(row.data(), row.size(), kind);
      return static_cast<const TColor32*>(row.data());
    };
    // Only 32-bit pixels and a transparent colour can make pixels transparent.
    alpha = (bitmap->Depth() == depth32 || keyed) && HasUsefulAlpha(rows, image);
    ReportAllocationFailure([&] { ResampleRows(rows, image, ThumbnailFitSize(image, size), alpha, target); });
    return alpha;
  }
  TBitmap32 surface;
  auto* jpeg = dynamic_cast<TJPEGImage*>(picture.Graphic());
  if (jpeg) {
    // A large JPEG decodes at the smallest fraction of its size that keeps
    // twice the preview's width and height; any other exactly.
    image = TPoint{jpeg->FullWidth(), jpeg->FullHeight()};
    const TPoint wanted = ThumbnailFitSize(image, size);
    const int denominator = TJPEGImage::LargestDenominatorKeeping(image, TPoint{2 * wanted.X, 2 * wanted.Y});
    if (denominator > 1) jpeg->SetFastDenominator(denominator);
  }
  auto* gif = dynamic_cast<TGIFImage*>(picture.Graphic());
  if (gif && ThumbnailOfSmallFrame(*gif, size, target, image)) return true;
  // A GIF leaves its transparent pixels unpainted: drawn once onto black
  // and once onto white, the pixels that differ are those. Its first frame
  // is drawn straight onto each (an animation would otherwise keep the
  // first drawing, over black, for the second).
  const bool draws = gif != nullptr;
  if (gif) gif->DrawFlags |= drawDirect;
  surface.ImportPicture(picture, draws ? 0xFF000000u : 0u);
  if (draws) {
    TBitmap32 onWhite;
    onWhite.ImportPicture(picture, 0xFFFFFFFFu);
    if (onWhite.Width() == surface.Width() && onWhite.Height() == surface.Height()) {
      TColor32* p = surface.Bits();
      const TColor32* q = std::as_const(onWhite).Bits();
      for (size_t i = 0, n = size_t(surface.Width()) * size_t(surface.Height()); i < n; ++i)
        if (p[i] != q[i]) p[i] = 0;
    }
  }
  picture.ReleaseGraphic();
  if (!jpeg) image = TPoint{surface.Width(), surface.Height()};
  alpha = HasUsefulAlpha(surface);
  ResampleForThumbnail(surface, ThumbnailFitSize(image, size), alpha, target);
  return alpha;
}

int RunThumbnail(const std::string& sizeText, const std::string& input, const std::string& output, bool autoOrient) {
  char* end = nullptr;
  const long size = std::strtol(sizeText.c_str(), &end, 10);
  if (sizeText.empty() || !std::isdigit(uint8_t(sizeText[0])) || *end != 0 || size < 1 || size > kMaxThumbnailSize) {
    PrintError("vorlo-convert", "--thumbnail takes a SIZE from 1 to " + std::to_string(kMaxThumbnailSize) + ", not \"" +
                                    sizeText + "\"");
    return 2;
  }
  std::string path;
  try {
    path = LocalPathOfInput(input);
  } catch (const std::invalid_argument& e) {
    PrintError("vorlo-convert: " + input, e.what());
    return 1;
  }
  TBitmap32 thumbnail;
  TPoint image;
  bool alpha = false;
  try {
    alpha = MakeThumbnail(path, int32_t(size), autoOrient, thumbnail, image,
                          [&](const std::string& m) { PrintError("warning: " + path, m); });
    if (thumbnail.Empty()) throw EInvalidGraphic("The image is empty");
  } catch (const std::exception& e) {
    PrintError("Error Loading Image: " + path, e.what());
    return 1;
  }
  try {
    // The picture's own size, as file managers read it from a thumbnail.
    const std::vector<uint8_t> png = EncodePng(
        thumbnail, alpha,
        {{"Thumb::Image::Width", std::to_string(image.X)}, {"Thumb::Image::Height", std::to_string(image.Y)}});
    WriteOutputFile(output, png, 0666);
  } catch (const std::exception& e) {
    PrintError("vorlo-convert: " + output, e.what());
    return 1;
  }
  return 0;
}

}  // namespace vorlo
