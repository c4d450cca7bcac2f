/*
 * Raises decompression failures here, so Decoder.h needs no exception header.
 */
#include "codecs/Decoder.h"

#include "core/Exceptions.h"

namespace vorlo {

void RaiseCompressionError(const std::string& message) { throw EGraphicCompression(message); }

}  // namespace vorlo
