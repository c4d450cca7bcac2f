#include "convert/Report.h"

namespace vorlo {

std::string JsonString(std::string_view text) {
  static const char hex[] = "0123456789abcdef";
  std::string json = "\"";
  for (const char c : text) {
    const auto b = uint8_t(c);
    switch (c) {
      case '"':
        json += "\\\"";
        break;
      case '\\':
        json += "\\\\";
        break;
      case '\b':
        json += "\\b";
        break;
      case '\f':
        json += "\\f";
        break;
      case '\n':
        json += "\\n";
        break;
      case '\r':
        json += "\\r";
        break;
      case '\t':
        json += "\\t";
        break;
      default:
        if (b < 0x20 || b == 0x7f) {
          json += "\\u00";
          json += hex[b >> 4];
          json += hex[b & 15];
        } else {
          json += c;
        }
    }
  }
  return json + "\"";
}

std::string ReportLine(const TReportEntry& entry) {
  std::string line = "{\"source\":" + JsonString(entry.Source) + ",\"outputs\":[";
  for (size_t i = 0; i < entry.Outputs.size(); ++i) {
    if (i) line += ',';
    line += JsonString(entry.Outputs[i]);
  }
  line += "],\"status\":" + JsonString(entry.Status);
  line += ",\"error\":" + (entry.Error.empty() ? std::string("null") : JsonString(entry.Error));
  line += ",\"warnings\":[";
  for (size_t i = 0; i < entry.Warnings.size(); ++i) {
    if (i) line += ',';
    line += JsonString(entry.Warnings[i]);
  }
  line += ']';
  line += ",\"ms\":" + std::to_string(entry.Milliseconds) + "}";
  return line;
}

void WriteReportLine(FILE* report, const TReportEntry& entry) {
  const std::string line = ReportLine(entry) + "\n";
  std::fwrite(line.data(), 1, line.size(), report);
  std::fflush(report);
}

}  // namespace vorlo
