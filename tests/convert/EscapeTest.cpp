// The escaping of paths printed for people, and of the report's JSON strings.
#include <gtest/gtest.h>

#include "convert/Escape.h"
#include "convert/Report.h"

namespace vorlo {
namespace {

TEST(Escape, OneLineStaysOneLineAndNoControlReachesTheTerminal) {
  struct Case {
    std::string Text, Terminal, Json;
  } cases[] = {
      {"plain/name.jpg", "plain/name.jpg", "\"plain/name.jpg\""},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd", "\"a\\nb\\tc\\rd\""},
      {"\x1b[2K", "\\x1b[2K", "\"\\u001b[2K\""},
      {"back\\slash \"q\"", "back\\\\slash \"q\"", "\"back\\\\slash \\\"q\\\"\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7\""},  // UTF-8 stays
      {"caf\xe9", "caf\\xe9", "\"caf\xe9\""},             // not UTF-8
      {"\xc2\x9b"
       "1A",
       "\\xc2\\x9b1A",
       "\"\xc2\x9b"
       "1A\""},  // a C1 control
      {"\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80", "\\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80",
       "\"\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80\""},  // overlong, surrogate, too high
      {"cut\xe2\x82", "cut\\xe2\\x82", "\"cut\xe2\x82\""},
      {std::string("nul\0x\x7f", 6), "nul\\x00x\\x7f", "\"nul\\u0000x\\u007f\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeForTerminal(c.Text), c.Terminal) << c.Terminal;
    EXPECT_EQ(JsonString(c.Text), c.Json) << c.Terminal;
  }
}

TEST(Escape, ReportLinesHoldTheirFields) {
  TReportEntry entry;
  entry.Source = "in/a.jpg";
  entry.Outputs = {"out/a-small.bmp", "out/a-large.bmp"};
  entry.Status = "converted";
  entry.Milliseconds = 12;
  EXPECT_EQ(ReportLine(entry),
            "{\"source\":\"in/a.jpg\",\"outputs\":[\"out/a-small.bmp\",\"out/a-large.bmp\"],\"status\":\"converted\","
            "\"error\":null,\"warnings\":[],\"ms\":12}");
  entry.Outputs.clear();
  entry.Status = "failed";
  entry.Error = "Bitmap image is not valid";
  entry.Warnings = {"Premature end of JPEG file", "a \"quoted\"\ttext"};
  EXPECT_EQ(ReportLine(entry),
            "{\"source\":\"in/a.jpg\",\"outputs\":[],\"status\":\"failed\",\"error\":\"Bitmap image is not valid\","
            "\"warnings\":[\"Premature end of JPEG file\",\"a \\\"quoted\\\"\\ttext\"],\"ms\":12}");
}

}  // namespace
}  // namespace vorlo
