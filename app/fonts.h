// The fonts the windows were designed for (Arial, Tahoma, MS Sans Serif) are Windows fonts:
// each name is mapped to the closest font we install (Liberation Sans has Arial's metrics).
#pragma once
#include <QFont>

namespace app {

// A font of the design: a family name of the forms and a height in pixels.
QFont DesignFont(const char* family, int pixels, bool bold = false, bool italic = false);

// Installs the mapping; called once at start-up, before any window is made.
void InstallFontSubstitutes();

}  // namespace app
