/*
 * Builds the JSON line of a report entry and writes it to a stream. WriteReportLine calls
 * ReportLine, which sends each text through JsonString for quoting and escaping. Paths are also
 * tested with HasNonUtf8Bytes, and those that fail go out a second time through Base64, so that a
 * reader of the report can recover the exact file name.
 */
#include "convert/Report.h"

#include <algorithm>

#include "convert/Escape.h"

namespace vorlo {

namespace {

void AppendUnicodeEscape(std::string& json, uint32_t code) {
  static const char hex[] = "0123456789abcdef";
  json += "\\u00";
  json += hex[code >> 4];
  json += hex[code & 15];
}

// Whether `text` has a byte that is not part of valid UTF-8.
bool HasNonUtf8Bytes(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    uint32_t code = 0;
    if (uint8_t(text[i]) < 0x80)
      ++i;
    else if (const size_t length = Utf8Length(text, i, code))
      i += length;
    else
      return true;
  }
  return false;
}

std::string Base64(std::string_view bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    // The cast to uint8_t comes first because a plain char of 0x80 or more may be negative, and
    // its sign bits would spill over the group.
    uint32_t group = uint32_t(uint8_t(bytes[i])) << 16;
    if (n > 1) group |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (n > 2) group |= uint8_t(bytes[i + 2]);
    // Each group of 24 bits gives four digits of 6 bits, with '=' for those without input. The
    // single byte "M" (0x4D) makes the group 0x4D0000, digits 19 and 16, so "TQ==".
    out += digits[group >> 18];
    out += digits[(group >> 12) & 63];
    out += n > 1 ? digits[(group >> 6) & 63] : '=';
    out += n > 2 ? digits[group & 63] : '=';
  }
  return out;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string json = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto b = uint8_t(text[i]);
    if (b >= 0x80) {
      uint32_t code = 0;
      const size_t length = Utf8Length(text, i, code);
      if (length == 0) {
        AppendUnicodeEscape(json, b);  // not UTF-8: the byte's Latin-1 reading
        // Steps over one byte only, so that a valid sequence starting right after a bad byte is
        // still recognised.
        ++i;
      } else {
        if (code < 0xA0)
          AppendUnicodeEscape(json, code);  // a C1 control
        else
          json.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (b) {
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
        if (b < 0x20 || b == 0x7f)
          AppendUnicodeEscape(json, b);
        else
          json += char(b);
    }
    ++i;
  }
  return json + "\"";
}

std::string ReportLine(const TReportEntry& entry) {
  std::string line = "{\"source\":" + JsonString(entry.Source);
  if (HasNonUtf8Bytes(entry.Source)) line.append(",\"source_bytes\":\"").append(Base64(entry.Source)).append("\"");
  line += ",\"outputs\":[";
  bool outputsUtf8 = true;
  for (size_t i = 0; i < entry.Outputs.size(); ++i) {
    if (i) line += ',';
    line += JsonString(entry.Outputs[i]);
    outputsUtf8 = outputsUtf8 && !HasNonUtf8Bytes(entry.Outputs[i]);
  }
  line += ']';
  if (!outputsUtf8) {
    line += ",\"outputs_bytes\":[";
    // Lists the valid paths too, so that index i means the same file in both arrays.
    for (size_t i = 0; i < entry.Outputs.size(); ++i) {
      if (i) line += ',';
      line.append("\"").append(Base64(entry.Outputs[i])).append("\"");
    }
    line += ']';
  }
  line += ",\"status\":" + JsonString(entry.Status);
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
  // The newline is joined on first, so that the whole line goes out in one fwrite; the flush then
  // keeps finished entries from waiting in the stream's buffer.
  const std::string line = ReportLine(entry) + "\n";
  std::fwrite(line.data(), 1, line.size(), report);
  std::fflush(report);
}

}  // namespace vorlo
