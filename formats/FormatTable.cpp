/*
 * Ties file extensions to the classes that read them, through one constant table that every query
 * here scans from top to bottom. A row stores a function instead of a class object, so StaticClass
 * is called when a query asks a row for its class. Two queries build extension lists through a
 * shared filter, which lower-cases and removes duplicates; another goes from an extension to its
 * class. Row order matters: it sets the order of the lists and decides which row wins when an
 * extension occurs twice.
 */
#include "formats/FormatTable.h"

#include <algorithm>

#include "core/Bitmap.h"
#include "core/Metafile.h"
#include "core/Picture.h"
#include "formats/AutodeskGraphic.h"
#include "formats/CUTGraphic.h"
#include "formats/GIFImage.h"
#include "formats/HEIFGraphic.h"
#include "formats/Icon.h"
#include "formats/JPEGImage.h"
#include "formats/JXLGraphic.h"
#include "formats/PCDGraphic.h"
#include "formats/PCXGraphic.h"
#include "formats/PNGGraphic.h"
#include "formats/PPMGraphic.h"
#include "formats/PSDGraphic.h"
#include "formats/PSPGraphic.h"
#include "formats/RLAGraphic.h"
#include "formats/SGIGraphic.h"
#include "formats/TIFFGraphic.h"
#include "formats/TargaGraphic.h"
#include "formats/VevororEzGraphic.h"
#include "formats/WebPGraphic.h"

