// The toolkit-free parts of the converter: base names and the naming rule.
#include <gtest/gtest.h>

#include "convert/Converter.h"

namespace vorlo {
namespace {

TEST(Converter, BaseNameCutsBeforeTheLastDotAndOnlySlashSeparates) {
  struct Case {
    const char* Path;
    const char* Base;
  } cases[] = {{"photo.large.jpg", "photo.large"}, {".jpg", ""},      {"dir/a.b/c", "c"}, {"x\\y.jpg", "x\\y"},
               {"/abs/x\\y.z.png", "x\\y.z"},      {"noext", "noext"}};
  for (const Case& c : cases) EXPECT_EQ(BaseNameOf(c.Path), c.Base) << c.Path;
}

TEST(Converter, NamerGivesEachNameOncePerFolder) {
  struct Step {
    const char* Folder;
    const char* Base;
    size_t Index;
    const char* Name;
  };
  const std::vector<std::vector<Step>> runs = {
      // Names the old one-back rule already kept apart stay as they were.
      {{"o", "a", 4, "a"}, {"o", "a", 5, "a-5"}, {"o", "a", 6, "a-6"}},
      // Two files apart, and in another folder.
      {{"o", "a", 0, "a"}, {"o", "b", 1, "b"}, {"o", "a", 2, "a-2"}, {"p", "a", 3, "a"}},
      // A name taken by a file's own base name is taken for the suffixed one too.
      {{"o", "a-2", 0, "a-2"}, {"o", "a", 1, "a"}, {"o", "a", 2, "a-2-2"}},
      {{"o", "", 0, ""}, {"o", "", 1, "-1"}},
  };
  for (const std::vector<Step>& run : runs) {
    TBaseNamer namer;  // one per run: nothing carries over
    for (const Step& s : run) EXPECT_EQ(namer.Next(s.Folder, s.Base, s.Index), s.Name) << s.Base << " " << s.Index;
  }
}

}  // namespace
}  // namespace vorlo
