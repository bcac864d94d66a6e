// Registers the broker's windows with the broker core: the sign-on window, the division
// selection window, the error window (also as the application's exception handler during the
// sign-on) and the debug information window of the transport. Programs and tests call it once
// after the QApplication exists.
#pragma once

namespace orvel {

void RegisterBrokerForms();

}  // namespace orvel
