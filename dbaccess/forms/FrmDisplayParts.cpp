/*
 * Holds the look and the widgets that the error and help windows have in common. Widgets made here
 * belong to the parent passed in, which deletes them.
 */
#include "FrmDisplayParts.h"

#include "FormSupport.h"
#include "WidgetPlatform.h"

#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>

namespace orvel {

namespace {
const QColor kNavy(0, 0, 128);
}

void SetUpDisplayWindow(QDialog* window, const char* name, const QRect& outerGeometry) {
    window->setObjectName(name);
    SetDesignFont(window, "MS Sans Serif", 13, true);
    SetNavyText(window);
    SetOuterSize(window, outerGeometry.width(), outerGeometry.height());
    PlaceWindow(window, outerGeometry.left(), outerGeometry.top());
}

// Three colour roles are set because widgets draw their text with different ones: labels use
// WindowText, edits Text and buttons ButtonText.
void SetNavyText(QWidget* widget) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, kNavy);
    p.setColor(QPalette::Text, kNavy);
    p.setColor(QPalette::ButtonText, kNavy);
    widget->setPalette(p);
}

QPlainTextEdit* CreateLinesMemo(QWidget* parent, const char* name, const QRect& geometry) {
    auto* memo = new QPlainTextEdit(parent);
    memo->setObjectName(name);
    memo->setGeometry(geometry);
    memo->setReadOnly(true);
    QPalette p = memo->palette();
    // The background is taken from the memo's own palette, so it follows the button colour of the
    // current style.
    p.setColor(QPalette::Base, p.color(QPalette::Button));
    p.setColor(QPalette::Text, kNavy);
    memo->setPalette(p);
    return memo;
}

void ShowLines(QPlainTextEdit* memo, const TStringList& lines) {
    // appendPlainText adds a paragraph after what is there, so the old text has to go first.
    memo->clear();
    for (std::string_view line : lines) memo->appendPlainText(QStr(line));
}

QPushButton* CreateOkButton(QDialog* window, const QRect& geometry) {
    auto* button = new QPushButton("&OK", window);
    button->setObjectName("btnOk");
    button->setGeometry(geometry);
    button->setDefault(true);
    QObject::connect(button, &QPushButton::clicked, window, &QDialog::accept);
    return button;
}

}  // namespace orvel
