// The libFuzzer entry of one target, chosen at build time by VORLO_FUZZ_TARGET.
#include <cstdio>
#include <cstdlib>

#include "fuzz/FuzzTargets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const vorlo::fuzz::TFuzzTarget* target = [] {
    const vorlo::fuzz::TFuzzTarget* t = vorlo::fuzz::FindFuzzTarget(VORLO_FUZZ_TARGET);
    if (!t) {
      std::fprintf(stderr, "no fuzz target named %s\n", VORLO_FUZZ_TARGET);
      std::abort();
    }
    return t;
  }();
  target->Run(data, size);
  return 0;
}
