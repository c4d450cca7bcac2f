// HEIF images (HEIC, the photos of phones) and AVIF images through libheif:
// the file's primary image with its transformations applied (rotation,
// mirroring, cropping), so that a phone's photo comes out upright; pictures of
// 10 or 12 bits narrowed to 8 by libheif. Pixels come as libheif gives them in
// RGB (an embedded colour profile is not applied): depth24, or depth32 with
// straight alpha when the image has an alpha plane. libheif reads the file
// through the stream, only the parts it needs.
#pragma once

#include <cstdint>
#include <memory>

#include "formats/VevororEzGraphic.h"

struct heif_context;
struct heif_image_handle;

namespace vorlo {

class THEIFGraphic : public TVevororEzGraphic {
  VORLO_READER_CLASS()

 public:
  THEIFGraphic();
  ~THEIFGraphic() override;

  // True when the stream starts with an ftyp box whose brands name a HEIF
  // image (heic, heix, mif1 and their kin) and no AVIF brand. The position is
  // restored.
  static bool ProbeStream(TStream& stream);

  // Lets libheif read the file's boxes and finds the primary image: its size
  // (with its transformations applied), alpha and bit depth. Answers false
  // for data libheif does not take as a HEIF file.
  bool ReadImageInfo(TStream& stream, uint32_t imageIndex) override;

  // Decodes the primary image of the file that starts at the stream's position.
  void LoadFromStream(TStream& stream) override;

 protected:
  // The name the messages give the format.
  virtual const char* FormatName() const { return "HEIF"; }

 private:
  struct TSource;
  struct TContextDelete {
    void operator()(heif_context* c) const;
  };
  struct THandleDelete {
    void operator()(const heif_image_handle* h) const;
  };
  // Raises the message that fits a libheif error (code and sub-code).
  [[noreturn]] void RaiseLibraryError(int code, int subCode) const;
  void ReleaseFile();

  // What libheif holds of the file while a load runs.
  std::unique_ptr<TSource> FSource;
  std::unique_ptr<heif_context, TContextDelete> FContext;
  std::unique_ptr<const heif_image_handle, THandleDelete> FHandle;
};

// AVIF images: the same container with AV1 pictures, read by libheif as HEIF.
class TAVIFGraphic : public THEIFGraphic {
  VORLO_READER_CLASS()

 public:
  // True when the stream starts with an ftyp box whose brands name an AVIF
  // image (avif, avis). The position is restored.
  static bool ProbeStream(TStream& stream);

 protected:
  const char* FormatName() const override { return "AVIF"; }
};

}  // namespace vorlo
