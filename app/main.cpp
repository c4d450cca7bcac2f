// The converter window.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include "formats/Registration.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Vorlo Image Converter v1.2.1");
  vorlo::TFormatsScope formats;
  QWidget window;
  window.setWindowTitle("Vorlo Image Converter v1.2.1");
  window.setFixedSize(393, 347);
  QLabel label("The converter window is being built.", &window);
  label.move(16, 16);
  window.show();
  return app.exec();
}
