#include "app/Application.h"

static void InitIconResources() { Q_INIT_RESOURCE(vorlo); }

namespace vorlo {

QIcon ApplicationIcon() {
  InitIconResources();
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256})
    icon.addFile(QString(":/icons/vorlo-%1.png").arg(size), QSize(size, size));
  return icon;
}

void SetUpApplication(QApplication& app) {
  // The application name is also the window class (WM_CLASS) on X11, and with
  // the desktop file name the application id on Wayland: both stay "vorlo"
  // whatever the version.
  QApplication::setApplicationName(kProgramName);
  QApplication::setOrganizationName(kProgramName);
  QApplication::setApplicationVersion("1.2.1");
  QGuiApplication::setDesktopFileName(kProgramName);
  app.setWindowIcon(ApplicationIcon());
}

}  // namespace vorlo
