/*
 * Fills the picture loader and a separate format registry from the rows of one format table, and
 * takes the entries out again at shutdown. Three counters, one each for GIF, JPEG and the
 * registry, let nested start-ups share a single registration: work happens when a counter leaves 0
 * and when it returns to 0. One mutex covers both start-up and shutdown.
 */
#include "formats/Registration.h"

#include <memory>
#include <mutex>

#include "core/Bitmap.h"
#include "core/Picture.h"
#include "formats/FormatTable.h"
#include "formats/GIFImage.h"
#include "formats/Icon.h"
#include "formats/JPEGImage.h"
#include "formats/PNGGraphic.h"

namespace vorlo {

namespace {

std::mutex GMutex;
int GGifCount = 0, GJpegCount = 0, GRegistryCount = 0;
std::unique_ptr<TFileFormatList> GRegistry;

// Hands the table's rows of one kind (of one class, when given) to the
// picture loader.
void AddLoaderRows(TFormatRowKind kind, const TGraphicClass* graphicClass = nullptr) {
  // Classes are matched by address, so the argument must be the same class object the row yields;
  // null takes every row of the kind.
  for (const TFormatRow& row : FormatTable())
    if (row.Kind == kind && (!graphicClass || &row.Class() == graphicClass))
      PictureFormats().AddFileFormat(row.Extension, row.Common, row.Class());
}

void RegisterTable(TFileFormatList& registry) {
  for (const TFormatRow& row : FormatTable())
    if (row.Kind == rowRegistry) registry.RegisterFormat(row.Extension, row.Common, row.Own, row.Kinds, row.Class());
}

}  // namespace

void InitializeFormats() {
  std::lock_guard lock(GMutex);
  if (GGifCount++ == 0) {
    // The GIF reader's registration is the loader's first use: the list starts
    // with its built-in entries.
    AddLoaderRows(rowLoaderBuiltIn);
    AddLoaderRows(rowLoaderDirect, &TGIFImage::StaticClass());
  }
  if (GJpegCount++ == 0) AddLoaderRows(rowLoaderDirect, &TJPEGImage::StaticClass());
  if (GRegistryCount++ == 0) {
    // The registry is built on the loader's list, so the GIF and JPEG rows go in first.
    GRegistry = std::make_unique<TFileFormatList>(PictureFormats());
    RegisterTable(*GRegistry);
    // Icons hand their PNG-compressed entries to the PNG reader.
    TIcon::SetPngEntryDecoder(&DecodePngIconEntry);
  }
}

void FinalizeFormats() {
  std::lock_guard lock(GMutex);
  // After two start-ups the first shutdown only lowers the count from 2 to 1; the second reaches 0
  // and tears down. Testing for above 0 keeps an unmatched call from reaching -1, which would make
  // the next start-up skip its registration.
  if (GRegistryCount > 0 && --GRegistryCount == 0) {
    TFileFormatList& r = *GRegistry;
    for (const TGraphicClass* c :
         {&TPSPGraphicClass(), &TPSDGraphicClass(), &TTargaGraphicClass(), &TTIFFGraphicClass(), &TSGIGraphicClass(),
          &TPCXGraphicClass(), &TAutodeskGraphicClass(), &TPCDGraphicClass(), &TPPMGraphicClass(), &TCUTGraphicClass(),
          &TRLAGraphicClass(), &TWebPGraphicClass(), &TAVIFGraphicClass(), &THEIFGraphicClass(), &TJXLGraphicClass()})
      r.UnregisterFormat(std::nullopt, *c);
    r.UnregisterFormat("rle", TBitmap::StaticClass());
    r.UnregisterFormat("dib", TBitmap::StaticClass());
    r.UnregisterFormat(std::nullopt, TPNGGraphic::StaticClass());
    TIcon::SetPngEntryDecoder(nullptr);
    // Pointers obtained earlier from FormatRegistry dangle from here on.
    GRegistry.reset();
  }
  if (GJpegCount > 0 && --GJpegCount == 0) PictureFormats().RemoveGraphicClass(TJPEGImage::StaticClass());
  if (GGifCount > 0 && --GGifCount == 0) PictureFormats().RemoveGraphicClass(TGIFImage::StaticClass());
}

TFileFormatList* FormatRegistry() { return GRegistry.get(); }

}  // namespace vorlo
