// The code each fuzz target runs on one input, shared by the libFuzzer programs
// and by the test that replays the regression files. A target accepts any
// bytes: refusing bad data with an exception is the expected outcome and is
// swallowed here; anything else (a crash, a sanitizer report, a broken
// invariant, which aborts) is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlo::fuzz {

using TFuzzFunction = void (*)(const uint8_t* data, size_t size);
using TExtensionsFunction = std::vector<std::string> (*)();

struct TFuzzTarget {
  const char* Name;  // the fuzzer program's name, also its regression and corpus folders'
  TFuzzFunction Run;
  // The extensions the input's first byte chooses among (byte % count), for
  // the targets that take one; nullptr or an empty list for the others.
  // fuzz/run.sh writes each seed behind the byte of its extension.
  TExtensionsFunction Selector = nullptr;
};

// Every target, by name.
std::span<const TFuzzTarget> FuzzTargets();
// The target of that name, or nullptr.
const TFuzzTarget* FindFuzzTarget(std::string_view name);

}  // namespace vorlo::fuzz
