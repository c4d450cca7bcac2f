// The product's exception classes. Every message text is the exact text the user
// sees; formatted messages substitute their arguments where %s / %d stand.
#pragma once

#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vorlo {

// Replaces each %s or %d of `format`, left to right, by the next argument.
// "%%" gives a single "%". Missing arguments leave the placeholder empty.
std::string FormatMessage(std::string_view format, std::initializer_list<std::string_view> args);

#define VORLO_EXCEPTION(Name, Base)                 \
  class Name : public Base {                        \
   public:                                          \
    explicit Name(const std::string& message)       \
        : Base(message) {}                          \
  }

// A graphic could not be read or is not valid.
VORLO_EXCEPTION(EInvalidGraphic, std::runtime_error);
// A decompressor met data it cannot unpack.
VORLO_EXCEPTION(EGraphicCompression, std::runtime_error);
// The colour manager was asked for a conversion it cannot do.
VORLO_EXCEPTION(EColorConversionError, std::runtime_error);
// libjpeg reported an error ("JPEG error #%d", then libjpeg's own text).
VORLO_EXCEPTION(EJPEG, std::runtime_error);
// GIF reader and the row writer of the colour reduction.
VORLO_EXCEPTION(GIFException, EInvalidGraphic);
// Missing source or target of a transfer.
VORLO_EXCEPTION(EBitmapException, std::runtime_error);
// Source rectangle outside the source of a transfer.
VORLO_EXCEPTION(ESrcInvalidException, std::runtime_error);
// Pixel memory could not be created ("Can't allocate the DIB handle").
VORLO_EXCEPTION(EOutOfResources, std::runtime_error);
// A file could not be opened or created.
VORLO_EXCEPTION(EFOpenError, std::runtime_error);
// Writing to a stream or file failed.
VORLO_EXCEPTION(EWriteError, std::runtime_error);
// An assignment between unrelated kinds of object.
VORLO_EXCEPTION(EConvertError, std::runtime_error);

// Fewer bytes than asked arrived on an exact read.
class EReadError : public std::runtime_error {
 public:
  EReadError() : std::runtime_error("Stream read error") {}
  explicit EReadError(const std::string& message) : std::runtime_error(message) {}
};

// A silent abort: ends an operation without a message to the user.
class EAbort : public std::runtime_error {
 public:
  EAbort() : std::runtime_error("Operation aborted") {}
};

#undef VORLO_EXCEPTION

// Texts shared by several places.
inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SScanLine = "Scan line index out of range";
inline constexpr const char* SInvalidPixelFormat = "Invalid pixel format";
inline constexpr const char* SOutOfResourcesDIB = "Can't allocate the DIB handle";
inline constexpr const char* SUnknownExtension = "Unknown picture file extension (.%s)";
inline constexpr const char* SDuplicateExtension = "Attempt to register %s twice.";
// The warning of a reader whose image data end before the picture is complete
// (the file was cut short): the rows or pixels not reached stay as the bitmap
// was filled.
inline constexpr const char* SDataEndsEarly = "Image data ends early in %s file; the picture is incomplete.";

// Runs `work` and returns what it returns; an allocation failure inside it
// (memory that cannot be had, or a size no container can hold) leaves as
// EOutOfResources ("Can't allocate the DIB handle"), so that the user sees
// the product's message for that file and not a library's.
template <typename F>
decltype(auto) ReportAllocationFailure(F&& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    throw EOutOfResources(SOutOfResourcesDIB);
  } catch (const std::length_error&) {
    throw EOutOfResources(SOutOfResourcesDIB);
  }
}

}  // namespace vorlo
