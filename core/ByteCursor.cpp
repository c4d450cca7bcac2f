/*
 * Turns a truncation record into its exception; a graphic error without a format becomes a plain
 * EReadError.
 */
#include "core/ByteCursor.h"

#include "core/Exceptions.h"

namespace vorlo {

void TTruncation::Raise() const {
  if (Kind == tkReadError || !Format) throw EReadError();
  if (Argument) throw EInvalidGraphic(FormatMessage(Format, {Argument}));
  throw EInvalidGraphic(Format);
}

}  // namespace vorlo
