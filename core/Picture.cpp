#include "core/Picture.h"

#include <algorithm>

#include "core/Bitmap.h"
#include "core/Exceptions.h"
#include "core/Stream.h"

namespace vorlo {

void TPictureFormatList::AddFileFormat(std::string_view extension, std::string_view description,
                                       const TGraphicClass& graphicClass) {
  FEntries.push_back(TFileFormat{LowerCase(extension), std::string(description), &graphicClass});
}

void TPictureFormatList::RemoveGraphicClass(const TGraphicClass& graphicClass) {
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
  for (size_t i = fileName.size(); i-- > 0;) {
    const char c = fileName[i];
    if (c == '.') return std::string(fileName.substr(i + 1));
    if (c == '/' || c == '\\' || c == ':') break;
  }
  return std::string();
}

const TGraphicClass& TPicture::ExtensionClass(const std::string& extension) const {
  const TFileFormat* format = FFormats.Find(LowerCase(extension));
  if (!format) throw EInvalidGraphic(FormatMessage(SUnknownExtension, {extension}));
  if (!format->GraphicClass->Create)
    throw EInvalidGraphic(
        FormatMessage("Cannot load image. No reader for %s (.%s) exists yet.", {format->Description, extension}));
  return *format->GraphicClass;
}

const TGraphicClass& TPicture::ReaderFor(TStream& stream, const TGraphicClass& byExtension) const {
  // A file stays with its extension's reader whenever that reader takes it:
  // by its signature, or else by its header check (formats without a
  // signature would otherwise lose their files to a reader whose signature
  // their first bytes happen to match).
  if (byExtension.Probe && byExtension.Probe(stream)) return byExtension;
  if (byExtension.Create && byExtension.Create()->ReadsHeaderOf(stream)) return byExtension;
  // Each class once, in the order of the list.
  std::vector<const TGraphicClass*> asked{&byExtension};
  for (const TFileFormat& format : FFormats.Entries()) {
    const TGraphicClass* c = format.GraphicClass;
    if (!c->Probe || !c->Create || std::find(asked.begin(), asked.end(), c) != asked.end()) continue;
    asked.push_back(c);
    if (c->Probe(stream)) return *c;
  }
  return byExtension;
}

std::unique_ptr<TGraphic> TPicture::CreateGraphic(const TGraphicClass& graphicClass) {
  std::unique_ptr<TGraphic> graphic = graphicClass.Create();
  graphic->OnProgress = OnProgress;
  graphic->OnWarning = OnWarning;
  graphic->SetAutoOrient(AutoOrient);
  return graphic;
}

void TPicture::Adopt(std::unique_ptr<TGraphic> graphic) {
  FGraphic = std::move(graphic);
  if (OnChange) OnChange();
}

void TPicture::LoadFromFile(const std::string& fileName) {
  const TGraphicClass& byExtension = ExtensionClass(PictureExtension(fileName));
  std::unique_ptr<TGraphic> graphic;
  ReportAllocationFailure([&] {
    TFileStream stream(fileName);
    const TGraphicClass& reader = ReaderFor(stream, byExtension);
    graphic = CreateGraphic(reader);
    // The extension's own class reads the file by its name (a reader may open
    // companion files beside it); another class reads the data it recognised.
    if (&reader == &byExtension)
      graphic->LoadFromFile(fileName);
    else
      graphic->LoadFromStream(stream);
  });
  Adopt(std::move(graphic));
}

void TPicture::LoadFromStream(TStream& stream, std::string_view extension) {
  const TGraphicClass& byExtension = ExtensionClass(std::string(extension));
  std::unique_ptr<TGraphic> graphic;
  ReportAllocationFailure([&] {
    graphic = CreateGraphic(ReaderFor(stream, byExtension));
    graphic->LoadFromStream(stream);
  });
  Adopt(std::move(graphic));
}

}  // namespace vorlo
