#include "RpcOutput.h"

#include "RpcStatus.h"
#include "StringList.h"
#include "TextEscape.h"
#include "TrpcbError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace orvel;

namespace {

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

std::string EscapeControls(const std::string& text) { return EscapeText(text, TEscapeStyle::Line); }

std::vector<std::string> TerminalLines(const std::string& text) {
    std::vector<std::string> lines = TStringList::SplitLines(text);
    for (auto& line : lines) line = EscapeControls(line);
    return lines;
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
