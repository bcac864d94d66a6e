#include "RpcOutput.h"

#include "StringList.h"
#include "TextEscape.h"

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

} // namespace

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
    e["action"] = Latin1(f.Action);
    e["code"] = f.Code ? QJsonValue(*f.Code) : QJsonValue(QJsonValue::Null);
    e["mnemonic"] = Latin1(f.Mnemonic);
    e["text"] = Latin1(f.Text);
    e["server"] = f.Server.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(Latin1(f.Server));
    e["port"] = f.Server.empty() ? QJsonValue(QJsonValue::Null) : QJsonValue(f.Port);
    QJsonObject o;
    o["error"] = e;
    return Compact(o);
}
