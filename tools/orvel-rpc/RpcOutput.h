// How orvel-rpc writes what the server sent: texts made safe for a terminal, error messages
// with the program's name, and the --json form for scripts.
#pragma once
#include "TrpcbStream.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A text for the terminal (TextEscape.h): control characters as \xNN or \uNNNN, except tab.
std::string EscapeControls(const std::string& text);

// The lines of a text whose line ends may be CR LF, LF or CR, each escaped with EscapeControls.
std::vector<std::string> TerminalLines(const std::string& text);

namespace orvel {
class EBrokerError;
}

// Writes a reply that arrives in pieces (TZUZIrezav::StreamCall) to out: as received (raw), or
// as the lines of TerminalLines, each ended with a line feed, escaped piece by piece. It writes
// in large blocks and holds no more than one. A reply that failed gets no line end after its
// last bytes.
class TReplyPrinter : public orvel::TReplySink {
public:
    TReplyPrinter(std::ostream& out, bool raw);
    void Data(std::string_view piece) override;
    void End(const orvel::EBrokerError* failure) override;

private:
    // Writes [p, end) escaped to o, which has room for four times as many bytes; returns the
    // end of what it wrote. A character cut off at end is held for the next piece.
    char* Escape(const char* p, const char* end, char* o);
    // Escapes the held beginning of a character with the bytes of piece that end it; returns the
    // rest of piece.
    std::string_view EscapeHeld(std::string_view piece);
    // Room for bytes more in FBlock (written out first when it is short of it).
    char* Room(size_t bytes);
    void Flush();
    std::ostream& FOut;
    bool FRaw;
    std::string FBlock;     // line mode: the output gathered for one write
    size_t FUsed = 0;       // bytes of FBlock in use
    std::string FHeld;      // the first bytes of a character whose rest is in the next piece
    bool FAfterCr = false;  // the last byte was CR: a LF next belongs to it
    bool FLineOpen = false; // bytes of a line are out, its line end not yet
};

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
