/*
 * Stores small functions in the core's hook tables; a window is made or shown only when its hook
 * is called.
 */
#include "BrokerForms.h"

#include "FormHooks.h"
#include "FormSupport.h"
#include "Loginfrm.h"
#include "SelDivForm.h"
#include "Wsockc.h"
#include "fDebugInfo.h"
#include "fRPCBErrMsg.h"

namespace orvel {

void RegisterBrokerForms() {
    TFormHooks& hooks = FormHooks();
    hooks.CreateSignonWindow = []() -> std::unique_ptr<ISignonWindow> { return std::make_unique<TfrmSignon>(); };
    hooks.CreateSelDivWindow = []() -> std::unique_ptr<ISelDivWindow> { return std::make_unique<TSelDivForm>(); };
    hooks.ShowErrMsg = [](const std::string& text) { RPCBShowErrMsg(text); };
    hooks.ShowException = [](const std::exception& e) { TfrmErrMsg::RPCBShowException(e); };
    // The active window is noted when the hook runs and raised when the returned function runs. If
    // it was destroyed in between, its QPointer is null and BringToFront does nothing.
    hooks.SaveForegroundWindow = []() -> std::function<void()> {
        return [window = ForegroundWindow()] { BringToFront(window); };
    };
    SetDebugInfoHook([](const std::string& text) { ShowDebugInfo(text); });
}

}  // namespace orvel
