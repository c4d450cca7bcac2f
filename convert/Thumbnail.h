// Previews for file managers: `vorlo-convert --thumbnail SIZE INPUT OUTPUT`.
// The picture is loaded as the converter loads it (upright as its EXIF
// orientation says, a large JPEG decoded at a fraction of its size that still
// keeps twice the preview's), fitted into SIZE x SIZE pixels (aspect kept,
// never enlarged) by the Lanczos kernel over premultiplied pixels, and written
// as a PNG in one piece (a temporary name, then the output's).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "core/Graphic.h"
#include "core/Types.h"

namespace vorlo {

class TBitmap32;
class TPicture;

// The largest preview side: a file manager asks for 128 to 1024.
inline constexpr int32_t kMaxThumbnailSize = 16384;

// The path an INPUT names: a path as it stands, or a local file URI
// (file:///path, file://localhost/path or file:/path, the scheme and host in
// any case) with its percent escapes decoded. Raises std::invalid_argument
// naming the fault for another scheme or host, a malformed or NUL escape, a
// query or fragment, or a URI without an absolute path.
std::string LocalPathOfInput(std::string_view input);

// The preview's size for a picture of `image` pixels: the longer side `size`
// (or the picture's own when that is smaller), the other in proportion,
// rounded, at least 1.
TPoint ThumbnailFitSize(TPoint image, int32_t size);

// The extension of the first format in the loader's list whose reader
// recognises the stream's first bytes as its own (each reader's signature
// test; the position is kept), or "" when none does. Formats without a
// signature (Targa, Dr. Halo, Wavefront) are known by their extension only.
std::string SniffedExtension(TStream& stream);
std::string SniffedExtension(std::span<const uint8_t> head);

// Loads the file as the picture loader does (by its content when the
// extension's reader does not recognise it); a file whose extension no
// reader takes (file managers type files by content: "photo", ".pspimage")
// is read by the reader that recognises its first bytes.
void LoadPictureOf(TPicture& picture, const std::string& path);

// A picture's rows as 32-bit pixels (straight alpha), asked for one at a
// time; a row stays valid until the next is asked for.
using TRowSource = std::function<const TColor32*(int32_t y)>;

// Whether a picture's pixels need their alpha: some are not opaque, and not
// all are fully transparent (a fourth byte left 0 by the file is no alpha).
bool HasUsefulAlpha(const TRowSource& rows, TPoint size);
bool HasUsefulAlpha(const TBitmap32& surface);

// Draws a picture of `sourceSize` pixels, read row by row, into `target`,
// sized `size`, with the Lanczos kernel; with `alpha`, over premultiplied
// pixels so that transparent pixels lend no colour to their neighbours. A
// picture at least six times the target's size along an axis is first
// averaged down there by blocks of a whole factor k (exact sums; blocks of
// k + 1 pixels spread evenly take up the rest) to no less than three times the
// target's size, each row read once: a large decoded bitmap is never copied
// whole. A picture of the target's size is copied as it is.
void ResampleRows(const TRowSource& rows, TPoint sourceSize, TPoint size, bool alpha, TBitmap32& target);
void ResampleForThumbnail(const TBitmap32& source, TPoint size, bool alpha, TBitmap32& target);

// The preview of the file at `path` in `target`; returns whether it keeps an
// alpha channel, with the picture's upright size in `image`. Raises what
// loading raises.
bool MakeThumbnail(const std::string& path, int32_t size, bool autoOrient, TBitmap32& target, TPoint& image,
                   const TWarningHandler& warnings);
// The same for a loaded picture (which it may empty).
bool MakeThumbnailOf(TPicture& picture, int32_t size, TBitmap32& target, TPoint& image);

// The whole mode: `sizeText`, INPUT and OUTPUT as given. Returns the exit
// status: 0 when the PNG was written, 1 when the input cannot be read or the
// output not written (a message on standard error, OUTPUT untouched), 2 for a
// SIZE that is not a whole number from 1 to kMaxThumbnailSize.
int RunThumbnail(const std::string& sizeText, const std::string& input, const std::string& output, bool autoOrient);

}  // namespace vorlo
