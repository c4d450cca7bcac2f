// PNG files of a surface's pixels, written by libpng.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vorlo {

class TBitmap32;

// The surface as a PNG file: 8-bit RGB, or RGBA (straight alpha) with
// `alpha`, non-interlaced; each pair of `text` becomes a tEXt chunk (keyword,
// Latin-1 text). Raises std::runtime_error with libpng's message when it fails.
std::vector<uint8_t> EncodePng(const TBitmap32& surface, bool alpha,
                               const std::vector<std::pair<std::string, std::string>>& text = {});

}  // namespace vorlo
