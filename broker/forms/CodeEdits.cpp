#include "CodeEdits.h"

#include <QLineEdit>

#include <algorithm>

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

namespace {
// The block of text is held by text and one other holder only (the edit).
bool HeldByTheEditOnly(QString& text) {
    const auto* block = text.data_ptr().d_ptr();
    return block && block->ref_.loadRelaxed() == 2;
}
} // namespace

void UpperCaseCode(QString& text) {
    QString upper = text.toUpper();  // shares text's block when no letter changes
    if (upper.constData() == text.constData()) return;
    if (upper.size() == text.size() && HeldByTheEditOnly(text)) {
        std::copy(upper.cbegin(), upper.cend(), const_cast<QChar*>(text.constData()));
        WipeBytes(upper.data(), static_cast<size_t>(upper.size()) * sizeof(QChar));
        return;
    }
    text = std::move(upper);
}

void WipeCodeEdit(QLineEdit& edit) {
    qsizetype typed = 0;
    {
        // The text the edit returns shares its block: zeroed there, for the edit too. Only when
        // the block is the edit's alone (this copy and its own): a copy that someone else took
        // stays theirs.
        QString text = edit.text();
        typed = text.size();
        if (!text.isEmpty() && HeldByTheEditOnly(text))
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
