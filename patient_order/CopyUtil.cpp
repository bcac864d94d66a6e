/*
 * Keeps the memo's text in FLines and mirrors it in a plain-text widget: the constructor, Clear
 * and Add change the list first and then call Show, which rebuilds the whole widget text.
 */
#include "CopyUtil.h"

#include "FormSupport.h"
#include "WidgetPlatform.h"

#include <QPlainTextEdit>

using namespace orvel;

TfMemoForm::TfMemoForm(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName("fMemoForm");
    setWindowTitle("Memo Form");
    SetDesignFont(this, "Arial", 11);
    SetOuterSize(this, 590, 215);
    PlaceWindow(this, 230, 168);
    QELSmemo = new QPlainTextEdit(this);
    QELSmemo->setObjectName("QELSmemo");
    QELSmemo->setGeometry(8, 24, 529, 121);
    QELSmemo->setLineWrapMode(QPlainTextEdit::NoWrap);
    FLines.Add("QELS Memo");
    Show();
}

void TfMemoForm::Clear() {
    FLines.Clear();
    Show();
}

void TfMemoForm::Add(const std::string& line) {
    FLines.Add(line);
    Show();
}

void TfMemoForm::Show() {
    QStringList lines;
    for (std::string_view l : FLines) lines << QStr(l);
    QELSmemo->setPlainText(lines.join('\n'));
}
