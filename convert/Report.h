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

// `text` as a JSON string, quotes included. Quotes, backslashes and control
// characters are escaped; every other byte is kept as it is, so that a file
// name's exact bytes come through even when they are not UTF-8.
std::string JsonString(std::string_view text);

// {"source":...,"outputs":[...],"status":...,"error":... or null,"warnings":[...],"ms":...}
std::string ReportLine(const TReportEntry& entry);
// Writes the line and its newline, and flushes the stream.
void WriteReportLine(FILE* report, const TReportEntry& entry);

}  // namespace vorlo
