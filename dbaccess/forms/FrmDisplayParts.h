// What the error and help windows share: their style (navy bold MS Sans Serif of height 13, a
// designed outer size and place), their navy text, the read-only memo in the button-face
// colour that shows a list of lines, and the "&OK" button that closes the window.
#pragma once
#include "StringList.h"

#include <QRect>

class QDialog;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace orvel {

// Names the window, gives it the shared font and navy text, its outer size and its place.
void SetUpDisplayWindow(QDialog* window, const char* name, const QRect& outerGeometry);
// Navy text for the widget and, through its palette, for its children.
void SetNavyText(QWidget* widget);
// A read-only memo named name at geometry, its background the button face, its text navy.
QPlainTextEdit* CreateLinesMemo(QWidget* parent, const char* name, const QRect& geometry);
// Replaces the memo's text by the lines, one a line.
void ShowLines(QPlainTextEdit* memo, const TStringList& lines);
// The default button "&OK" (btnOk) at geometry; it closes the window with OK.
QPushButton* CreateOkButton(QDialog* window, const QRect& geometry);

}  // namespace orvel
