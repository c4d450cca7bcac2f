// What the program sets on its application object before the window opens:
// the names that the desktop knows it by and its icon.
#pragma once

#include <QApplication>
#include <QIcon>

namespace vorlo {

// The name of the program, of its desktop entry (vorlo.desktop) and of its
// window class, so that the desktop ties the window to the entry.
inline constexpr const char* kProgramName = "vorlo";

// The application icon in all its sizes.
QIcon ApplicationIcon();

// Sets the application's and organisation's name (which also place the
// settings file: ~/.config/vorlo/vorlo.conf), the desktop file name and the
// window icon.
void SetUpApplication(QApplication& app);

}  // namespace vorlo
