/*
 * Runs the change of a verify code: a modal window collects the current code, the new one and its
 * confirmation, and the server decides. ChangeVC builds the window, links it to its TVCEdit and
 * blocks until it closes; ChangeVCKnowOldVC does the same with the current code already filled in.
 * The window's handlers work through that link: they share the count of failed confirmations and
 * the help text, and send their calls over ZUZIrezav, which must be set before OK or Help is used.
 * A refusal leaves the window open for another try.
 */
#include "VCEdit.h"

#include "Application.h"
#include "CodeEdits.h"
#include "FormSupport.h"
#include "Hash.h"
#include "MessageBox.h"
#include "RpcSLogin.h"
#include "Trpcb.h"
#include "WidgetPlatform.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <memory>

namespace orvel {

namespace {
// Empties an edit as the window does it: not an edit by the user (QLineEdit::clear would mark
// the text as edited).
void Empty(QLineEdit* edit) { WipeCodeEdit(*edit); }

// The encoded form of an edit's code in upper case, appended to value.
void AppendEncoded(TSecret& value, const QLineEdit& edit) {
    const TSecret encoded = Encrypt(ReadCodeEdit(edit, true));
    value.Append(encoded.View());
}
} // namespace

TVCEdit::TVCEdit(TComponent* owner) : TComponent(owner) {}

bool TVCEdit::ChangeVCKnowOldVC(std::string_view strOldVC) {
    FOldVC.Assign(strOldVC);
    FOldVCSet = true;
    // Resets the flag and clears the code on every way out, an exception included, so a later
    // plain ChangeVC doesn't start with a stale code.
    struct Unset {
        TVCEdit* e;
        ~Unset() {
            e->FOldVCSet = false;
            e->FOldVC.Clear();
        }
    } unset{this};
    return ChangeVC();
}

bool TVCEdit::ChangeVC() {
    bool result = false;
    try {
        // Owned by the window the user answers (the sign-on window), above it and above the
        // splash. Made on the heap, as an owner that goes takes the window with it.
        TOwnedWindow<TfrmVCEdit> window(AnsweringWindow());
        // Must be set before exec: without it the OK and Help handlers return at once.
        window->FVCEdit = this;
        if (FOldVCSet) {
            QPalette pal = window->edtOldVC->palette();
            // Gives the locked field the button colour, so it looks as unavailable as it is.
            pal.setColor(QPalette::Base, pal.color(QPalette::Button));
            window->edtOldVC->setPalette(pal);
            window->edtOldVC->setEnabled(false);
            window->edtOldVC->setText(QStr(FOldVC.View()));
            window->edtNewVC->setFocus();
        }
        // A QPointer, because this window may be destroyed while exec runs its event loop; the
        // pointer then becomes null instead of dangling.
        const QPointer<QWidget> foreground = ForegroundWindow();
        BringToFront(window.Get());
        result = window->exec() == QDialog::Accepted;
        BringToFront(foreground);
    } catch (const std::exception& e) {
        // With no broker there is nowhere to record the error, so it goes to the caller. Otherwise
        // the text is stored and OnRPCBFailure, if set, takes over; without a handler, semRaise
        // rethrows and any other setting just returns false.
        if (!ZUZIrezav) throw;
        ZUZIrezav->RPCBError = e.what();
        if (ZUZIrezav->OnRPCBFailure) ZUZIrezav->OnRPCBFailure(*ZUZIrezav);
        else if (ZUZIrezav->ShowErrorMsgs() == semRaise) throw;
        return false;
    }
    return result;
}

void TVCEdit::NoChange(const std::string& reason) {
    ShowMessage("Your VERIFY code was not changed.\r" + reason + "\r");
}

TfrmVCEdit::TfrmVCEdit(QWidget* owner) : QDialog(owner) {
    setObjectName("frmVCEdit");
    setWindowTitle("Change ORVEL Verify Code");
    SetDesignFont(this, "MS Sans Serif", 11);
    SetOuterSize(this, 411, 166);
    PlaceWindow(this, 197, 197);
    AsksTheUser(this);

    auto label = [this](const char* text, const char* name, int y) {
        auto* l = new QLabel(text, this);
        l->setObjectName(name);
        l->setGeometry(8, y, 150, 21);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    auto edit = [this](const char* name, int y) {
        auto* e = new QLineEdit(this);
        e->setObjectName(name);
        e->setGeometry(166, y, 121, 21);
        ShowCodeAsStars(e);  // every character shown as "*"
        // EditChange reads all three edits and btnOK, so no edit may be given text before the
        // constructor has created them all.
        connect(e, &QLineEdit::textChanged, this, [this] { EditChange(); });
        return e;
    };
    // "O&ld": "&O" is the OK button's letter in this window.
    lblOldVC = label("O&ld verify code:", "lblOldVC", 16);
    edtOldVC = edit("edtOldVC", 16);
    lblNewVC = label("&New verify code:", "lblNewVC", 48);
    edtNewVC = edit("edtNewVC", 48);
    lblConfirmVC = label("Con&firm new verify code:", "lblConfirmVC", 80);
    edtConfirmVC = edit("edtConfirmVC", 80);
    lblOldVC->setBuddy(edtOldVC);
    lblNewVC->setBuddy(edtNewVC);
    lblConfirmVC->setBuddy(edtConfirmVC);
    edtOldVC->setAccessibleName("Old verify code");
    edtNewVC->setAccessibleName("New verify code");
    edtConfirmVC->setAccessibleName("Confirm new verify code");
    edtNewVC->installEventFilter(this);

    auto button = [this](const char* text, const char* name, int y) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setGeometry(310, y, 75, 25);
        // Buttons in a QDialog are auto-default, so Enter could press one too early; EditChange
        // alone decides when OK becomes the default.
        b->setAutoDefault(false);
        b->setDefault(false);
        return b;
    };
    btnOK = button("&OK", "btnOK", 14);
    btnCancel = button("&Cancel", "btnCancel", 46);
    btnHelp = button("&Help", "btnHelp", 78);
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnHelp, &QPushButton::clicked, this, [this] { btnHelpClick(); });
    edtOldVC->setFocus();
}

