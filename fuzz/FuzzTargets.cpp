/*
 * Joins the readers', decompressors' and conversions' targets into one table, which name lookups
 * then search from front to back.
 */
#include "fuzz/FuzzTargets.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/FuzzTargetParts.h"

namespace vorlo::fuzz {

void Fail(const char* what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
  std::abort();
}

std::span<const TFuzzTarget> FuzzTargets() {
  // Built on the first call and constant afterwards, so the pointers FindFuzzTarget returns into
  // it stay valid between calls.
  static const std::vector<TFuzzTarget> targets = [] {
    std::vector<TFuzzTarget> all;
    for (std::span<const TFuzzTarget> part : {ReaderTargets(), DecoderTargets(), ConvertTargets()})
      all.insert(all.end(), part.begin(), part.end());
    return all;
  }();
  return targets;
}

const TFuzzTarget* FindFuzzTarget(std::string_view name) {
  // Should two targets share a name, the earlier list's wins.
  for (const TFuzzTarget& t : FuzzTargets())
    if (name == t.Name) return &t;
  return nullptr;
}

}  // namespace vorlo::fuzz
