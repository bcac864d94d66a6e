#include "fRPCBErrMsg.h"

#include "FormSupport.h"
#include "WidgetPlatform.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include <QPointer>

namespace orvel {

TfrmErrMsg* frmErrMsg = nullptr;

TfrmErrMsg::TfrmErrMsg(QWidget* owner) : QDialog(owner) {
    setObjectName("frmErrMsg");
    setWindowTitle("Error Encountered");
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    SetDesignFont(this, "MS Sans Serif", 11);
    SetOuterSize(this, 376, 215);
    PlaceWindow(this, 325, 293);

    mmoErrorMessage = new QPlainTextEdit(this);
    mmoErrorMessage->setObjectName("mmoErrorMessage");
    mmoErrorMessage->setGeometry(8, 16, 345, 129);
    SetDesignFont(mmoErrorMessage, "Fixedsys", 11);
    mmoErrorMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Read-only, so that keys typed after a refusal (a code typed again) never land in it; its
    // text can still be selected and copied. Enter reaches the OK button.
    mmoErrorMessage->setReadOnly(true);
    mmoErrorMessage->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    TabLeavesTextBox(mmoErrorMessage);
    mmoErrorMessage->setAccessibleName("Error message");

    Button1 = new QPushButton("OK", this);
    Button1->setObjectName("Button1");
    Button1->setGeometry(146, 152, 75, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmErrMsg::AddLine(const std::string& text) {
    QString t = QStr(text);
    t.replace("\r\n", "\n");
    t.replace('\r', '\n');
    mmoErrorMessage->appendPlainText(t);
}

std::string TfrmErrMsg::Text() const { return StdStr(mmoErrorMessage->toPlainText()); }

namespace {
void ShowInErrorWindow(const std::string& text) {
    // Owned by the window the user answers (heap-made: an owner that goes takes it along).
    TOwnedWindow<TfrmErrMsg> window(AnsweringWindow());
    frmErrMsg = window.Get();
    struct Clear {
        ~Clear() { frmErrMsg = nullptr; }
    } clear;
    window->AddLine(text);
    window->exec();
}
} // namespace

void RPCBShowErrMsg(const std::string& errorText) { ShowInErrorWindow(errorText); }

void TfrmErrMsg::RPCBShowException(const std::exception& e) { ShowInErrorWindow(e.what()); }

}  // namespace orvel
