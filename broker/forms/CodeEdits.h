// The edits that take codes (the sign-on window's access and verify code, the verify-code
// change's three): what they hold is read straight into a TSecret, and wiped from the edit, its
// text and its undo history, once the codes have been used.
#pragma once
#include "Secret.h"

class QLineEdit;
class QString;

namespace orvel {

// The edit's text as the broker sends text (Latin-1, "?" for what Latin-1 lacks), in upper case
// when upperCase is set, with no copy on the way.
TSecret ReadCodeEdit(const QLineEdit& edit, bool upperCase);
// Turns the letters of an edit's text to upper case. The text the edit hands its validator shares
// the edit's block; when nobody else holds it, the letters change there, so that no new block is
// made (and the old one freed with the code in it) at every letter typed.
void UpperCaseCode(QString& text);
// Overwrites the edit's text where it lies (unless a copy of it is held elsewhere), empties it
// and its undo history (whose entries are overwritten too), as an empty text set by the
// program: not marked as edited.
void WipeCodeEdit(QLineEdit& edit);

}  // namespace orvel
