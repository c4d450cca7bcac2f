// What the targets' files share, and each file's list of targets:
// fuzz/formats (the readers, by file family), fuzz/codecs (the decompressors)
// and fuzz/convert (the conversion roads). fuzz/FuzzTargets.cpp joins the
// lists in that order.
#pragma once

#include <span>

#include "fuzz/FuzzTargets.h"

namespace vorlo::fuzz {

// Aborts with a message: a broken invariant is a finding like a crash.
[[noreturn]] void Fail(const char* what);

// Registers the formats once, and limits the pictures the readers accept to a
// size at which a fuzzer's run stays fast (fuzz/formats/ReaderTargets.cpp).
void EnsureFormats();

std::span<const TFuzzTarget> ReaderTargets();
std::span<const TFuzzTarget> DecoderTargets();
std::span<const TFuzzTarget> ConvertTargets();

}  // namespace vorlo::fuzz
