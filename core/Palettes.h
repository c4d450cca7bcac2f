// Fixed palettes of this system: the standard 16 colours of a new 4-bit image,
// the 20 reserved system colours, and the 256-entry halftone palette of a new
// 8-bit image.
#pragma once

#include "core/Types.h"

namespace vorlo {

const TPalette& StandardPalette16();
// 20 entries: the first ten then the last ten reserved system colours.
const TPalette& SystemPalette20();
const TPalette& HalftonePalette();
// Black and white.
const TPalette& MonochromePalette();

}  // namespace vorlo
