// Memory that cannot be had while a file is loaded or imported reaches the
// user as the product's message for that file, never as a library's.
#include <gtest/gtest.h>

#include <vector>

#include "TestSupport.h"
#include "core/Canvas.h"
#include "core/Exceptions.h"
#include "core/Picture.h"
#include "core/Stream.h"
#include "raster/Bitmap32.h"

namespace vorlo {
namespace {

// Fails to get its memory where it is told to: while loading or while drawing.
template <bool InLoad, typename Failure>
class TStarvedGraphic : public TGraphic {
 public:
  // Each instantiation has its own descriptor, built on the first call; its factory lets a picture
  // create the graphic from the registered class.
  static const TGraphicClass& StaticClass() {
    static const TGraphicClass info{"TStarvedGraphic", &TGraphic::StaticClass(),
                                    []() -> std::unique_ptr<TGraphic> { return std::make_unique<TStarvedGraphic>(); }};
    return info;
  }
  const TGraphicClass& ClassType() const override { return StaticClass(); }
  // The stream is never read, so the file's content is irrelevant. With InLoad false the load
  // succeeds and the failure waits for Draw.
  void LoadFromStream(TStream&) override {
    if (InLoad) Fail();
  }
  int32_t Width() const override { return 4; }
  int32_t Height() const override { return 3; }
  void Draw(TCanvas&, const TRect&) override { Fail(); }

 private:
  static void Fail() {
    // The length error is provoked through a real vector, while the other failure types are thrown
    // directly.
    if constexpr (std::is_same_v<Failure, std::length_error>) {
      std::vector<uint64_t> huge;
      huge.resize(huge.max_size() + 1);  // raises std::length_error
    } else {
      throw Failure();
    }
  }
};

// Returns the error text, so one comparison covers both type and message: an exception other than
// EOutOfResources gets the prefix "other: " and cannot equal the bare message.
template <typename Graphic>
std::string LoadAndImportError(const std::string& path) {
  // A private format list ties the extension "oom" to the graphic under test.
  TPictureFormatList formats;
  formats.AddFileFormat("oom", "", Graphic::StaticClass());
  TPicture picture(formats);
  TBitmap32 surface;
  try {
    picture.LoadFromFile(path);
    // Reached only when loading succeeded; this is where the graphics that fail in Draw raise
    // their error.
    surface.ImportPicture(picture);
  } catch (const EOutOfResources& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  }
  return "(loaded)";
}

TEST(AllocationFailure, LoadingOrDrawingReportsTheProductsMessage) {
  test::TempDir dir;
  const std::string path = dir.File("x.oom");
  // The file has to exist for the load to reach the graphic, but its bytes are arbitrary.
  test::WriteFile(path, {1, 2, 3});
  using LoadFails = TStarvedGraphic<true, std::bad_alloc>;
  using DrawFails = TStarvedGraphic<false, std::bad_alloc>;
  using ArrayFails = TStarvedGraphic<true, std::bad_array_new_length>;
  using VectorFails = TStarvedGraphic<false, std::length_error>;
  EXPECT_EQ(LoadAndImportError<LoadFails>(path), SOutOfResourcesDIB);
  EXPECT_EQ(LoadAndImportError<DrawFails>(path), SOutOfResourcesDIB);
  EXPECT_EQ(LoadAndImportError<ArrayFails>(path), SOutOfResourcesDIB);
  EXPECT_EQ(LoadAndImportError<VectorFails>(path), SOutOfResourcesDIB);

  // Importing a graphic directly reports the same.
  TStarvedGraphic<false, std::bad_alloc> graphic;
  TBitmap32 surface;
  try {
    // No picture or file is involved here, so the import itself must translate the failure.
    surface.ImportPicture(&graphic);
    FAIL() << "imported";
  } catch (const EOutOfResources& e) {
    EXPECT_STREQ(e.what(), SOutOfResourcesDIB);
  }
}

TEST(AllocationFailure, OtherErrorsPassUnchanged) {
  // Only allocation failures are translated: a read error keeps its type, and a successful call's
  // result, 7, is handed back.
  EXPECT_THROW(ReportAllocationFailure([] { throw EReadError(); }), EReadError);
  EXPECT_EQ(ReportAllocationFailure([] { return 7; }), 7);
}

}  // namespace
}  // namespace vorlo
