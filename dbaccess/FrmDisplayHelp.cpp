#include "FrmDisplayHelp.h"

#include "FormSupport.h"
#include "WidgetPlatform.h"

#include <QPlainTextEdit>
#include <QPushButton>

TFrmDisplayHelp::TFrmDisplayHelp(QWidget* owner) : QDialog(owner) {
    setObjectName("FrmDisplayHelp");
    SetDesignFont(this, "MS Sans Serif", 13, true);
    {
        QPalette p = palette();
        p.setColor(QPalette::WindowText, QColor(0, 0, 128));
        p.setColor(QPalette::Text, QColor(0, 0, 128));
        p.setColor(QPalette::ButtonText, QColor(0, 0, 128));
        setPalette(p);
    }
    SetOuterSize(this, 320, 148);
    PlaceWindow(this, 199, 108);

    memHelp = new QPlainTextEdit(this);
    memHelp->setObjectName("memHelp");
    memHelp->setGeometry(4, 4, 305, 81);
    memHelp->setReadOnly(true);
    {
        QPalette p = memHelp->palette();
        p.setColor(QPalette::Base, p.color(QPalette::Button));
        memHelp->setPalette(p);
    }

    btnOk = new QPushButton("&OK", this);
    btnOk->setObjectName("btnOk");
    btnOk->setGeometry(64, 91, 75, 25);
    btnOk->setDefault(true);
    connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);

    btnPrint = new QPushButton("&Print", this);
    btnPrint->setObjectName("btnPrint");
    btnPrint->setGeometry(176, 91, 75, 25);
}

void TFrmDisplayHelp::ShowHelp(const TStringList& text) {
    memHelp->clear();
    for (const auto& line : text.Lines) memHelp->appendPlainText(QStr(line));
}

void TFrmDisplayHelp::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    btnOk->setFocus();
}
