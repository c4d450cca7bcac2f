// The window tests run on Qt's offscreen platform (set by ctest's environment).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstring>
#include <memory>

#include "formats/Registration.h"

int main(int argc, char** argv) {
  // Listing the tests (ctest's discovery) needs no window system.
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  std::unique_ptr<QApplication> app;
  if (!listing) app = std::make_unique<QApplication>(argc, argv);
  vorlo::TFormatsScope formats;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
