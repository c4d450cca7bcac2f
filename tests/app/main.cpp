// The window tests run on Qt's offscreen platform (set by ctest's environment).
#include <gtest/gtest.h>

#include <QApplication>
#include <QSettings>
#include <cstring>
#include <memory>

#include "TestSupport.h"
#include "app/Application.h"
#include "formats/Registration.h"

int main(int argc, char** argv) {
  // Listing the tests (ctest's discovery) needs no window system.
  bool listing = false;
  for (int i = 1; i < argc; ++i) listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
  std::unique_ptr<QApplication> app;
  // The settings of the tests never reach the user's own: each window test
  // gives its window a folder of its own, and this one catches the rest.
  vorlo::test::TempDir settings;
  if (!listing) {
    app = std::make_unique<QApplication>(argc, argv);
    vorlo::SetUpApplication(*app);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(settings.Path().string()));
  }
  vorlo::TFormatsScope formats;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
