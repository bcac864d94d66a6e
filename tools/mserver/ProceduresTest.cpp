// Test procedures of the simulated server.
//
// "ZZ ECHO": one reply line per parameter, in order, showing what arrived:
//     <type> "<value>"[ "<subscript>"="<value>" ...]
//   e.g.  literal "hello"
//         list ".x" "1"="first" "2"="second"
//   Inside the quotes a backslash is written \\, a quote \" and every byte outside space to
//   tilde \xNN (two upper-case hex digits), so the byte 1 of an empty list value reads \x01.
//
// "ZZ BYTES": parameter 0 a literal N (bytes, at most 1 GiB), parameter 1 an optional line
// length L (default 80, at least 3, CR LF included): exactly N bytes of data in lines of L bytes
// each ending in CR LF (the last line may be cut short). Line k is made of the letter
// "A" + k mod 26. The reply is made on the fly, so large replies cost no server memory.
#include "ProceduresTest.h"

#include "Exceptions.h"

#include <memory>

using namespace orvel;

namespace {

std::string Quote(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c >= 32 && c <= 126) out += static_cast<char>(c);
        else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out + "\"";
}

TMReply Echo(TMCall& call) {
    std::vector<std::string> lines;
    for (const TMParam& p : call.request.params) {
        std::string line = std::string(MParamTypeName(p.type)) + " " + Quote(p.value);
        for (const auto& [sub, value] : p.entries) {
            line += ' ';
            line += Quote(sub);
            line += '=';
            line += Quote(value);
        }
        lines.push_back(std::move(line));
    }
    return TMReply::Lines(lines);
}

TMReply Bytes(TMCall& call) {
    constexpr long long kMax = 1LL << 30;
    const long long n = StrToIntDef(call.Value(0), -1);
    if (n < 0 || n > kMax) return TMReply::MError("ZZ BYTES needs a byte count from 0 to 1073741824");
    const int lineLength = call.ParamCount() > 1 ? StrToIntDef(call.Value(1), -1) : 80;
    if (lineLength < 3 || lineLength > 65536) return TMReply::MError("ZZ BYTES needs a line length from 3 to 65536");
    // One cycle of 26 lines, copied from as the reply goes out.
    auto cycle = std::make_shared<std::string>();
    for (int k = 0; k < 26; ++k) {
        cycle->append(static_cast<size_t>(lineLength - 2), static_cast<char>('A' + k));
        cycle->append("\r\n");
    }
    TMReply r;
    r.generatedSize = static_cast<size_t>(n);
    r.generate = [cycle](size_t offset, size_t length, std::string& out) {
        const size_t size = cycle->size();
        while (length > 0) {
            const size_t at = offset % size;
            const size_t take = std::min(length, size - at);
            out.append(*cycle, at, take);
            offset += take;
            length -= take;
        }
    };
    return r;
}

} // namespace

void TTestProcedures::Register(MServer& server) {
    server.Register("ZZ ECHO", {TMAccess::Context, false, Echo});
    server.Register("ZZ BYTES", {TMAccess::Context, false, Bytes});
}
