// Runs fuzz inputs through their target outside the fuzzer and times each, to
// tell a real hang (more than 1 s in a release build) from sanitizer slowness.
// The processor time counts: on a busy machine the wall time says little.
//   vorlo-fuzz-replay TARGET-NAME FILE...
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <vector>

#include "core/Stream.h"
#include "fuzz/FuzzTargets.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: vorlo-fuzz-replay TARGET-NAME FILE...\n");
    return 2;
  }
  const vorlo::fuzz::TFuzzTarget* target = vorlo::fuzz::FindFuzzTarget(argv[1]);
  if (!target) {
    std::fprintf(stderr, "no fuzz target named %s\n", argv[1]);
    return 2;
  }
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    std::vector<uint8_t> bytes;
    try {
      vorlo::TFileStream file(argv[i]);
      bytes = file.ReadAll();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s\n", argv[i], e.what());
      status = 1;
      continue;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    target->Run(bytes.data(), bytes.size());
    const double cpu = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%8.3f s cpu %8.3f s wall  %s\n", cpu, took.count(), argv[i]);
  }
  return status;
}
