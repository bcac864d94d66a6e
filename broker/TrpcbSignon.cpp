// The sign-on entry of the broker component: AuthenticateUser, with and without the window,
// and the broker information read after the sign-on. It sees the broker as an ISignonBroker.
#include "FormHooks.h"
#include "MFunStr.h"
#include "MessageBox.h"
#include "RpcSLogin.h"
#include "SelDiv.h"
#include "SignonBroker.h"
#include "WsockcErrors.h"

namespace orvel {

namespace {

// Piece n (from 1) of text, pieces separated by ";", as a view into text (no copy of the codes).
std::string_view CodePiece(std::string_view text, int n) {
    for (; n > 1; --n) {
        const size_t at = text.find(';');
        if (at == std::string_view::npos) return {};
        text.remove_prefix(at + 1);
    }
    return text.substr(0, text.find(';'));
}

// The codes a sign-on took from AccessVerifyCodes are wiped when it ends, however it ends.
struct TCodesTaken {
    TOrvelLogin& login;
    bool taken = false;
    ~TCodesTaken() {
        if (!taken) return;
        login.AccessCode.Clear();
        login.VerifyCode.Clear();
    }
};

// The sign-on with the window; true when the user is signed on.
bool WindowSignOn(ISignonBroker& broker) {
    TFormHooks& hooks = FormHooks();
    TApplication& app = Application();
    ExceptionHandler previousHandler = app.OnException;
    if (hooks.ShowException) app.OnException = hooks.ShowException;

    bool signedOn = false;
    if (hooks.CreateSignonWindow) {
        std::unique_ptr<ISignonWindow> frmSignon = hooks.CreateSignonWindow();
        try {
            std::function<void()> restoreForeground;
            if (hooks.SaveForegroundWindow) restoreForeground = hooks.SaveForegroundWindow();
            frmSignon->BringToFront();
            frmSignon->PrepareSignonForm(broker.Broker());
            if (frmSignon->SetUpSignOn()) {
                if (!frmSignon->ServerLabel().empty()) signedOn = frmSignon->ShowModal() == 1;
            } else {
                signedOn = NoSignOnNeeded();
            }
            if (signedOn) {
                GetBrokerInfo(broker);
                if (!ChooseDiv("", broker)) {
                    signedOn = false;
                    broker.LogIn().ErrorText = "Failed to select Division";
                }
            }
            if (restoreForeground) restoreForeground();
        } catch (...) {
            frmSignon.reset();
            ShowApplicationAndFocusOK(app);
            throw;
        }
        frmSignon.reset();
        ShowApplicationAndFocusOK(app);
    }
    // Without a handler of its own the application keeps the broker's error window.
    if (previousHandler) app.OnException = previousHandler;
    return signedOn;
}

} // namespace

void TOrvelLogin::FailedLogin(ISignonBroker& sender) {
    if (OnFailedLogin) {
        OnFailedLogin(*this);
        return;
    }
    sender.NetError("", kBrokerSignonNotCompleted);
}

void GetBrokerInfo(ISignonBroker& connectedBroker) {
    GetUserInfo(connectedBroker);
    try {
        const TStringList& r = connectedBroker.CallProcedure("PZK GET BROKER INFO", {});
        if (r.Count() > 0) connectedBroker.SetKeepAliveTimeOut(StrToInt(r[0]));
    } catch (const EBrokerError& e) {
        ShowMessageBox("A problem was encountered getting Broker information.  " + e.Message, "", mbOK);
    }
}

void AuthenticateUser(ISignonBroker& connectingBroker) {
    ISignonBroker& b = connectingBroker;
    TCallSettings saved;
    b.SaveCallSettings(saved);
    b.SetClearParameters(true);
    b.SetClearResults(true);
    bool signedOn = false;
    TOrvelLogin& login = b.LogIn();
    TCodesTaken codes{login};
    if (!b.AccessVerifyCodes().empty()) {
        login.AccessCode.Assign(CodePiece(b.AccessVerifyCodes(), 1));
        login.VerifyCode.Assign(CodePiece(b.AccessVerifyCodes(), 2));
        codes.taken = true;
        login.Mode = lmAVCodes;
        b.SetKernelLogIn(false);  // for this sign-on only
    }
    if (b.KernelLogIn())
        signedOn = WindowSignOn(b);
    else
        signedOn = SilentLogIn(b);
    if (signedOn) {
        GetBrokerInfo(b);
    } else {
        login.FailedLogin(b);
        b.NetworkDisconnect();
    }
    b.RestoreCallSettings(saved);
    if (!signedOn) b.NetError("", kBrokerSignonNotCompleted);
}

}  // namespace orvel
