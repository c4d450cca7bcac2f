// Windows metafiles (wmf, emf). No metafile renderer exists on this system: the
// class keeps its registrations, and loading one fails with a clear message.
#pragma once

#include "core/Graphic.h"

namespace vorlo {

class TMetafile : public TGraphic {
  VORLO_GRAPHIC_CLASS()

 public:
  void LoadFromStream(TStream& stream) override;
  int32_t Width() const override { return 0; }
  int32_t Height() const override { return 0; }
  void Draw(TCanvas&, const TRect&) override {}
  bool MaskedDraw() const override { return true; }
};

}  // namespace vorlo
