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
// patient's data. Returns the line that says where to look (SayWhereToLook), which the caller
// adds to its message box and which went to standard error too.
std::string LogProgramFailure(const orvel::TZUZIrezav* broker, const std::string& text,
                              const std::exception* cause = nullptr);

// The message box's text with that line added.
std::string WithWhereToLook(const std::string& shown, const std::string& where);

// No browser could be started: says so on standard error ("<program>: no browser could be
// started: <tried>") and in the failure log, and returns the line that says where to look. tried
// names each browser program and why it did not start (StartBrowsers).
std::string ReportNoBrowser(const std::string& program, const orvel::TZUZIrezav* broker, const std::string& tried);
