/*
 * Builds a fixed-position, always-on-top question window with two answers, each of which ends the
 * dialog through done() with its own result code. OK gives mrOk; NO, Esc and the close box all
 * give mrCancel, so a caller of exec() has two outcomes to tell apart.
 */
#include "fSgnonDlg.h"

#include "FormSupport.h"
#include "MessageBox.h"
#include "WidgetPlatform.h"

#include <QLabel>
#include <QPushButton>

namespace orvel {

TfrmSignonDialog::TfrmSignonDialog(QWidget* owner) : QDialog(owner) {
    setObjectName("frmSignonDialog");
    setWindowTitle("Configuration Selection Question");
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    SetOuterSize(this, CaptionFitWidth(windowTitle(), 326), 188);  // the designed width cuts the caption
    PlaceWindow(this, 212, 111);

    lblQuestion = new QLabel("Do you want to use the standard Windows Window Background Color?", this);
    lblQuestion->setObjectName("lblQuestion");
    lblQuestion->setFont(DesignFont("MS Sans Serif", 19, true));
    lblQuestion->setWordWrap(true);
    lblQuestion->setTextFormat(Qt::PlainText);
    lblQuestion->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblQuestion->setGeometry(16, 8, 220, 96);

    btnOK = new QPushButton("OK", this);
    btnOK->setObjectName("btnOK");
    btnOK->setGeometry(56, 116, 75, 25);
    btnOK->setDefault(true);
    connect(btnOK, &QPushButton::clicked, this, [this] { done(mrOk); });

    btnNo = new QPushButton("NO", this);
    btnNo->setObjectName("btnNo");
    btnNo->setGeometry(176, 116, 75, 25);
    // Without auto-default, focus on NO does not make it the default button: Enter still presses
    // OK, and Space presses NO.
    btnNo->setAutoDefault(false);
    connect(btnNo, &QPushButton::clicked, this, [this] { done(mrCancel); });
}

// QDialog's own reject() would finish with Rejected instead of the code that btnNo gives.
void TfrmSignonDialog::reject() { done(mrCancel); }

}  // namespace orvel
