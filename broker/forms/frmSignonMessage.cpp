/*
 * Lays out a read-only message box above a strip of fixed height that holds the Close button. The
 * box takes all the spare height when the window is resized. The button is in no layout, so an
 * event filter on the strip moves it back to the centre whenever the strip changes size.
 */
#include "frmSignonMessage.h"

#include "FormSupport.h"
#include "PZKRich20.h"

#include <QEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvel {

TfrmSignonMsg::TfrmSignonMsg(QWidget* owner) : QDialog(owner) {
    setObjectName("frmSignonMsg");
    setWindowTitle("Signon Message");
    SetDesignFont(this, "MS Sans Serif", 11);
    SetOuterSize(this, 766, 630);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    mmoMsg = new TPZKRichEdit(this);
    mmoMsg->setObjectName("mmoMsg");
    mmoMsg->setFont(DesignFont("Fixedsys", 11, true));
    mmoMsg->setReadOnly(true);
    mmoMsg->SetURLDetect(true);
    mmoMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoMsg->setAccessibleName("Signon Message");
    layout->addWidget(mmoMsg, 1);

    pnlBottom = new QWidget(this);
    pnlBottom->setObjectName("pnlBottom");
    pnlBottom->setFixedHeight(41);
    layout->addWidget(pnlBottom, 0);

    btnClose = new QPushButton("&Close", pnlBottom);
    btnClose->setObjectName("btnClose");
    btnClose->resize(75, 25);
    btnClose->setDefault(true);
    btnClose->setAutoDefault(true);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    pnlBottom->installEventFilter(this);
    // Gives the button a first position without waiting for a resize event.
    CenterCloseButton();
    CenterOnScreen(this);
}

void TfrmSignonMsg::CenterCloseButton() {
    // With the heights set in the constructor, (41 - 25) / 2 puts the button 8 pixels down; a
    // strip lower than the button gives 0, not a negative offset.
    const int top = (pnlBottom->height() - btnClose->height()) / 2;
    btnClose->move((pnlBottom->width() - btnClose->width()) / 2, top > 0 ? top : 0);
}

bool TfrmSignonMsg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == pnlBottom && event->type() == QEvent::Resize) CenterCloseButton();
    // The resize is only observed, not consumed, so the strip still handles it.
    return QDialog::eventFilter(watched, event);
}

}  // namespace orvel
