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

// What failed, for the error line and the JSON object.
struct RpcFailure {
    std::string Text;      // the broker's own message, unchanged
    std::string Action;    // empty when the failure is not a broker error
    std::optional<int> Code;
    std::string Mnemonic;
    std::string Server;    // empty before a server was chosen (a usage error)
    int Port = 0;
    bool Connecting = false;  // the connection failed: the error line names server and port
};

// "orvel-rpc: " [server " port " N ": "] text, its lines escaped and ended with LF.
std::string ErrorMessage(const RpcFailure& f);

// One JSON object on one line: {"lines":[...]} for a result; {"error":{...}} for a failure,
// which always holds the keys action, code, mnemonic, text, server and port (code, server and
// port null when there is none). Texts are the server's bytes read as Latin-1.
std::string JsonResult(const std::string& result);
std::string JsonError(const RpcFailure& f);
