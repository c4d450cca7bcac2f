// Vorlo Image Converter: the window. `vorlo PATH` opens a file or a folder, as
// the desktop's "Open with" does.
#include <QApplication>
#include <cstdio>
#include <cstring>

#include "app/Application.h"
#include "app/Form1.h"
#include "formats/Registration.h"

namespace {

const char* kUsage =
    "Usage: vorlo [FILE|FOLDER]\n"
    "Open the Vorlo Image Converter window, showing FILE in the previews or\n"
    "listing the convertible files of FOLDER.\n"
    "  -h, --help      show this text\n"
    "  -v, --version   show the version\n";

}  // namespace

int main(int argc, char** argv) {
  // Help and version need no display.
  for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "-v") == 0 || std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", vorlo::kApplicationTitle);
      return 0;
    }
  }
  QApplication app(argc, argv);  // takes out the toolkit's own options
  vorlo::SetUpApplication(app);
  // The path is taken as the bytes given, so that any file name opens.
  const char* path = nullptr;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (options && std::strcmp(a, "--") == 0) {
      options = false;
    } else if (options && a[0] == '-' && a[1] != '\0') {
      std::fprintf(stderr, "vorlo: unknown option %s\n%s", a, kUsage);
      return 2;
    } else if (path) {
      std::fprintf(stderr, "vorlo: one file or folder at most\n%s", kUsage);
      return 2;
    } else {
      path = a;
    }
  }
  vorlo::TFormatsScope formats;
  vorlo::TForm1 window;
  window.show();
  if (path) window.OpenPath(path);
  return app.exec();
}
