/*
 * Builds message texts in one pass over the format, so a % inside an inserted argument is not
 * expanded again.
 */
#include "core/Exceptions.h"

namespace vorlo {

std::string FormatMessage(std::string_view format, std::initializer_list<std::string_view> args) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      const char k = format[i + 1];
      if (k == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (k == 's' || k == 'd') {
        if (next != args.end()) out += *next++;
        ++i;
        continue;
      }
    }
    // A % at the very end or before another character is kept: "5%x" stays "5%x".
    out += c;
  }
  return out;
}

}  // namespace vorlo
