// The libFuzzer entry of one target, chosen at build time by VORLO_FUZZ_TARGET.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzTargets.h"

#ifdef VORLO_FUZZ_REPAIR_PNG_CRCS
#include <zlib.h>
#endif

namespace {

const vorlo::fuzz::TFuzzTarget& Target() {
  static const vorlo::fuzz::TFuzzTarget* target = [] {
    const vorlo::fuzz::TFuzzTarget* t = vorlo::fuzz::FindFuzzTarget(VORLO_FUZZ_TARGET);
    if (!t) {
      std::fprintf(stderr, "no fuzz target named %s\n", VORLO_FUZZ_TARGET);
      std::abort();
    }
    return t;
  }();
  return *target;
}

}  // namespace

// With VORLO_FUZZ_SELECTOR set in the environment, the program prints the
// extensions its input's first byte chooses among, one a line in the byte's
// order (nothing when it takes no such byte), and exits: fuzz/run.sh writes
// its seeds with it.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::getenv("VORLO_FUZZ_SELECTOR")) {
    if (Target().Selector)
      for (const std::string& extension : Target().Selector()) std::printf("%s\n", extension.c_str());
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Target().Run(data, size);
  return 0;
}

#ifdef VORLO_FUZZ_REPAIR_PNG_CRCS
// PNG: most mutants get the CRC of every whole chunk rewritten, so that the
// fuzzer reaches the colour setups, the zlib loop, the filters and Adam7.
namespace {

uint32_t Be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void RepairCrcs(uint8_t* data, size_t size) {
  size_t pos = 8;
  while (pos + 12 <= size) {
    const uint64_t length = Be32(data + pos);
    if (pos + 12 + length > size) break;
    const uint32_t crc = uint32_t(crc32(0, data + pos + 4, uInt(length + 4)));
    uint8_t* stored = data + pos + 8 + length;
    stored[0] = uint8_t(crc >> 24), stored[1] = uint8_t(crc >> 16), stored[2] = uint8_t(crc >> 8);
    stored[3] = uint8_t(crc);
    pos += 12 + length;
  }
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
  size = LLVMFuzzerMutate(data, size, maxSize);
  // One mutant in eight keeps its damaged CRCs.
  if (seed % 8 != 0) RepairCrcs(data, size);
  return size;
}
#endif
