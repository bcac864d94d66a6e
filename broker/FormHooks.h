// The windows that the sign-on flow opens, as the core library sees them. The core has no
// widgets: the windows library (broker/forms) fills these slots when it is registered. Until
// then the sign-on with the window fails like a sign-on window that was closed, and the
// division selection behaves like a selection window that was closed without a choice.
#pragma once
#include "Application.h"

#include <functional>
#include <memory>
#include <string>

namespace orvel {

class TZUZIrezav;

// The sign-on window frmSignon, in the order in which AuthenticateUser uses it:
// create -> BringToFront -> PrepareSignonForm(broker) -> SetUpSignOn -> (ServerLabel not
// empty) ShowModal -> destroy. The object is destroyed by the flow also when an exception
// passes through.
class ISignonWindow {
public:
    virtual ~ISignonWindow() = default;
    // Makes the window serve this broker (its calls, its login object).
    virtual void PrepareSignonForm(TZUZIrezav& broker) = 0;
    // Runs "KVY SIGNON SETUP" and fills lblServer; true when the window has to be shown.
    // A failed set-up call gives true with lblServer left empty.
    virtual bool SetUpSignOn() = 0;
    // The caption of lblServer.
    virtual std::string ServerLabel() const = 0;
    // Shows the window modally; returns the window's result flag (its Tag after the modal
    // loop): 1 means the user is signed on.
    virtual int ShowModal() = 0;
    // Brings the window to the foreground.
    virtual void BringToFront() = 0;
};

// The division selection window TSelDivForm. Its constructor clears DivSel and lists lines
// 1..CntDiv of DivArray (SelDiv.h); OK stores the chosen entry in DivSel.
// The routines use it as: create -> ShowApplicationAndFocusOK -> BringToFront -> ShowModal ->
// destroy.
class ISelDivWindow {
public:
    virtual ~ISelDivWindow() = default;
    virtual void BringToFront() = 0;
    virtual void ShowModal() = 0;
};

struct TFormHooks {
    // Creates the sign-on window (owned by the application). Empty: no windows library.
    std::function<std::unique_ptr<ISignonWindow>()> CreateSignonWindow;
    // Creates the division selection window (owned by the application).
    std::function<std::unique_ptr<ISelDivWindow>()> CreateSelDivWindow;
    // RPCBShowErrMsg: shows a text in a new error window, modally.
    std::function<void(const std::string& errorText)> ShowErrMsg;
    // TfrmErrMsg.RPCBShowException: installed as the application's exception handler while
    // (and, when the application had none, after) the sign-on window is up.
    ExceptionHandler ShowException;
    // Remembers the window in the foreground; the returned function brings it back.
    // Empty: nothing is remembered.
    std::function<std::function<void()>()> SaveForegroundWindow;
};

// The process's one set of slots.
TFormHooks& FormHooks();

}  // namespace orvel
