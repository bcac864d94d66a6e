// The broker as the sign-on flow and the division routines see it. They work through
// ISignonBroker, which the broker component TZUZIrezav implements, so they never reach into
// the component itself; the component calls them (AuthenticateUser) when it connects.
// Here too: the broker's login and user objects, the sign-on entries the component calls, and
// ShowApplicationAndFocusOK, which the sign-on, the division selection and the windows use.
#pragma once
#include "Application.h"
#include "Secret.h"
#include "StringList.h"
#include "TrpcbError.h"
#include "TrpcbParams.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvel {

class TComponent;
class TZUZIrezav;
class ISignonBroker;
class TOrvelLogin;

enum TLoginMode : uint8_t { lmAVCodes = 0, lmAppHandle = 1, lmNTToken = 2 };

using TOnLoginFailure = std::function<void(TOrvelLogin& login)>;

// The broker's login settings and the results of the last sign-on.
class TOrvelLogin {
public:
    explicit TOrvelLogin(TComponent* owner = nullptr) : FOwner(owner) {}

    std::string LogInHandle;  // for lmAppHandle, sent unchanged
    std::string NTToken;      // for lmNTToken (never sent)
    // Published. Codes that a sign-on took from the broker's AccessVerifyCodes are wiped when
    // that sign-on ends; codes a program put here stay the program's.
    TSecret AccessCode;
    TSecret VerifyCode;
    std::string Division;     // published: division to set without asking
    TLoginMode Mode = lmAVCodes;  // published
    TStringList& DivList() { return FDivLst; }
    const TStringList& DivList() const { return FDivLst; }
    TOnLoginFailure OnFailedLogin;
    bool MultiDivision = false;
    std::string DUZ;
    std::string ErrorText;
    bool PromptDivision = false;  // published
    bool IsProductionAccount = false;
    std::string DomainName;

    // Reaction to a failed sign-on: OnFailedLogin when assigned, else the broker error 20004
    // (empty action) through the transport of sender.
    void FailedLogin(ISignonBroker& sender);

    TComponent* Owner() const { return FOwner; }

private:
    TComponent* FOwner;
    TStringList FDivLst;
};

// The signed-on user.
class TOrvelUser {
public:
    std::string DUZ;
    std::string Name;
    std::string StandardName;
    std::string Division;
    std::string Title;
    std::string ServiceSection;
    std::string Language;
    std::string DTime;
    std::string Vpid;
};

// The settings of the broker's next call that a sign-on saves and puts back.
struct TCallSettings {
    TParams Params{nullptr};
    std::string RemoteProcedure;
    std::string RpcVersion;
    TStringList Results;
    bool ClearParameters = true;
    bool ClearResults = true;
    bool KernelLogIn = true;
};

// What the sign-on flow and the division routines need from a broker.
class ISignonBroker {
public:
    // Runs remoteProcedure (which becomes the broker's RemoteProcedure) with the parameters in
    // force, parameter i set to a literal with the value literals[i]; returns the broker's
    // Results. A failed call raises as the broker's Call does.
    virtual const TStringList& CallProcedure(const std::string& remoteProcedure,
                                             const std::vector<std::string>& literals) = 0;
    // The login settings and results; the signed-on user.
    virtual TOrvelLogin& LogIn() = 0;
    virtual TOrvelUser& User() = 0;
    // The keep-alive interval follows the server's time-out in seconds (PulseIntervalFor).
    virtual void SetKeepAliveTimeOut(int serverTimeOutSeconds) = 0;

    // Runs remoteProcedure with parameter 0 a literal holding the secret (encoded codes): as
    // CallProcedure, and the copy of the secret in the parameters is wiped afterwards. The one
    // way codes go to the server: the sign-on without the window, the sign-on window and the
    // verify-code change all send them through it.
    virtual const TStringList& CallWithSecret(const std::string& remoteProcedure, const TSecret& literal) {
        std::vector<std::string> literals{std::string(literal.View())};
        struct TWipe {
            std::string& text;
            ~TWipe() { WipeString(text); }
        } wipe{literals[0]};
        return CallProcedure(remoteProcedure, literals);
    }

    // What AuthenticateUser reads and changes for the time of a sign-on.
    virtual std::string_view AccessVerifyCodes() const = 0;
    virtual bool KernelLogIn() const = 0;
    virtual void SetKernelLogIn(bool value) = 0;
    virtual void SetClearParameters(bool value) = 0;
    virtual void SetClearResults(bool value) = 0;
    // Copies the broker's settings of the next call into settings.
    virtual void SaveCallSettings(TCallSettings& settings) = 0;
    // Puts the settings back: the clear flags through their setters first, then the
    // parameters, the procedure, the version, the result lines and KernelLogIn. (Copying the
    // saved parameters reads them, which fills their empty slots: hence not const.)
    virtual void RestoreCallSettings(TCallSettings& settings) = 0;
    // Closes the broker's connection; never raises.
    virtual void NetworkDisconnect() = 0;
    // Raises the broker error with action and code through the broker's transport.
    [[noreturn]] virtual void NetError(const std::string& action, int code) = 0;
    // The broker component itself: the sign-on window serves the whole broker.
    virtual TZUZIrezav& Broker() = 0;

    virtual ~ISignonBroker() = default;
};

// Signs the user on after the transport connected; raises the broker error 20004 when the
// user is not signed on.
void AuthenticateUser(ISignonBroker& connectingBroker);
// Reads the signed-on user and the server's time-out (keep-alive interval).
void GetBrokerInfo(ISignonBroker& connectedBroker);

// Brings the application's windows back before a modal window opens.
inline bool ShowApplicationAndFocusOK(TApplication& anApplication) {
    const MainWindowHooks& w = anApplication.MainWindow;
    const bool exists = w.Exists && w.Exists();
    const bool visible = exists && w.Visible && w.Visible();
    const bool minimized = w.Minimized && w.Minimized();
    bool result = true;
    if (minimized) result = w.Restore ? w.Restore() : false;
    if (!visible && !minimized && exists && w.Show) w.Show();
    return result;
}

}  // namespace orvel
