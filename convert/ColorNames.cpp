/*
 * Holds the fixed table of named colours and turns user text into a colour. Text in the
 * seven-character "#" form is settled by its digits alone; anything else is compared with the
 * table, both sides reduced to the same bare spelling.
 */
#include "convert/ColorNames.h"

#include <cctype>

namespace vorlo {

const std::vector<TNamedColor>& NamedColors() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<TNamedColor> colors = {{"Black", clBlack},
                                                  {"Maroon", clMaroon},
                                                  {"Green", clGreen},
                                                  {"Olive", clOlive},
                                                  {"Navy", clNavy},
                                                  {"Purple", clPurple},
                                                  {"Teal", clTeal},
                                                  {"Gray", clGray},
                                                  {"Silver", clSilver},
                                                  {"Red", clRed},
                                                  {"Lime", clLime},
                                                  {"Yellow", clYellow},
                                                  {"Blue", clBlue},
                                                  {"Fuchsia", clFuchsia},
                                                  {"Aqua", clAqua},
                                                  {"White", clWhite},
                                                  {"Money Green", clMoneyGreen},
                                                  {"Sky Blue", clSkyBlue},
                                                  {"Cream", clCream},
                                                  {"Medium Gray", clMedGray}};
  return colors;
}

std::optional<TColor> ParseColorName(const std::string& text) {
  // "Sky Blue" and "sky_blue" both become "skyblue". The cast matters because std::tolower is
  // undefined for negative char values.
  auto squash = [](const std::string& s) {
    std::string out;
    for (char c : s)
      if (c != ' ' && c != '-' && c != '_') out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  // A wrong digit here ends the search without trying the names; "#FFF" is too short, goes on to
  // the names and matches none.
  if (text.size() == 7 && text[0] == '#') {
    unsigned v = 0;
    for (size_t i = 1; i < 7; ++i) {
      const char c = char(std::tolower(static_cast<unsigned char>(text[i])));
      if (c >= '0' && c <= '9')
        v = v * 16 + unsigned(c - '0');
      else if (c >= 'a' && c <= 'f')
        v = v * 16 + unsigned(c - 'a' + 10);
      else
        return std::nullopt;
    }
    // TColor keeps red in its lowest byte, so the outer bytes swap: "#FF8000" gives 0x0080FF.
    return TColor(((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16));
  }
  const std::string wanted = squash(text);
  for (const TNamedColor& c : NamedColors())
    if (squash(c.Name) == wanted) return c.Color;
  return std::nullopt;
}

}  // namespace vorlo
