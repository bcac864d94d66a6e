// The simulated server's procedures fed arbitrary parameters, as a signed-on user in the demo
// context sends them: the first byte picks the procedure, the rest are its parameters (split at
// NUL bytes; a parameter that starts with byte 1 is a list of SUB=VALUE entries split at byte 2).
// Every call answers (lines, a refusal or an M error) without a crash and in bounded time, and
// a reply made on the fly hands out exactly the bytes it is asked for.
#include "FuzzBudget.h"
#include "MServer.h"
#include "ProcedureGroups.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>


namespace {

const char* const kProcedures[] = {
    "KVY AV CODE", "KVY AV HELP", "KVY CVC", "KVY DIVISION GET", "KVY DIVISION SET", "KVY GET USER INFO",
    "KVY INTRO MSG", "KVY SIGNON SETUP", "LUMQ ELIG MSG", "LUMQDEMOG", "PZK CREATE CONTEXT",
    "PZK GET BROKER INFO", "PZK IM HERE", "ZUB FINDER", "ZUB GETS ENTRY DATA", "ZUB LISTER", "ZZ BYTES", "ZZ ECHO"};

MServer& Server() {
    static MServer server(LoadFixture(ORVEL_SOURCE_DIR "/tools/mserver/fixtures/demo.json"), ProcedureGroups());
    return server;
}

TMParam Param(const std::string& text) {
    TMParam p;
    if (text.empty() || text[0] != '\x01') {
        p.value = text;
        return p;
    }
    p.type = TMParamType::List;
    size_t at = 1;
    while (at <= text.size()) {
        size_t end = text.find('\x02', at);
        if (end == std::string::npos) end = text.size();
        const std::string entry = text.substr(at, end - at);
        const size_t eq = entry.find('=');
        p.entries.emplace_back(entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
        at = end + 1;
    }
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 16) return 0;
    TFuzzBudget budget;
    TMRequest request;
    request.name = kProcedures[data[0] % std::size(kProcedures)];
    request.rpcVersion = "0";
    std::vector<std::string> args = FuzzArguments(data + 1, size - 1);
    if (size == 1) args.clear();
    for (const std::string& a : args) request.params.push_back(Param(a));
    TMSession session;
    session.signedOn = true;
    session.duz = "101";
    session.context = "LUMQ JOVR3";
    const TMReply reply = Server().Run(request, session);
    if (reply.generate) {
        std::string out;
        const size_t piece = reply.generatedSize < 4096 ? reply.generatedSize : 4096;
        reply.generate(0, piece, out);
        if (out.size() != piece) std::abort();
    } else if (reply.generatedSize != 0) {
        std::abort();
    }
    return 0;
}
