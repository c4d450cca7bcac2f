// Vorlo Image Converter: the window.
#include <QApplication>

#include "app/Form1.h"
#include "formats/Registration.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Vorlo Image Converter v1.2.1");
  vorlo::TFormatsScope formats;
  vorlo::TForm1 window;
  window.show();
  return app.exec();
}
