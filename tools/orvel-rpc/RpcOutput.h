// How orvel-rpc writes what the server sent: texts made safe for a terminal, error messages
// with the program's name, and the --json form for scripts.
#pragma once
#include <optional>
#include <string>
#include <vector>

// A text for the terminal (TextEscape.h): control characters as \xNN or \uNNNN, except tab.
std::string EscapeControls(const std::string& text);

// The lines of a text whose line ends may be CR LF, LF or CR, each escaped with EscapeControls.
std::vector<std::string> TerminalLines(const std::string& text);

namespace orvel {
class EBrokerError;
}

// What failed, for the error line and the JSON object.
struct RpcFailure {
    std::string Text;      // the whole message (a broker error's own, unchanged)
    std::string Action;    // the step that failed ("connect", "TLS handshake", "sign-on", "usage", ...)
    std::optional<int> Code;  // the error's number; none when it has none
    std::string Mnemonic;  // the short name of the code or of the kind of failure (RpcStatus.h)
    std::string Server;    // empty before a server was chosen (a usage error)
    int Port = 0;
    bool Connecting = false;  // the connection failed: the error line names server and port
};

// A broker error as a failure: its message, and the step, code (none for 0) and short name of
// KindOfBrokerError.
RpcFailure BrokerFailure(const orvel::EBrokerError& e);
// A failure that is not the broker's.
RpcFailure PlainFailure(std::string step, std::string mnemonic, std::string text);

// "orvel-rpc: " [server " port " N ": "] text, its lines escaped and ended with LF.
std::string ErrorMessage(const RpcFailure& f);

// One JSON object on one line: {"lines":[...]} for a result; {"error":{...}} for a failure,
// which always holds the keys action, code, mnemonic, text, server and port (code, server and
// port null when there is none). Texts are the server's bytes read as Latin-1.
std::string JsonResult(const std::string& result);
std::string JsonError(const RpcFailure& f);

// --check --json: one object per step, {"step":...,"server":...,"port":N,"result":"ok"|"failed"|
// "skipped","text":...}, a failed step with its action, code and mnemonic as in JsonError; then
// {"summary":{"ok":...,"failed":N,"exit":N,"action":...,"code":...,"mnemonic":...,"text":...,
// "notes":[...]}} with the first failure's fields (null when every step passed).
std::string JsonCheckStep(const std::string& step, const std::string& server, int port, const char* result,
                          const std::string& text, const RpcFailure* failure);
std::string JsonCheckSummary(int failed, int exitStatus, const RpcFailure* first, const std::vector<std::string>& notes);
