// The programs' identity on the desktop: the icon "orvel" (from the icon theme, where the
// package installs it, else the copy built into the library) for every window, and the desktop
// entry the windows belong to.
#pragma once

namespace orvel {

// desktopFileName: the desktop entry's name without ".desktop", e.g. "orvel-jovr3".
void SetProgramIdentity(const char* desktopFileName);

}  // namespace orvel
