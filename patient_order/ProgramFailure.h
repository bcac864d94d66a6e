// The failures that JOVR3 and JOVR3DeskTop show also go to the failure log (platform/FailureLog),
// with the server and port of the window's broker and the broker error's fields, so that what the
// user saw can be found after the message box is closed.
#pragma once
#include <exception>
#include <string>

namespace orvel {
class TZUZIrezav;
}  // namespace orvel

// Logs one failure the program shows now: the server and port of broker (none without a broker
// or a server), the action, code and mnemonic of cause when it is a broker error, the text of
// cause (else text), and the status the program ends with. The text must hold no code and no
// patient's data.
void LogProgramFailure(const orvel::TZUZIrezav* broker, const std::string& text, const std::exception* cause = nullptr);

// No browser could be started: says so on standard error ("<program>: no browser could be
// started: <tried>") and in the failure log. tried names each browser program and why it did not
// start (StartBrowsers).
void ReportNoBrowser(const std::string& program, const orvel::TZUZIrezav* broker, const std::string& tried);
