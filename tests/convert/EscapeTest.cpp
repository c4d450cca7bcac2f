// The escaping of paths printed for people, and of the report's JSON strings.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "TestSupport.h"
#include "convert/Escape.h"
#include "convert/Report.h"

namespace vorlo {
namespace {

// Pins down, byte for byte, how text that may hold control characters or broken UTF-8 is made
// printable, once for a terminal and once as a JSON string. The later tests fill a TReportEntry,
// turn it into one line with ReportLine and compare the whole line, so the order of the fields
// counts too. A path that is not UTF-8 cannot be told from its JSON text alone, so the line then
// carries a base64 field beside the readable one. The last test parses the line again and gets the
// exact source and output bytes back from whichever field holds them.
TEST(Escape, OneLineStaysOneLineAndNoControlReachesTheTerminal) {
  struct Case {
    // These are std::string and not char pointers because one text holds a zero byte, which would
    // end a C string. That case passes its length, 6: three letters, the zero, x and 0x7f.
    std::string Text, Terminal, Json;
  } cases[] = {
      {"plain/name.jpg", "plain/name.jpg", "\"plain/name.jpg\""},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd", "\"a\\nb\\tc\\rd\""},
      {"\x1b[2K", "\\x1b[2K", "\"\\u001b[2K\""},
      {"back\\slash \"q\"", "back\\\\slash \"q\"", "\"back\\\\slash \\\"q\\\"\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7\""},  // UTF-8 stays
      {"caf\xe9", "caf\\xe9", "\"caf\\u00e9\""},          // not UTF-8: the byte's Latin-1 reading
      {"\xc2\x9b"
       "1A",
       "\\xc2\\x9b1A", "\"\\u009b1A\""},  // a C1 control
      {"\xc2\x80\xc2\x9f\xc2\xa0", "\\xc2\\x80\\xc2\\x9f\xc2\xa0",
       "\"\\u0080\\u009f\xc2\xa0\""},  // first C1, last, a space
      {"\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80", "\\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80",
       "\"\\u00c0\\u00af \\u00ed\\u00a0\\u0080 \\u00f4\\u0090\\u0080\\u0080\""},  // overlong, surrogate, too high
      {"cut\xe2\x82", "cut\\xe2\\x82", "\"cut\\u00e2\\u0082\""},
      {std::string("nul\0x\x7f", 6), "nul\\x00x\\x7f", "\"nul\\u0000x\\u007f\""},
  };
  for (const Case& c : cases) {
    // The escaped form also names the case in a failure message, so a failing run does not send
    // the raw control bytes to the terminal.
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
  // Error has not been set, and an empty error is written as null, not as an empty string.
  // Warnings without entries still give a list.
  EXPECT_EQ(ReportLine(entry),
            "{\"source\":\"in/a.jpg\",\"outputs\":[\"out/a-small.bmp\",\"out/a-large.bmp\"],\"status\":\"converted\","
            "\"error\":null,\"warnings\":[],\"ms\":12}");
  // The entry is reused, so the source and the 12 milliseconds must show up unchanged in the
  // second line.
  entry.Outputs.clear();
  entry.Status = "failed";
  entry.Error = "Bitmap image is not valid";
  entry.Warnings = {"Premature end of JPEG file", "a \"quoted\"\ttext"};
  EXPECT_EQ(ReportLine(entry),
            "{\"source\":\"in/a.jpg\",\"outputs\":[],\"status\":\"failed\",\"error\":\"Bitmap image is not valid\","
            "\"warnings\":[\"Premature end of JPEG file\",\"a \\\"quoted\\\"\\ttext\"],\"ms\":12}");
}

TEST(Escape, ReportLinesAreJsonAndCarryTheExactBytesOfEveryPath) {
  struct Case {
    std::string Source;
    std::vector<std::string> Outputs;
    std::string Paths;  // the line's fields up to "status"
  } cases[] = {
      {"in/a.jpg", {"out/a-small.bmp"}, "\"source\":\"in/a.jpg\",\"outputs\":[\"out/a-small.bmp\"]"},
      {"in/caf\xc3\xa9 \xf0\x9f\x93\xb7.jpg",
       {},
       "\"source\":\"in/caf\xc3\xa9 \xf0\x9f\x93\xb7.jpg\",\"outputs\":[]"},  // UTF-8
      {"in/\xc2\x9b"
       "1A.jpg",
       {},
       "\"source\":\"in/\\u009b1A.jpg\",\"outputs\":[]"},  // a C1 control is UTF-8 too
      {"in/caf\xe9.jpg",
       {"out/caf\xe9-small.bmp", "out/caf\xe9-large.bmp"},
       "\"source\":\"in/caf\\u00e9.jpg\",\"source_bytes\":\"aW4vY2Fm6S5qcGc=\","
       "\"outputs\":[\"out/caf\\u00e9-small.bmp\",\"out/caf\\u00e9-large.bmp\"],"
       "\"outputs_bytes\":[\"b3V0L2NhZuktc21hbGwuYm1w\",\"b3V0L2NhZuktbGFyZ2UuYm1w\"]"},
      {"in/cut\xe2\x82", {}, "\"source\":\"in/cut\\u00e2\\u0082\",\"source_bytes\":\"aW4vY3V04oI=\",\"outputs\":[]"},
      // An overlong form.
      {"in/\xc0\xaf.jpg",
       {"out/x-small.bmp"},
       "\"source\":\"in/\\u00c0\\u00af.jpg\",\"source_bytes\":\"aW4vwK8uanBn\","
       "\"outputs\":[\"out/x-small.bmp\"]"},
      // A surrogate; then a UTF-8 source whose output folder is not UTF-8.
      {"in/\xed\xa0\x80.jpg",
       {},
       "\"source\":\"in/\\u00ed\\u00a0\\u0080.jpg\",\"source_bytes\":\"aW4v7aCALmpwZw==\",\"outputs\":[]"},
      {"in/a.jpg",
       {"out\xff/a-small.bmp", "out/a-large.bmp"},
       "\"source\":\"in/a.jpg\",\"outputs\":[\"out\\u00ff/a-small.bmp\",\"out/a-large.bmp\"],"
       "\"outputs_bytes\":[\"b3V0/y9hLXNtYWxsLmJtcA==\",\"b3V0L2EtbGFyZ2UuYm1w\"]"},
  };
  // One path that is not UTF-8 turns the whole output list into base64: in the last case
  // out/a-large.bmp is plain ASCII but is encoded too, so index i means the same file in both
  // lists.
  for (const Case& c : cases) {
    TReportEntry entry;
    entry.Source = c.Source;
    entry.Outputs = c.Outputs;
    entry.Status = "converted";
    const std::string line = ReportLine(entry);
    // Milliseconds was not set, so the 0 at the end comes from the entry's default.
    EXPECT_EQ(line, "{" + c.Paths + ",\"status\":\"converted\",\"error\":null,\"warnings\":[],\"ms\":0}");
    // A JSON parser takes the line, and the paths' bytes come back exactly.
    const nlohmann::json json = nlohmann::json::parse(line);
    const std::string source = json["source"];
    EXPECT_EQ(json.contains("source_bytes") ? test::DecodeBase64(json["source_bytes"]) : source, c.Source) << line;
    const bool outputsBytes = json.contains("outputs_bytes");
    const nlohmann::json& outputs = json[outputsBytes ? "outputs_bytes" : "outputs"];
    // Must stop here on a mismatch: the loop indexes the parsed list by the expected count, and a
    // const json array does not check its index.
    ASSERT_EQ(outputs.size(), c.Outputs.size()) << line;
    for (size_t i = 0; i < c.Outputs.size(); ++i) {
      const std::string output = outputs[i];
      EXPECT_EQ(outputsBytes ? test::DecodeBase64(output) : output, c.Outputs[i]) << line;
    }
  }
}

}  // namespace
}  // namespace vorlo
