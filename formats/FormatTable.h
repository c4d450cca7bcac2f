// The one table of the file formats this system reads: every extension with
// its descriptions, kinds and class, in the order the start-up registers them.
// The picture loader's built-in entries, the start-up registrations, the
// fuzzers' extension lists and the tests all read it from here.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/FileFormatList.h"
#include "core/Graphic.h"

namespace vorlo {

enum TFormatRowKind : uint8_t {
  // An entry the picture loader's list holds from its creation.
  rowLoaderBuiltIn,
  // Registered with the picture loader directly, by the GIF reader and the
  // JPEG image at start-up.
  rowLoaderDirect,
  // Registered through the format registry.
  rowRegistry,
};

struct TFormatRow {
  TFormatRowKind Kind;
  const char* Extension;
  // A registry row's common description; a loader row's description.
  const char* Common;
  // A registry row's own description ("" when none).
  const char* Own;
  TFormatKinds Kinds;
  const TGraphicClass& (*Class)();
};

// Every row, loader built-ins first, then the direct registrations, then the
// registry's rows in registration order.
std::span<const TFormatRow> FormatTable();

// The lower-case extensions of the rows whose class has a reader on this
// system, in table order, each once.
std::vector<std::string> ReadableExtensions();
// The lower-case extensions of the rows of `graphicClass`, in table order,
// each once.
std::vector<std::string> ExtensionsOf(const TGraphicClass& graphicClass);
// The class a lower-case extension is registered for last, or nullptr.
const TGraphicClass* ClassOfExtension(const std::string& extension);

// The reader classes the registry knows.
const TGraphicClass& TTargaGraphicClass();
const TGraphicClass& TTIFFGraphicClass();
const TGraphicClass& TEPSGraphicClass();
const TGraphicClass& TPCXGraphicClass();
const TGraphicClass& TRLAGraphicClass();
const TGraphicClass& TSGIGraphicClass();
const TGraphicClass& TPSDGraphicClass();
const TGraphicClass& TPPMGraphicClass();
const TGraphicClass& TAutodeskGraphicClass();
const TGraphicClass& TPCDGraphicClass();
const TGraphicClass& TCUTGraphicClass();
const TGraphicClass& TPSPGraphicClass();
// Readers beyond the original formats, each through its format's own library.
const TGraphicClass& TWebPGraphicClass();
const TGraphicClass& THEIFGraphicClass();
const TGraphicClass& TAVIFGraphicClass();
const TGraphicClass& TJXLGraphicClass();

}  // namespace vorlo
