// The fonts the windows were designed for (Arial, Tahoma, MS Sans Serif) are Windows fonts:
// each name is mapped to the closest font we install (Liberation Sans has Arial's metrics).
#pragma once

namespace app {

// Installs the mapping; called once at start-up, before any window is made.
void InstallFontSubstitutes();

}  // namespace app
