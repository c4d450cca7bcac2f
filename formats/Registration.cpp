#include "formats/Registration.h"

#include <memory>
#include <mutex>

#include "codecs/Bitmap.h"
#include "codecs/Icon.h"
#include "codecs/JPEGImage.h"
#include "codecs/Metafile.h"
#include "codecs/Picture.h"
#include "formats/PNGGraphic.h"
#include "gif/GIFImage.h"

namespace vorlo {

namespace {

// Reader classes that this system knows by name but cannot read yet: loading
// one of their extensions fails with a clear message.
#define VORLO_PENDING_READER(Name)                                    \
  const TGraphicClass& Name##Class() {                                \
    static const TGraphicClass info{#Name, &TBitmap::StaticClass(), nullptr}; \
    return info;                                                      \
  }

VORLO_PENDING_READER(TTargaGraphic)
VORLO_PENDING_READER(TTIFFGraphic)
VORLO_PENDING_READER(TEPSGraphic)
VORLO_PENDING_READER(TPCXGraphic)
VORLO_PENDING_READER(TRLAGraphic)
VORLO_PENDING_READER(TSGIGraphic)
VORLO_PENDING_READER(TPSDGraphic)
VORLO_PENDING_READER(TPPMGraphic)
VORLO_PENDING_READER(TAutodeskGraphic)
VORLO_PENDING_READER(TPCDGraphic)
VORLO_PENDING_READER(TCUTGraphic)
VORLO_PENDING_READER(TPSPGraphic)

const TGraphicClass& GifClass() { return TGIFImage::StaticClass(); }

std::mutex GMutex;
int GGifCount = 0, GJpegCount = 0, GRegistryCount = 0;
std::unique_ptr<TFileFormatList> GRegistry;

void RegisterTable(TFileFormatList& r) {
  const TFormatKinds raster{kindRaster}, vector{kindVector}, multi{kindRaster, kindMultiImage},
      layered{kindRaster, kindLayered}, rasterVector{kindRaster, kindVector};
  const TGraphicClass& bitmap = TBitmap::StaticClass();
  const TGraphicClass& jpeg = TJPEGImage::StaticClass();
  r.RegisterFormat("bmp", "Windows bitmaps", "", raster, bitmap);
  r.RegisterFormat("ico", "Windows icons", "", raster, TIcon::StaticClass());
  r.RegisterFormat("wmf", "Windows metafiles", "", vector, TMetafile::StaticClass());
  r.RegisterFormat("emf", "Windows metafiles", "Windows enhanced meta files", vector, TMetafile::StaticClass());
  r.RegisterFormat("jfif", "JPG images", "JFIF images", raster, jpeg);
  r.RegisterFormat("jpg", "", "JPG images", raster, jpeg);
  r.RegisterFormat("jpe", "", "JPE images", raster, jpeg);
  r.RegisterFormat("jpeg", "", "JPEG images", raster, jpeg);
  r.RegisterFormat("rle", "Windows bitmaps", "Run length encoded Windows bitmaps", raster, bitmap);
  r.RegisterFormat("dib", "", "Device independant Windows bitmaps", raster, bitmap);
  r.RegisterFormat("win", "Truevision images", "", raster, TTargaGraphicClass());
  r.RegisterFormat("vst", "", "", raster, TTargaGraphicClass());
  r.RegisterFormat("vda", "", "", raster, TTargaGraphicClass());
  r.RegisterFormat("tga", "", "", raster, TTargaGraphicClass());
  r.RegisterFormat("icb", "", "", raster, TTargaGraphicClass());
  r.RegisterFormat("tiff", "Tagged image file format images", "Macintosh TIFF images", multi, TTIFFGraphicClass());
  r.RegisterFormat("tif", "", "PC TIF images", multi, TTIFFGraphicClass());
  r.RegisterFormat("fax", "", "GFI fax images", multi, TTIFFGraphicClass());
  r.RegisterFormat("eps", "Encapsulated Postscript images", "", raster, TEPSGraphicClass());
  r.RegisterFormat("pcx", "ZSoft Paintbrush images", "", raster, TPCXGraphicClass());
  r.RegisterFormat("pcc", "", "", raster, TPCXGraphicClass());
  r.RegisterFormat("scr", "", "Word 5.x screen capture images", raster, TPCXGraphicClass());
  r.RegisterFormat("rpf", "Alias/Wavefront images", "", raster, TRLAGraphicClass());
  r.RegisterFormat("rla", "", "", raster, TRLAGraphicClass());
  r.RegisterFormat("sgi", "SGI images", "SGI true color images", raster, TSGIGraphicClass());
  r.RegisterFormat("rgba", "", "SGI true color images with alpha", raster, TSGIGraphicClass());
  r.RegisterFormat("rgb", "", "SGI true color images", raster, TSGIGraphicClass());
  r.RegisterFormat("bw", "", "SGI black/white images", raster, TSGIGraphicClass());
  r.RegisterFormat("psd", "Photoshop images", "", layered, TPSDGraphicClass());
  r.RegisterFormat("pdd", "", "", layered, TPSDGraphicClass());
  r.RegisterFormat("ppm", "Portable map images", "Portable pixel map images", raster, TPPMGraphicClass());
  r.RegisterFormat("pgm", "", "Portable gray map images", raster, TPPMGraphicClass());
  r.RegisterFormat("pbm", "", "Portable bitmap images", raster, TPPMGraphicClass());
  r.RegisterFormat("cel", "Autodesk images", "", raster, TAutodeskGraphicClass());
  r.RegisterFormat("pic", "Autodesk images", "", raster, TAutodeskGraphicClass());
  r.RegisterFormat("pcd", "Kodak Photo-CD images", "", raster, TPCDGraphicClass());
  r.RegisterFormat("cut", "Dr. Halo images", "", raster, TCUTGraphicClass());
  r.RegisterFormat("psp", "Paintshop Pro images", "", rasterVector, TPSPGraphicClass());
  r.RegisterFormat("png", "Portable network graphic images", "", raster, TPNGGraphic::StaticClass());
}

}  // namespace

void InitializeFormats() {
  std::lock_guard lock(GMutex);
  if (GGifCount++ == 0) PictureFormats().AddFileFormat("GIF", "GIF Image", GifClass());
  if (GJpegCount++ == 0) {
    PictureFormats().AddFileFormat("jpeg", "JPEG Image File", TJPEGImage::StaticClass());
    PictureFormats().AddFileFormat("jpg", "JPEG Image File", TJPEGImage::StaticClass());
  }
  if (GRegistryCount++ == 0) {
    GRegistry = std::make_unique<TFileFormatList>(PictureFormats());
    RegisterTable(*GRegistry);
    // Icons hand their PNG-compressed entries to the PNG reader.
    TIcon::SetPngEntryDecoder(&DecodePngIconEntry);
  }
}

void FinalizeFormats() {
  std::lock_guard lock(GMutex);
  if (GRegistryCount > 0 && --GRegistryCount == 0) {
    TFileFormatList& r = *GRegistry;
    for (const TGraphicClass* c :
         {&TPSPGraphicClass(), &TPSDGraphicClass(), &TTargaGraphicClass(), &TTIFFGraphicClass(), &TSGIGraphicClass(),
          &TPCXGraphicClass(), &TAutodeskGraphicClass(), &TPCDGraphicClass(), &TPPMGraphicClass(),
          &TCUTGraphicClass(), &TRLAGraphicClass()})
      r.UnregisterFormat(std::nullopt, *c);
    r.UnregisterFormat("rle", TBitmap::StaticClass());
    r.UnregisterFormat("dib", TBitmap::StaticClass());
    r.UnregisterFormat(std::nullopt, TPNGGraphic::StaticClass());
    TIcon::SetPngEntryDecoder(nullptr);
    GRegistry.reset();
  }
  if (GJpegCount > 0 && --GJpegCount == 0) PictureFormats().RemoveGraphicClass(TJPEGImage::StaticClass());
  if (GGifCount > 0 && --GGifCount == 0) PictureFormats().RemoveGraphicClass(GifClass());
}

TFileFormatList* FormatRegistry() { return GRegistry.get(); }

}  // namespace vorlo
