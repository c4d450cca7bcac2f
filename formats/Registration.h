// Start-up and shutdown of the format registrations: the GIF reader, then the
// JPEG image, then the format registry with its table of extensions.
#pragma once

#include "core/FileFormatList.h"

namespace vorlo {

// Runs each registration step once; later calls do nothing.
void InitializeFormats();
// Undoes the registrations in reverse order.
void FinalizeFormats();
// The registry while the formats are initialised, else nullptr.
TFileFormatList* FormatRegistry();

// Keeps the registrations for the lifetime of the object (for main()).
class TFormatsScope {
 public:
  TFormatsScope() { InitializeFormats(); }
  ~TFormatsScope() { FinalizeFormats(); }
  TFormatsScope(const TFormatsScope&) = delete;
  TFormatsScope& operator=(const TFormatsScope&) = delete;
};

}  // namespace vorlo
