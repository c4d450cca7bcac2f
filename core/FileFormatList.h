// The format registry: which extensions belong to which reader class, with
// their descriptions; every registration is handed on to the picture loader.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/Graphic.h"
#include "core/Picture.h"

namespace vorlo {

enum TFormatKind : uint8_t { kindLayered, kindMultiImage, kindRaster, kindVector };

// A small set of format kinds.
class TFormatKinds {
 public:
  constexpr TFormatKinds() = default;
  constexpr TFormatKinds(std::initializer_list<TFormatKind> kinds) {
    for (TFormatKind k : kinds) FBits = uint8_t(FBits | (1u << k));
  }
  constexpr bool Contains(TFormatKind k) const { return (FBits >> k) & 1; }
  friend constexpr bool operator==(TFormatKinds, TFormatKinds) = default;

 private:
  uint8_t FBits = 0;
};

struct TClassEntry {
  const TGraphicClass* GraphicClass = nullptr;
  std::string Description;
  int32_t Count = 0;
};

struct TExtensionEntry {
  std::string Extension;
  std::string Description;
  TFormatKinds Kinds;
  TClassEntry* ClassEntry = nullptr;
};

class TFileFormatList {
 public:
  explicit TFileFormatList(TPictureFormatList& picture = PictureFormats()) : FPicture(picture) {}
  ~TFileFormatList() { Clear(); }
  TFileFormatList(const TFileFormatList&) = delete;
  TFileFormatList& operator=(const TFileFormatList&) = delete;

  // Registers one extension (nothing when absent); raises "Attempt to register
  // %s twice." for an extension that is already registered.
  void RegisterFormat(std::optional<std::string_view> extension, std::string_view commonDescription,
                      std::string_view ownDescription, TFormatKinds kinds, const TGraphicClass& graphicClass);
  // With an extension: drops that extension. Without: drops the class and all
  // of its extensions.
  void UnregisterFormat(std::optional<std::string_view> extension, const TGraphicClass& graphicClass);
  // Index of the extension entry (case-insensitive), or -1.
  int FindExtension(std::optional<std::string_view> extension) const;
  // Index of the class entry, or -1.
  int FindClassEntry(const TGraphicClass& graphicClass) const;
  // Removes every class from the picture loader and frees every entry.
  void Clear();

  const std::vector<std::unique_ptr<TClassEntry>>& ClassEntries() const { return FClasses; }
  const std::vector<std::unique_ptr<TExtensionEntry>>& ExtensionEntries() const { return FExtensions; }

 private:
  void DropClassEntry(TClassEntry* entry);

  TPictureFormatList& FPicture;
  std::vector<std::unique_ptr<TClassEntry>> FClasses;
  std::vector<std::unique_ptr<TExtensionEntry>> FExtensions;
};

}  // namespace vorlo
