#include "RpcOutput.h"

#include "RpcStatus.h"
#include "StringList.h"
#include "TrpcbError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>
#include <ostream>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace orvel;

namespace {

// A control byte as EscapeControls and the line ends see it: below space but tab, and DEL.
bool IsControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// A block of output: large writes, few of them.
constexpr size_t kPrintBlock = size_t{1} << 20;

QString Latin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

std::string Compact(const QJsonObject& o) { return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() + "\n"; }

QJsonArray LineArray(const std::string& text) {
    QJsonArray lines;
    for (const auto& line : TStringList::SplitLines(text)) lines.append(Latin1(line));
    return lines;
}

// action, code (null when there is none), mnemonic and text of a failure.
void AddFailure(QJsonObject& o, const RpcFailure& f) {
    o["action"] = Latin1(f.Action);
    o["code"] = f.Code ? QJsonValue(*f.Code) : QJsonValue(QJsonValue::Null);
    o["mnemonic"] = Latin1(f.Mnemonic);
    o["text"] = Latin1(f.Text);
}

} // namespace

RpcFailure BrokerFailure(const EBrokerError& e) {
    const TFailureKind kind = KindOfBrokerError(e.Action, e.Code);
    RpcFailure f;
    f.Text = e.Message;
    f.Action = kind.Step;
    if (e.Code != 0) f.Code = e.Code;
    f.Mnemonic = kind.Mnemonic;
    return f;
}

RpcFailure PlainFailure(std::string step, std::string mnemonic, std::string text) {
    RpcFailure f;
    f.Text = std::move(text);
    f.Action = std::move(step);
    f.Mnemonic = std::move(mnemonic);
    return f;
}

std::string EscapeControls(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

std::vector<std::string> TerminalLines(const std::string& text) {
    std::vector<std::string> lines = TStringList::SplitLines(text);
    for (auto& line : lines) line = EscapeControls(line);
    return lines;
}

TReplyPrinter::TReplyPrinter(std::ostream& out, bool raw) : FOut(out), FRaw(raw) {}

void TReplyPrinter::Data(std::string_view piece) {
    if (FRaw) {
        FOut.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        return;
    }
    const char* p = piece.data();
    const char* const end = p + piece.size();
    while (p < end) {
        // Every input byte gives at most four output bytes.
        const size_t take = std::min<size_t>(static_cast<size_t>(end - p), kPrintBlock / 4);
        if (FBlock.size() - FUsed < take * 4) {
            Flush();
            if (FBlock.size() < kPrintBlock) FBlock.resize(kPrintBlock);
        }
        char* const o = FBlock.data() + FUsed;
        FUsed += static_cast<size_t>(Escape(p, p + take, o) - o);
        p += take;
    }
}

char* TReplyPrinter::Escape(const char* p, const char* const end, char* o) {
    static const char hex[] = "0123456789abcdef";
    // The state in locals: the bytes written through o could be the members, as far as the
    // compiler knows.
    bool afterCr = FAfterCr, lineOpen = FLineOpen;
    // One byte that is no plain text: a line end, or a control byte escaped.
    auto control = [&](char ch) {
        if (ch == '\n') {
            if (!afterCr) *o++ = '\n';  // else the LF of a CR LF
            afterCr = lineOpen = false;
        } else if (ch == '\r') {
            *o++ = '\n';
            afterCr = true;
            lineOpen = false;
        } else {
            const auto u = static_cast<unsigned char>(ch);
            *o++ = '\\';
            *o++ = 'x';
            *o++ = hex[u >> 4];
            *o++ = hex[u & 15];
            afterCr = false;
            lineOpen = true;
        }
    };
#if defined(__SSE2__)
    // Blocks of sixteen bytes, the control bytes of each found at once; the plain runs between
    // them go out in stores of sixteen (the output has room for four times the input, and the
    // loads stay inside the input).
    const __m128i space = _mm_set1_epi8(0x20), tab = _mm_set1_epi8('\t'), del = _mm_set1_epi8(0x7f);
    for (; end - p >= 32; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i printable =
            _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(block, space), block), _mm_cmpeq_epi8(block, tab));
        unsigned hits = (~static_cast<unsigned>(_mm_movemask_epi8(printable)) & 0xffffu) |
                        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, del)));
        if (!hits) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), block);
            o += 16;
            afterCr = false;
            lineOpen = true;
            continue;
        }
        int from = 0;
        while (hits) {
            const int k = __builtin_ctz(hits);
            hits &= hits - 1;
            if (k > from) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from)));
                o += k - from;
                afterCr = false;
                lineOpen = true;
            }
            control(p[k]);
            from = k + 1;
        }
        if (from < 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from)));
            o += 16 - from;
            afterCr = false;
            lineOpen = true;
        }
    }
#endif
    for (; p < end; ++p) {
        if (IsControl(static_cast<unsigned char>(*p))) {
            control(*p);
        } else {
            *o++ = *p;
            afterCr = false;
            lineOpen = true;
        }
    }
    FAfterCr = afterCr;
    FLineOpen = lineOpen;
    return o;
}

void TReplyPrinter::End(const EBrokerError* failure) {
    if (!FRaw && !failure && FLineOpen) {
        if (FUsed == FBlock.size()) Flush();
        if (FBlock.empty()) FBlock.resize(1);
        FBlock[FUsed++] = '\n';
        FLineOpen = false;
    }
    Flush();
    FOut.flush();
}

void TReplyPrinter::Flush() {
    if (FUsed) FOut.write(FBlock.data(), static_cast<std::streamsize>(FUsed));
    FUsed = 0;
}

std::string ErrorMessage(const RpcFailure& f) {
    std::string head = "orvel-rpc: ";
    if (f.Connecting) head += f.Server + " port " + std::to_string(f.Port) + ": ";
    std::string out;
    const std::vector<std::string> lines = TerminalLines(f.Text);
    if (lines.empty()) return head + "error\n";
    for (size_t i = 0; i < lines.size(); ++i) out += (i == 0 ? head : std::string()) + lines[i] + "\n";
    return out;
}

std::string JsonResult(const std::string& result) {
    QJsonObject o;
    o["lines"] = LineArray(result);
    return Compact(o);
}

std::string JsonError(const RpcFailure& f) {
    QJsonObject e;
    AddFailure(e, f);
    e["server"] = f.Server.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Latin1(f.Server));
    e["port"] = f.Server.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(f.Port);
    QJsonObject o;
    o["error"] = e;
    return Compact(o);
}

std::string JsonCheckStep(const std::string& step, const std::string& server, int port, const char* result,
                          const std::string& text, const RpcFailure* failure) {
    QJsonObject o;
    if (failure) AddFailure(o, *failure);
    o["step"] = Latin1(step);
    o["server"] = server.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Latin1(server));
    o["port"] = server.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(port);
    o["result"] = result;
    o["text"] = Latin1(text);
    return Compact(o);
}

std::string JsonCheckSummary(int failed, int exitStatus, const RpcFailure* first, const std::vector<std::string>& notes) {
    QJsonObject s;
    if (first) {
        AddFailure(s, *first);
    } else {
        for (const char* key : {"action", "code", "mnemonic", "text"}) s[key] = QJsonValue(QJsonValue::Null);
    }
    s["ok"] = failed == 0;
    s["failed"] = failed;
    s["exit"] = exitStatus;
    QJsonArray list;
    for (const std::string& note : notes) list.append(Latin1(note));
    s["notes"] = list;
    QJsonObject o;
    o["summary"] = s;
    return Compact(o);
}
