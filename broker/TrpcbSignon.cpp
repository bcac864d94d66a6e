// The sign-on entry of the broker component: AuthenticateUser, with and without the window.
#include "FormHooks.h"
#include "MFunStr.h"
#include "RpcSLogin.h"
#include "SelDiv.h"
#include "Trpcb.h"
#include "Wsockc.h"

namespace {

// The broker's state that a sign-on puts back when it succeeds.
struct TSavedBrokerState {
    explicit TSavedBrokerState(TZUZIrezav& b)
        : Params(nullptr), RemoteProcedure(b.RemoteProcedure()), RpcVersion(b.RpcVersion()),
          Results(b.Results()), ClearParameters(b.ClearParameters()), ClearResults(b.ClearResults()),
          KernelLogIn(b.KernelLogIn()) {
        Params.Assign(b.Param());
    }
    void Restore(TZUZIrezav& b) {
        b.SetClearParameters(ClearParameters);
        b.SetClearResults(ClearResults);
        b.Param().Assign(Params);
        b.SetRemoteProcedure(RemoteProcedure);
        b.SetRpcVersion(RpcVersion);
        b.Results() = Results;
        b.SetKernelLogIn(KernelLogIn);
    }
    TParams Params;
    std::string RemoteProcedure;
    std::string RpcVersion;
    TStringList Results;
    bool ClearParameters;
    bool ClearResults;
    bool KernelLogIn;
};

// The sign-on with the window; true when the user is signed on.
bool WindowSignOn(TZUZIrezav& broker) {
    TFormHooks& hooks = FormHooks();
    TApplication& app = Application();
    ExceptionHandler previousHandler = app.OnException;
    if (hooks.ShowException) app.OnException = hooks.ShowException;

    bool signedOn = false;
    if (hooks.CreateSignonWindow) {
        std::unique_ptr<ISignonWindow> window = hooks.CreateSignonWindow();
        try {
            std::function<void()> restoreForeground;
            if (hooks.SaveForegroundWindow) restoreForeground = hooks.SaveForegroundWindow();
            window->BringToFront();
            window->PrepareSignonForm(broker);
            if (window->SetUpSignOn()) {
                if (!window->ServerLabel().empty()) signedOn = window->ShowModal() == 1;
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
            window.reset();
            ShowApplicationAndFocusOK(app);
            throw;
        }
        window.reset();
        ShowApplicationAndFocusOK(app);
    }
    // Without a handler of its own the application keeps the broker's error window.
    if (previousHandler) app.OnException = previousHandler;
    return signedOn;
}

} // namespace

void AuthenticateUser(TZUZIrezav& connectingBroker) {
    TZUZIrezav& b = connectingBroker;
    TSavedBrokerState saved(b);
    b.SetClearParameters(true);
    b.SetClearResults(true);
    bool signedOn = false;
    TOrvelLogin& login = b.LogIn();
    if (!b.AccessVerifyCodes().empty()) {
        login.AccessCode = Piece(b.AccessVerifyCodes(), ";", 1);
        login.VerifyCode = Piece(b.AccessVerifyCodes(), ";", 2);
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
        b.PZKWinsock->NetworkDisconnect(b.Socket());
    }
    saved.Restore(b);
    if (!signedOn) b.PZKWinsock->NetError("", 20004);
}
