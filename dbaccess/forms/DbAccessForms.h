// Registers the windows of the database-access components with the pure library: the error
// window (TFrmDisplayError) that TVQErrorObj.DisplayError shows and the help window
// (TFrmDisplayHelp) that TVQHelpObj.DisplayHelp shows. Programs and tests that show them call it
// once after the QApplication exists.
#pragma once

namespace orvel {

void RegisterDbAccessForms();

}  // namespace orvel
