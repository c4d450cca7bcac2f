/*
 * Refuses every metafile: loading throws EInvalidGraphic before a byte of the stream is read.
 */
#include "core/Metafile.h"

#include "core/Exceptions.h"

namespace vorlo {

VORLO_DEFINE_GRAPHIC_CLASS(TMetafile, TGraphic)

void TMetafile::LoadFromStream(TStream&) {
  throw EInvalidGraphic("Cannot load image. Windows metafiles (wmf, emf) cannot be drawn on this system.");
}

}  // namespace vorlo
