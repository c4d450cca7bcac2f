// The picture loader: picks a graphic class by a file's extension (or, where
// that class does not recognise the data, by the data's signature), creates an
// object of it and lets it read the file.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/Graphic.h"

namespace vorlo {

struct TFileFormat {
  std::string Extension;  // lower case, without the dot
  std::string Description;
  const TGraphicClass* GraphicClass = nullptr;
};

// The loader's ordered list of formats. Entries are appended and never
// replaced, so the most recent registration of an extension wins. A new list
// is empty: the start-up registrations fill the process-wide one, its four
// built-in entries (wmf, emf, ico, bmp) first.
class TPictureFormatList {
 public:
  void AddFileFormat(std::string_view extension, std::string_view description, const TGraphicClass& graphicClass);
  // Removes every entry whose class is `graphicClass` or derives from it.
  void RemoveGraphicClass(const TGraphicClass& graphicClass);
  // The last entry with this (lower-case) extension, or nullptr.
  const TFileFormat* Find(std::string_view lowerExtension) const;
  const std::vector<TFileFormat>& Entries() const { return FEntries; }

 private:
  std::vector<TFileFormat> FEntries;
};

// The process-wide list, created empty on first use.
TPictureFormatList& PictureFormats();

// Lower-cases ASCII letters (the system's lower-casing of extensions).
std::string LowerCase(std::string_view text);

// The text after the last "." of a file name, the search from the end stopping
// at the first ".", "/", "\" or ":"; empty when that character is not a ".".
std::string PictureExtension(std::string_view fileName);

class TPicture {
 public:
  explicit TPicture(TPictureFormatList& formats = PictureFormats()) : FFormats(formats) {}

  // Loads the file with the class registered for its extension. When that
  // class can tell its files by their first bytes and this file is not one of
  // them (or when it cannot tell), the classes of the list that can, first to
  // last, are asked in turn, and the first that recognises the data reads it;
  // when none does, the extension's class reads it (and gives its own error).
  // On failure the picture keeps what it held and the error passes on.
  void LoadFromFile(const std::string& fileName);
  // The same dispatch for data already in a stream, by the given extension.
  void LoadFromStream(TStream& stream, std::string_view extension);
  // The class that reads the data at the stream's position (which stays), as
  // the loads above choose it from the class of the data's extension.
  const TGraphicClass& ReaderFor(TStream& stream, const TGraphicClass& byExtension) const;

  TGraphic* Graphic() const { return FGraphic.get(); }
  // Hands the graphic over to the caller; the picture is then empty.
  std::unique_ptr<TGraphic> ReleaseGraphic() { return std::move(FGraphic); }
  int32_t Width() const { return FGraphic ? FGraphic->Width() : 0; }
  int32_t Height() const { return FGraphic ? FGraphic->Height() : 0; }

  TProgressEvent OnProgress;
  TWarningHandler OnWarning;
  std::function<void()> OnChange;
  // Whether pictures whose file records how to turn them (a JPEG's EXIF
  // orientation) are loaded upright, or as stored.
  bool AutoOrient = true;

 private:
  // The class registered last for the extension; raises the unknown-extension
  // error, or the missing-reader one.
  const TGraphicClass& ExtensionClass(const std::string& extension) const;
  std::unique_ptr<TGraphic> CreateGraphic(const TGraphicClass& graphicClass);
  void Adopt(std::unique_ptr<TGraphic> graphic);

  TPictureFormatList& FFormats;
  std::unique_ptr<TGraphic> FGraphic;
};

}  // namespace vorlo
