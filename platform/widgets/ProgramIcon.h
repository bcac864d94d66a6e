// The programs' identity on the desktop: the icon "orvel" built into the library (32 and 64
// pixels; the desktop entries take the one the package installs in the icon theme) for every
// window, and the desktop entry the windows belong to.
#pragma once

namespace orvel {

// desktopFileName: the desktop entry's name without ".desktop", e.g. "orvel-jovr3".
void SetProgramIdentity(const char* desktopFileName);

}  // namespace orvel