TfrmVCEdit::~TfrmVCEdit() {
    // The child edits still exist here; the base class destroys them after this body.
    for (QLineEdit* edit : {edtOldVC, edtNewVC, edtConfirmVC}) WipeCodeEdit(*edit);
}

void TfrmVCEdit::EditChange() {
    // Enter triggers OK once all three fields hold text. A click on OK works regardless, so
    // btnOKClick must cope with empty fields.
    btnOK->setDefault(!edtOldVC->text().isEmpty() && !edtNewVC->text().isEmpty() && !edtConfirmVC->text().isEmpty());
}

bool TfrmVCEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edtNewVC && event->type() == QEvent::FocusOut) edtNewVCExit();
    return QDialog::eventFilter(watched, event);
}

void TfrmVCEdit::edtNewVCExit() {
    // A newly typed code gets a fresh set of confirmation tries. Clearing the flag keeps a later
    // focus loss without typing from resetting the count again.
    if (edtNewVC->isModified()) {
        if (FVCEdit) FVCEdit->FConfirmFailCnt = 0;
        edtNewVC->setModified(false);
    }
}

void TfrmVCEdit::btnOKClick() {
    if (!FVCEdit) return;
    TVCEdit& vc = *FVCEdit;
    // The codes are compared where the edits hold them: no copy of them outlives the comparison,
    // so that emptying an edit wipes its code.
    if (edtOldVC->text() == edtNewVC->text()) {
        vc.NoChange("The new code is the same as the current one.");
        Empty(edtNewVC);
        Empty(edtConfirmVC);
        edtNewVC->setFocus();
        return;
    }
    if (edtNewVC->text() != edtConfirmVC->text()) {
        ++vc.FConfirmFailCnt;
        // Mismatches 1 to 3 empty only the confirmation; the 4th (4 > 3) empties the new code too,
        // and it must be typed again.
        if (vc.FConfirmFailCnt > MAX_CONFIRM_FAIL) {
            Empty(edtNewVC);
            Empty(edtConfirmVC);
            vc.NoChange("The confirmation code does not match.");
            edtNewVC->setFocus();
        } else {
            Empty(edtConfirmVC);
            vc.NoChange("The confirmation code does not match.  Try again.");
            edtConfirmVC->setFocus();
        }
        return;
    }
    try {
        TZUZIrezav& b = *vc.ZUZIrezav;
        {
            // Builds old^new^confirmation, each part encoded separately before the separators go
            // in. The block ends the lifetime of this copy before the reply is read.
            TSecret value;
            AppendEncoded(value, *edtOldVC);
            value.Append('^');
            AppendEncoded(value, *edtNewVC);
            value.Append('^');
            AppendEncoded(value, *edtConfirmVC);
            b.CallWithSecret("KVY CVC", value);
        }
        const TVerifyCodeChange change = ReadVerifyCodeChangeReply(b.Results());
        if (change.Changed) {
            ShowMessage("Your VERIFY CODE has been changed");
            // The sole accept in this window, which is what makes ChangeVC return true.
            accept();
            return;
        }
        vc.NoChange(change.Reason);
        Empty(edtNewVC);
        Empty(edtConfirmVC);
        edtNewVC->setFocus();
    } catch (const std::exception& e) {
        // The window stays open with the typed codes in place, so the user can press OK again.
        Application().HandleException(e);
    }
}

void TfrmVCEdit::btnHelpClick() {
    if (!FVCEdit) return;
    TVCEdit& vc = *FVCEdit;
    try {
        // The server is asked once per TVCEdit. If the call throws, FHelp is still empty and the
        // next click asks again.
        if (vc.FHelp.empty()) {
            TZUZIrezav& b = *vc.ZUZIrezav;
            b.SetRemoteProcedure("KVY AV HELP");
            b.Call();
            if (b.Results().Count() > 0) vc.FHelp = b.Results()[0];
            vc.FHelp = "Enter a new verify code and then confirm it.\r\r" + vc.FHelp;
            if (vc.FOldVC.Empty()) vc.FHelp = "Enter your current verify code first.\r\n" + vc.FHelp;
        }
        ShowMessage(vc.FHelp);
    } catch (const std::exception& e) {
        Application().HandleException(e);
    }
}

}  // namespace orvel