namespace vorlo {

// The reader classes by name, as the registration rows refer to them.
const TGraphicClass& TTargaGraphicClass() { return TTargaGraphic::StaticClass(); }

const TGraphicClass& TTIFFGraphicClass() { return TTIFFGraphic::StaticClass(); }

const TGraphicClass& TEPSGraphicClass() { return TEPSGraphic::StaticClass(); }

const TGraphicClass& TPCXGraphicClass() { return TPCXGraphic::StaticClass(); }

const TGraphicClass& TRLAGraphicClass() { return TRLAGraphic::StaticClass(); }

const TGraphicClass& TSGIGraphicClass() { return TSGIGraphic::StaticClass(); }

const TGraphicClass& TPSDGraphicClass() { return TPSDGraphic::StaticClass(); }

const TGraphicClass& TPPMGraphicClass() { return TPPMGraphic::StaticClass(); }

const TGraphicClass& TAutodeskGraphicClass() { return TAutodeskGraphic::StaticClass(); }

const TGraphicClass& TPCDGraphicClass() { return TPCDGraphic::StaticClass(); }

// This class's ProbeStream answers false for every stream, so a signature test cannot lead to it,
// while the lookup by the extension "cut" can.
const TGraphicClass& TCUTGraphicClass() { return TCUTGraphic::StaticClass(); }

const TGraphicClass& TPSPGraphicClass() { return TPSPGraphic::StaticClass(); }

const TGraphicClass& TWebPGraphicClass() { return TWebPGraphic::StaticClass(); }

const TGraphicClass& THEIFGraphicClass() { return THEIFGraphic::StaticClass(); }

const TGraphicClass& TAVIFGraphicClass() { return TAVIFGraphic::StaticClass(); }

const TGraphicClass& TJXLGraphicClass() { return TJXLGraphic::StaticClass(); }

namespace {

// From here on the functions are local to this file, unlike the ones above, which have external
// linkage and can be named by other sources.
const TGraphicClass& BitmapClass() { return TBitmap::StaticClass(); }
const TGraphicClass& IconClass() { return TIcon::StaticClass(); }
const TGraphicClass& MetafileClass() { return TMetafile::StaticClass(); }
const TGraphicClass& JPEGClass() { return TJPEGImage::StaticClass(); }
const TGraphicClass& GIFClass() { return TGIFImage::StaticClass(); }
const TGraphicClass& PNGClass() { return TPNGGraphic::StaticClass(); }

// Kind sets shared by the rows. The multi-image and layered sets contain the raster kind as well,
// so a test for raster accepts those rows too. The name vector means a kind set here, which is why
// the container is always written std::vector.
constexpr TFormatKinds raster{kindRaster}, vector{kindVector}, multi{kindRaster, kindMultiImage},
    layered{kindRaster, kindLayered}, rasterVector{kindRaster, kindVector};

// An extension may occur in rows of different origin: wmf, emf, ico, bmp, jpeg and jpg each have a
// registry row besides their loader row. Both rows name the same class, so the lookup gives one
// answer whichever row it takes. A new row that repeats an extension with another class would
// change that answer if placed later.
const TFormatRow kTable[] = {
    // The picture loader's own entries.
    {rowLoaderBuiltIn, "wmf", "Metafiles", "", vector, MetafileClass},
    {rowLoaderBuiltIn, "emf", "Enhanced Metafiles", "", vector, MetafileClass},
    {rowLoaderBuiltIn, "ico", "Icons", "", raster, IconClass},
    {rowLoaderBuiltIn, "bmp", "Bitmaps", "", raster, BitmapClass},
    // The GIF reader's and the JPEG image's registrations.
    {rowLoaderDirect, "GIF", "GIF Image", "", raster, GIFClass},
    {rowLoaderDirect, "jpeg", "JPEG Image File", "", raster, JPEGClass},
    {rowLoaderDirect, "jpg", "JPEG Image File", "", raster, JPEGClass},
    // The format registry's rows.
    {rowRegistry, "bmp", "Windows bitmaps", "", raster, BitmapClass},
    {rowRegistry, "ico", "Windows icons", "", raster, IconClass},
    {rowRegistry, "wmf", "Windows metafiles", "", vector, MetafileClass},
    {rowRegistry, "emf", "Windows metafiles", "Windows enhanced meta files", vector, MetafileClass},
    {rowRegistry, "jfif", "JPG images", "JFIF images", raster, JPEGClass},
    {rowRegistry, "jpg", "", "JPG images", raster, JPEGClass},
    {rowRegistry, "jpe", "", "JPE images", raster, JPEGClass},
    {rowRegistry, "jpeg", "", "JPEG images", raster, JPEGClass},
    {rowRegistry, "rle", "Windows bitmaps", "Run length encoded Windows bitmaps", raster, BitmapClass},
    {rowRegistry, "dib", "", "Device independant Windows bitmaps", raster, BitmapClass},
    {rowRegistry, "win", "Truevision images", "", raster, TTargaGraphicClass},
    {rowRegistry, "vst", "", "", raster, TTargaGraphicClass},
    {rowRegistry, "vda", "", "", raster, TTargaGraphicClass},
    {rowRegistry, "tga", "", "", raster, TTargaGraphicClass},
    {rowRegistry, "icb", "", "", raster, TTargaGraphicClass},
    {rowRegistry, "tiff", "Tagged image file format images", "Macintosh TIFF images", multi, TTIFFGraphicClass},
    {rowRegistry, "tif", "", "PC TIF images", multi, TTIFFGraphicClass},
    {rowRegistry, "fax", "", "GFI fax images", multi, TTIFFGraphicClass},
    {rowRegistry, "eps", "Encapsulated Postscript images", "", raster, TEPSGraphicClass},
    {rowRegistry, "pcx", "ZSoft Paintbrush images", "", raster, TPCXGraphicClass},
    {rowRegistry, "pcc", "", "", raster, TPCXGraphicClass},
    {rowRegistry, "scr", "", "Word 5.x screen capture images", raster, TPCXGraphicClass},
    {rowRegistry, "rpf", "Alias/Wavefront images", "", raster, TRLAGraphicClass},
    {rowRegistry, "rla", "", "", raster, TRLAGraphicClass},
    {rowRegistry, "sgi", "SGI images", "SGI true color images", raster, TSGIGraphicClass},
    {rowRegistry, "rgba", "", "SGI true color images with alpha", raster, TSGIGraphicClass},
    {rowRegistry, "rgb", "", "SGI true color images", raster, TSGIGraphicClass},
    {rowRegistry, "bw", "", "SGI black/white images", raster, TSGIGraphicClass},
    {rowRegistry, "psd", "Photoshop images", "", layered, TPSDGraphicClass},
    {rowRegistry, "pdd", "", "", layered, TPSDGraphicClass},
    {rowRegistry, "ppm", "Portable map images", "Portable pixel map images", raster, TPPMGraphicClass},
    {rowRegistry, "pgm", "", "Portable gray map images", raster, TPPMGraphicClass},
    {rowRegistry, "pbm", "", "Portable bitmap images", raster, TPPMGraphicClass},
    // netpbm's usual extension for any of the three.
    {rowRegistry, "pnm", "", "Portable any map images", raster, TPPMGraphicClass},
    {rowRegistry, "cel", "Autodesk images", "", raster, TAutodeskGraphicClass},
    {rowRegistry, "pic", "Autodesk images", "", raster, TAutodeskGraphicClass},
    {rowRegistry, "pcd", "Kodak Photo-CD images", "", raster, TPCDGraphicClass},
    {rowRegistry, "cut", "Dr. Halo images", "", raster, TCUTGraphicClass},
    {rowRegistry, "psp", "Paintshop Pro images", "", rasterVector, TPSPGraphicClass},
    {rowRegistry, "png", "Portable network graphic images", "", raster, PNGClass},
    // Beyond the original formats: today's photo and web formats.
    {rowRegistry, "webp", "WebP images", "", multi, TWebPGraphicClass},
    {rowRegistry, "heic", "HEIF images", "HEIC images", multi, THEIFGraphicClass},
    {rowRegistry, "heif", "", "HEIF images", multi, THEIFGraphicClass},
    {rowRegistry, "avif", "AVIF images", "", raster, TAVIFGraphicClass},
    {rowRegistry, "jxl", "JPEG XL images", "", raster, TJXLGraphicClass},
};

// The extensions of the rows that `keep` accepts, lower-cased, each once.
template <typename Keep>
std::vector<std::string> Extensions(Keep keep) {
  // Filled in table order; an extension keeps the place of its first accepted row.
  std::vector<std::string> out;
  for (const TFormatRow& row : kTable) {
    // The filter sees the whole row before duplicates are considered, so a rejected row does not
    // keep a later row with the same extension out.
    if (!keep(row)) continue;
    // Lower-casing has to come before the search, since the table mixes cases: "GIF" is listed as
    // "gif".
    std::string extension = LowerCase(row.Extension);
    // A linear search is enough for a table this small and, unlike a sorted set, preserves the
    // order.
    if (std::find(out.begin(), out.end(), extension) == out.end()) out.push_back(std::move(extension));
  }
  return out;
}

}  // namespace

// The span views the static table itself, so it stays valid while the program runs and callers
// must not expect a copy. Repeated extensions and their original case are still visible here.
std::span<const TFormatRow> FormatTable() { return kTable; }

std::vector<std::string> ReadableExtensions() {
  // A class without a Create function is left out of this list, yet its rows stay in the table and
  // ClassOfExtension still finds it.
  return Extensions([](const TFormatRow& row) { return row.Class().Create != nullptr; });
}

std::vector<std::string> ExtensionsOf(const TGraphicClass& graphicClass) {
  // Classes are compared by address, so only rows naming this very class match, not those of a
  // base or derived class. For the JPEG class the result is jpeg, jpg, jfif, jpe: the two loader
  // rows come first, and the later registry rows for jpg and jpeg add nothing.
  return Extensions([&](const TFormatRow& row) { return &row.Class() == &graphicClass; });
}

// The argument must already be in lower case and without a dot, because only the table's side is
// converted: "tif" finds the TIFF class, "TIF" and ".tif" give nullptr. The pointer refers to the
// class's own object, so the caller does not own it.
const TGraphicClass* ClassOfExtension(const std::string& extension) {
  const TGraphicClass* found = nullptr;
  // There is no early exit, so the last matching row wins and registry rows take precedence over
  // the loader rows above them.
  for (const TFormatRow& row : kTable)
    if (LowerCase(row.Extension) == extension) found = &row.Class();
  // Still null when no row matched, which callers have to check before using it.
  return found;
}

}  // namespace vorlo
