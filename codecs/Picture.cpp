/*
 * Maps file name extensions to graphic classes and loads pictures through the class found. The
 * list starts with the built-in loader rows of the format table. New entries go to the end and
 * lookups run from the end, so a later entry wins over an earlier one with the same extension.
 * Both load calls build a fresh graphic and replace the held one only after it has read its data,
 * so an exception leaves the previous picture in place.
 */
#include "codecs/Picture.h"

#include "codecs/Bitmap.h"
#include "codecs/Exceptions.h"
#include "codecs/JPEGImage.h"
#include "formats/FormatTable.h"

namespace vorlo {

TPictureFormatList::TPictureFormatList() {
  for (const TFormatRow& row : FormatTable())
    if (row.Kind == rowLoaderBuiltIn) AddFileFormat(row.Extension, row.Common, row.Class());
}

void TPictureFormatList::AddFileFormat(std::string_view extension, std::string_view description,
                                       const TGraphicClass& graphicClass) {
  FEntries.push_back(TFileFormat{LowerCase(extension), std::string(description), &graphicClass});
}

void TPictureFormatList::RemoveGraphicClass(const TGraphicClass& graphicClass) {
  // Runs backwards so that an erase shifts only entries already examined.
  for (size_t i = FEntries.size(); i-- > 0;)
    if (FEntries[i].GraphicClass->InheritsFrom(graphicClass)) FEntries.erase(FEntries.begin() + ptrdiff_t(i));
}

const TFileFormat* TPictureFormatList::Find(std::string_view lowerExtension) const {
  for (size_t i = FEntries.size(); i-- > 0;)
    if (FEntries[i].Extension == lowerExtension) return &FEntries[i];
  return nullptr;
}

TPictureFormatList& PictureFormats() {
  static TPictureFormatList list;
  return list;
}

std::string LowerCase(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::string PictureExtension(std::string_view fileName) {
  // Scans from the end: "a.tar.GZ" gives "GZ" with its case kept, while "dir.x/file" meets the
  // slash first and gives an empty string.
  for (size_t i = fileName.size(); i-- > 0;) {
    const char c = fileName[i];
    if (c == '.') return std::string(fileName.substr(i + 1));
    if (c == '/' || c == '\\' || c == ':') break;
  }
  return std::string();
}

std::unique_ptr<TGraphic> TPicture::CreateGraphic(const std::string& extension) {
  const TFileFormat* format = FFormats.Find(LowerCase(extension));
  if (!format) throw EInvalidGraphic(FormatMessage(SUnknownExtension, {extension}));
  const TGraphicClass& graphicClass = *format->GraphicClass;
  // A format may be listed without a way to create its graphic, and then the message can name the
  // format.
  if (!graphicClass.Create)
    throw EInvalidGraphic(FormatMessage("Cannot load image. No reader for %s (.%s) exists yet.",
                                        {format->Description, extension}));
  std::unique_ptr<TGraphic> graphic = graphicClass.Create();
  // Handlers and orientation are set before the caller starts loading, so they apply while the
  // data are read.
  graphic->OnProgress = OnProgress;
  graphic->OnWarning = OnWarning;
  if (auto* jpeg = dynamic_cast<TJPEGImage*>(graphic.get())) jpeg->SetAutoOrient(AutoOrient);
  return graphic;
}

void TPicture::LoadFromFile(const std::string& fileName) {
  std::unique_ptr<TGraphic> graphic = CreateGraphic(PictureExtension(fileName));
  ReportAllocationFailure([&] { graphic->LoadFromFile(fileName); });
  FGraphic = std::move(graphic);
  if (OnChange) OnChange();
}

void TPicture::LoadFromStream(TStream& stream, std::string_view extension) {
  std::unique_ptr<TGraphic> graphic = CreateGraphic(std::string(extension));
  ReportAllocationFailure([&] { graphic->LoadFromStream(stream); });
  FGraphic = std::move(graphic);
  if (OnChange) OnChange();
}

}  // namespace vorlo
