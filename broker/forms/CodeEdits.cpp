#include "CodeEdits.h"

#include <QLineEdit>

namespace orvel {

TSecret ReadCodeEdit(const QLineEdit& edit, bool upperCase) {
    const QString text = edit.text();  // shares the edit's own block: no copy
    TSecret out;
    out.Reserve(static_cast<size_t>(text.size()) + 2);
    for (const QChar c : text) {
        if (upperCase && c.unicode() == 0xDF) {  // "ß" in upper case is "SS", as QString::toUpper has it
            out.Append("SS");
            continue;
        }
        const char16_t u = upperCase ? c.toUpper().unicode() : c.unicode();
        out.Append(u < 256 ? static_cast<char>(u) : '?');
    }
    return out;
}

void WipeCodeEdit(QLineEdit& edit) {
    qsizetype typed = 0;
    {
        // The text the edit returns shares its block: zeroed there, for the edit too. Only when
        // the block is the edit's alone (this copy and its own): a copy that someone else took
        // stays theirs.
        QString text = edit.text();
        typed = text.size();
        const auto* block = text.data_ptr().d_ptr();
        if (!text.isEmpty() && block && block->ref_.loadRelaxed() == 2)
            WipeBytes(const_cast<QChar*>(text.constData()), static_cast<size_t>(typed) * sizeof(QChar));
    }
    // Setting a text empties the undo history; the entries it held stay in its list until they
    // are overwritten, so harmless ones are written over them (one per character typed, and
    // some for deletions and separators), then emptied again.
    edit.setText(QString());
    edit.insert(QString(4 * typed + 16, QChar(u' ')));
    edit.setText(QString());
}

}  // namespace orvel
