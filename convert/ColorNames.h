// The background colours by their readable names, as the window's colour box
// lists them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/Types.h"

namespace vorlo {

struct TNamedColor {
  const char* Name;
  TColor Color;
};

// The sixteen standard colours, then the four extended ones, in list order.
const std::vector<TNamedColor>& NamedColors();
// The colour of a readable name ("White", "money green"; case, spaces, "-" and
// "_" ignored) or of "#RRGGBB"; nothing when unknown.
std::optional<TColor> ParseColorName(const std::string& text);

}  // namespace vorlo
