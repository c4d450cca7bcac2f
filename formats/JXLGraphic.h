// JPEG XL images through libjxl: the first frame (of an animation, as it is
// shown), turned upright as the file's orientation says. Pixels come as
// libjxl gives them in 8-bit RGB (an embedded colour profile is not applied),
// decoded straight into the bitmap: depth24, or depth32 with straight alpha
// when the image has an alpha channel. libjxl reads the file a chunk at a
// time and decodes on threads of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "formats/VevororEzGraphic.h"

struct JxlDecoderStruct;

namespace vorlo {

class TJXLGraphic : public TVevororEzGraphic {
  VORLO_READER_CLASS()

 public:
  TJXLGraphic();
  ~TJXLGraphic() override;

  // True when the stream starts with the signature of a bare JPEG XL
  // codestream (FF 0A) or of the JPEG XL container. The position is restored.
  static bool ProbeStream(TStream& stream);

  // Lets libjxl read the file up to its basic information: the size (upright,
  // as the orientation turns it), alpha and bit depth. Answers false for data
  // libjxl does not take as JPEG XL.
  bool ReadImageInfo(TStream& stream, uint32_t imageIndex) override;

  // Decodes the first frame of the image that starts at the stream's
  // position. Data that ends inside the frame keeps what libjxl can show of
  // it (a coarser pass, or the groups decoded) and says so with a warning; a
  // frame of which nothing was decoded fails.
  void LoadFromStream(TStream& stream) override;

 private:
  struct TDecoderDelete {
    void operator()(JxlDecoderStruct* d) const;
  };
  struct TRunnerDelete {
    void operator()(void* r) const;
  };
  // Runs the decoder to its next event, handing it more of the stream while
  // it asks for more; answers its status (JXL_DEC_NEED_MORE_INPUT once the
  // stream has ended).
  int NextEvent();
  void ReleaseDecoder();

  std::unique_ptr<void, TRunnerDelete> FRunner;
  std::unique_ptr<JxlDecoderStruct, TDecoderDelete> FDecoder;
  // The stream being read (borrowed), the bytes the decoder has been handed
  // and has not consumed yet, and whether the stream has ended.
  TStream* FSource = nullptr;
  std::vector<uint8_t> FInput;
  size_t FInputSize = 0;
  bool FInputEnded = false;
};

}  // namespace vorlo
