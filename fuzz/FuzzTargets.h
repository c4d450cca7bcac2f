// The code each fuzz target runs on one input, shared by the libFuzzer programs
// and by the test that replays the regression files. A target accepts any
// bytes: refusing bad data with an exception is the expected outcome and is
// swallowed here; anything else (a crash, a sanitizer report, a broken
// invariant, which aborts) is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vorlo::fuzz {

using TFuzzFunction = void (*)(const uint8_t* data, size_t size);

struct TFuzzTarget {
  const char* Name;  // the fuzzer program's name, also its regression folder's
  TFuzzFunction Run;
};

// Every target, by name.
std::span<const TFuzzTarget> FuzzTargets();
// The target of that name, or nullptr.
const TFuzzTarget* FindFuzzTarget(std::string_view name);

}  // namespace vorlo::fuzz
