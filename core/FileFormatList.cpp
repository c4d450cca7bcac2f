/*
 * Keeps two linked lists, extensions and graphic classes, and passes class additions and removals
 * on to the picture loader. Each extension entry points at its class entry, whose Count tells how
 * many extensions still use it. When that count reaches zero through unregistering, the class
 * leaves both this list and the loader.
 */
#include "core/FileFormatList.h"

#include <algorithm>

#include "core/Exceptions.h"

namespace vorlo {

void TFileFormatList::RegisterFormat(std::optional<std::string_view> extension, std::string_view commonDescription,
                                     std::string_view ownDescription, TFormatKinds kinds,
                                     const TGraphicClass& graphicClass) {
  if (!extension) return;
  // Checked before anything is changed, so a duplicate leaves both lists as they were.
  if (FindExtension(extension) >= 0) throw EInvalidGraphic(FormatMessage(SDuplicateExtension, {*extension}));
  const int classIndex = FindClassEntry(graphicClass);

  auto ext = std::make_unique<TExtensionEntry>();
  ext->Extension = std::string(*extension);
  ext->Description = std::string(ownDescription);
  ext->Kinds = kinds;
  TExtensionEntry* entry = ext.get();
  FExtensions.push_back(std::move(ext));

  // The entries are held by unique_ptr, so this raw pointer stays valid when FClasses grows or
  // other classes are erased.
  TClassEntry* classEntry;
  if (classIndex < 0) {
    auto created = std::make_unique<TClassEntry>();
    created->GraphicClass = &graphicClass;
    classEntry = created.get();
    FClasses.push_back(std::move(created));
  } else {
    classEntry = FClasses[size_t(classIndex)].get();
  }
  // An empty common description keeps the one an earlier registration gave the class.
  if (!commonDescription.empty()) classEntry->Description = std::string(commonDescription);
  ++classEntry->Count;
  entry->ClassEntry = classEntry;

  FPicture.AddFileFormat(*extension, ownDescription.empty() ? std::string_view(classEntry->Description) : ownDescription,
                         graphicClass);
}

void TFileFormatList::DropClassEntry(TClassEntry* entry) {
  FPicture.RemoveGraphicClass(*entry->GraphicClass);
  FClasses.erase(std::find_if(FClasses.begin(), FClasses.end(), [&](const auto& c) { return c.get() == entry; }));
}

// When an extension is given, the class to count down comes from its entry and graphicClass is not
// consulted.
void TFileFormatList::UnregisterFormat(std::optional<std::string_view> extension, const TGraphicClass& graphicClass) {
  if (extension) {
    const int index = FindExtension(extension);
    if (index < 0) return;
    TClassEntry* classEntry = FExtensions[size_t(index)]->ClassEntry;
    // Dropping the class touches only FClasses, so index still points at the right extension
    // afterwards.
    if (--classEntry->Count == 0) DropClassEntry(classEntry);
    FExtensions.erase(FExtensions.begin() + index);
    return;
  }
  const int classIndex = FindClassEntry(graphicClass);
  if (classIndex < 0) return;
  TClassEntry* classEntry = FClasses[size_t(classIndex)].get();
  // Runs backwards so that an erase moves only entries already visited, and stops early once Count
  // reaches zero.
  for (size_t i = FExtensions.size(); i-- > 0 && classEntry->Count > 0;) {
    if (FExtensions[i]->ClassEntry == classEntry) {
      FExtensions.erase(FExtensions.begin() + ptrdiff_t(i));
      --classEntry->Count;
    }
  }
  DropClassEntry(classEntry);
}

int TFileFormatList::FindExtension(std::optional<std::string_view> extension) const {
  if (!extension) return -1;
  const std::string wanted = LowerCase(*extension);
  for (size_t i = 0; i < FExtensions.size(); ++i)
    if (LowerCase(FExtensions[i]->Extension) == wanted) return int(i);
  return -1;
}

int TFileFormatList::FindClassEntry(const TGraphicClass& graphicClass) const {
  for (size_t i = 0; i < FClasses.size(); ++i)
    if (FClasses[i]->GraphicClass == &graphicClass) return int(i);
  return -1;
}

void TFileFormatList::Clear() {
  // The loader is told first, while the class entries that hold the descriptors still exist.
  for (const auto& c : FClasses) FPicture.RemoveGraphicClass(*c->GraphicClass);
  FClasses.clear();
  FExtensions.clear();
}

}  // namespace vorlo
