#include "RpcOutput.h"

#include "RpcStatus.h"
#include "StringList.h"
#include "TextEscape.h"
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

// A control byte below 0x80 as EscapeControls and the line ends see it: below space but tab, and DEL.
bool IsControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// A block of output: large writes, few of them.
constexpr size_t kPrintBlock = size_t{1} << 20;

// Latin-1 maps each byte to one character, so no input is invalid: byte 0xE9 becomes U+00E9. The
// explicit length keeps embedded NUL bytes.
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
    const TFailureKind kind = KindOfBrokerError(e);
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

std::string EscapeControls(const std::string& text) { return EscapeText(text, TEscapeStyle::Line); }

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
    while (!piece.empty()) {
        if (!FHeld.empty()) {
            piece = EscapeHeld(piece);
            continue;
        }
        // Every input byte gives at most four output bytes.
        const size_t take = std::min(piece.size(), kPrintBlock / 4);
        char* const o = Room(take * 4);
        FUsed += static_cast<size_t>(Escape(piece.data(), piece.data() + take, o) - o);
        piece.remove_prefix(take);
    }
}

char* TReplyPrinter::Room(size_t bytes) {
    if (FBlock.size() - FUsed < bytes) {
        Flush();
        if (FBlock.size() < std::max(bytes, kPrintBlock)) FBlock.resize(std::max(bytes, kPrintBlock));
    }
    return FBlock.data() + FUsed;
}

std::string_view TReplyPrinter::EscapeHeld(std::string_view piece) {
    // The held bytes begin a character of at most four bytes: its rest is within the next few.
    const size_t held = FHeld.size();
    std::string joined = FHeld;
    joined.append(piece.substr(0, 4 - held));
    FHeld.clear();
    char* o = Room(4 * joined.size());
    char* const start = o;
    const size_t took = EscapeHigh(joined.data(), joined.data() + joined.size(), false, o);
    if (took == 0) {
        // Still cut off: the piece was shorter than the rest of the character.
        FHeld = std::move(joined);
        return {};
    }
    // A beginning that came to nothing: the bytes held after it are no character's beginning.
    for (size_t k = took; k < held; ++k) EscapeHigh(joined.data() + k, joined.data() + k + 1, true, o);
    FUsed += static_cast<size_t>(o - start);
    FAfterCr = false;
    FLineOpen = true;
    return piece.substr(took > held ? took - held : 0);
}

char* TReplyPrinter::Escape(const char* p, const char* const end, char* o) {
    static const char hex[] = "0123456789abcdef";
    // The state in locals: the bytes written through o could be the members, as far as the
    // compiler knows.
    bool afterCr = FAfterCr, lineOpen = FLineOpen;
    // One control byte: a line end, or escaped.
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
    // Blocks of sixteen bytes, the control bytes and the bytes from 0x80 up of each found at once;
    // the plain runs between them go out in stores of sixteen (the output has room for four times
    // the input, and the loads stay inside the input). A byte from 0x80 up goes to the escaper of
    // every text shown (a character of UTF-8 may take the bytes after it), and the scan goes on
    // after what it took.
    const __m128i space = _mm_set1_epi8(0x20), tab = _mm_set1_epi8('\t'), del = _mm_set1_epi8(0x7f);
    while (end - p >= 32) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i printable =
            _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(block, space), block), _mm_cmpeq_epi8(block, tab));
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(block));
        unsigned hits = (~static_cast<unsigned>(_mm_movemask_epi8(printable)) & 0xffffu) | high |
                        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, del)));
        if (!hits) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), block);
            o += 16;
            p += 16;
            afterCr = false;
            lineOpen = true;
            continue;
        }
        int from = 0;
        bool moved = false;
        while (hits) {
            const int k = __builtin_ctz(hits);
            hits &= hits - 1;
            if (k > from) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from)));
                o += k - from;
                afterCr = false;
                lineOpen = true;
            }
            if (high >> k & 1u) {
                // At least seventeen bytes follow: a character is never cut off here.
                p += k + EscapeHigh(p + k, end, false, o);
                afterCr = false;
                lineOpen = true;
                moved = true;
                break;
            }
            control(p[k]);
            from = k + 1;
        }
        if (moved) continue;
        if (from < 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from)));
            o += 16 - from;
            afterCr = false;
            lineOpen = true;
        }
        p += 16;
    }
#endif
    while (p < end) {
        const auto c = static_cast<unsigned char>(*p);
        if (c >= 0x80) {
            const size_t took = EscapeHigh(p, end, false, o);
            if (took == 0) {
                // A character cut off by the end of the piece: its bytes wait for the next.
                FHeld.assign(p, end);
                break;
            }
            p += took;
            afterCr = false;
            lineOpen = true;
        } else if (IsControl(c)) {
            control(*p++);
        } else {
            *o++ = *p++;
            afterCr = false;
            lineOpen = true;
        }
    }
    FAfterCr = afterCr;
    FLineOpen = lineOpen;
    return o;
}

void TReplyPrinter::End(const EBrokerError* failure) {
    if (!FRaw && !FHeld.empty()) {
        // The reply ended inside a character: its bytes as bytes.
        char* o = Room(4 * FHeld.size());
        char* const start = o;
        for (const char* p = FHeld.data(), *end = p + FHeld.size(); p < end;) p += EscapeHigh(p, end, true, o);
        FUsed += static_cast<size_t>(o - start);
        FHeld.clear();
        FAfterCr = false;
        FLineOpen = true;
    }
    if (!FRaw && !failure && FLineOpen) {
        *Room(1) = '\n';
        ++FUsed;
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
    // A failure without text still gets an error line.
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
