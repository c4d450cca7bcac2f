// Dr. Halo CUT images: run-length encoded 8-bit rows whose palette lives in a
// separate palette file next to the image (the same name with the extension
// ".pal"). Without that file the image shows as greys.
#pragma once

#include <cstdint>
#include <string>

#include "formats/VevororEzGraphic.h"

namespace vorlo {

class TCUTGraphic : public TVevororEzGraphic {
  VORLO_READER_CLASS()

 public:
  // The format has no signature: always false.
  static bool ProbeStream(TStream& stream);

  // Gives the bitmap depth8, reads width and height (exact reads) and answers
  // true.
  bool ReadImageInfo(TStream& stream, uint32_t imageIndex) override;

  // The header check without a signature: a width and a height, the reserved
  // word 0, and a first row that ends with its end-of-row byte.
  bool ReadsHeaderOf(TStream& stream) override;

  // Remembers the palette file of `path` (its name with the extension ".pal")
  // and loads the file.
  void LoadFromFile(const std::string& path) override;

  // Decodes the image that starts at the stream's position, with the palette
  // file remembered by the last LoadFromFile (none before the first).
  void LoadFromStream(TStream& stream) override;

  // The palette file name the next LoadFromStream looks for.
  const std::string& PaletteFileName() const { return FPaletteFileName; }

 private:
  std::string FPaletteFileName;
};

// The file name with its extension (the text from the last "." of the name,
// if any) replaced by ".pal".
std::string CUTPaletteFileName(const std::string& fileName);

// The palette file that `paletteFileName` names: the name itself when such a
// file exists, else a file in the same folder whose name differs only in the
// case of its extension (".PAL", ".Pal": file systems that tell case apart
// hold what others saw as one name). Empty when there is none.
std::string FindCUTPaletteFile(const std::string& paletteFileName);

}  // namespace vorlo
