// Settings files as a person writes them with an editor, for the tests of the settings.
#pragma once
#include "Pzkut1.h"

#include <string>

// Puts text in place of the root's settings file, as an editor that saves to a new file and
// renames it does (so the change is seen however soon it follows the last one).
void WriteSettingsText(orvel::TRegRoot root, const std::string& text);
// The root's settings file as it is now (empty when there is none).
std::string ReadSettingsText(orvel::TRegRoot root);
