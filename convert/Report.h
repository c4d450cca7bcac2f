// The run report of vorlo-convert --report: one JSON object per line and per
// listed file, in list order.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vorlo {

struct TReportEntry {
  std::string Source;                 // the path as listed
  std::vector<std::string> Outputs;   // the thumbnails written
  std::string Status;                 // "converted", "failed" or "skipped"
  std::string Error;                  // the failure or warning; empty: none
  std::vector<std::string> Warnings;  // the reader's warnings, each text once
  int64_t Milliseconds = 0;
};

// `text` as a JSON string, quotes included, and always UTF-8 as JSON text
// must be. Valid UTF-8 passes as it is; quotes, backslashes, control
// characters and DEL are escaped (\n, \t, ..., \u001b), and so are the C1
// controls U+0080..U+009F (\u0080..\u009f), which some terminals obey. Each
// byte that is not part of valid UTF-8 (a stray byte, a cut sequence, an
// overlong form, an encoded surrogate) is written as \u00XX, XX the byte: its
// Latin-1 reading. That reading cannot be told from the same character really
// in the text, so a report line also carries such a path's exact bytes (see
// ReportLine).
std::string JsonString(std::string_view text);

// {"source":...,"outputs":[...],"status":...,"error":... or null,"warnings":[...],"ms":...}
// When the source path has bytes that are not UTF-8, "source_bytes" follows
// "source": the path's exact bytes in base64. When any output path has such
// bytes, "outputs_bytes" follows "outputs": every output path's bytes in
// base64 (RFC 4648, padded), in the order of "outputs". Lines of UTF-8
// paths have neither.
std::string ReportLine(const TReportEntry& entry);
// Writes the line and its newline, and flushes the stream.
void WriteReportLine(FILE* report, const TReportEntry& entry);

}  // namespace vorlo
