#include "ProceduresLumq.h"

#include "Exceptions.h"
#include "MServer.h"
#include "ProcedureGroups.h"

#include <QJsonArray>

#include <map>
#include <memory>
#include <mutex>

using namespace orvel;

namespace {

const char* const kFields[21] = {"DOD", "NM", "SSN", "DOB", "L1", "L2", "L3", "CI", "ST", "ZP", "TS",
                                 "TE",  "PN", "ED",  "EL",  "ES", "SR", "ER", "PR", "GP", "ICN"};

std::string Latin1(const QString& s) { return ServerText(s); }

struct TLumqData {
    std::map<std::string, std::vector<std::string>> patients;  // DFN -> reply lines
    mutable std::mutex mutex;                                   // the messages are read by tests
    std::vector<TLumqMessage> messages;
    long long nextNumber = 5001;
    std::string messageError;
    bool noNumber = false;
};

std::mutex& RegistryMutex() {
    static std::mutex m;
    return m;
}
std::map<const MServer*, std::shared_ptr<TLumqData>>& Registry() {
    static std::map<const MServer*, std::shared_ptr<TLumqData>> r;
    return r;
}

std::vector<std::string> PatientLines(const QString& dfn, const QJsonValue& value) {
    if (!value.isObject()) throw Exception("fixture: patient " + Latin1(dfn) + " is not an object");
    const QJsonObject p = value.toObject();
    std::vector<std::string> lines;
    if (p.contains("lines")) {
        if (!p["lines"].isArray()) throw Exception("fixture: patient " + Latin1(dfn) + ": \"lines\" is not an array");
        for (const QJsonValue& l : p["lines"].toArray()) {
            if (!l.isString()) throw Exception("fixture: patient " + Latin1(dfn) + ": a line is not a text");
            lines.push_back(Latin1(l.toString()));
        }
        return lines;
    }
    for (const QString& key : p.keys()) {
        bool known = key == "comment";
        for (const char* f : kFields) known = known || key == f;
        if (!known) throw Exception("fixture: patient " + Latin1(dfn) + ": unknown field \"" + Latin1(key) + "\"");
        if (!p[key].isString()) throw Exception("fixture: patient " + Latin1(dfn) + ": \"" + Latin1(key) + "\" is not a text");
    }
    for (const char* f : kFields) lines.push_back(Latin1(p[f].toString()));
    return lines;
}

} // namespace

std::vector<TLumqMessage> LumqMessages(const MServer& server) {
    std::shared_ptr<TLumqData> data;
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        auto it = Registry().find(&server);
        if (it == Registry().end()) return {};
        data = it->second;
    }
    std::lock_guard<std::mutex> lock(data->mutex);
    return data->messages;
}

void RegisterLumqProcedures(MServer& server) {
    auto data = std::make_shared<TLumqData>();
    const QJsonObject& fixture = server.Fixture();
    if (fixture.contains("patients")) {
        if (!fixture["patients"].isObject()) throw Exception("fixture: \"patients\" is not an object");
        const QJsonObject patients = fixture["patients"].toObject();
        for (const QString& dfn : patients.keys()) data->patients[Latin1(dfn)] = PatientLines(dfn, patients[dfn]);
    }
    if (fixture.contains("lumqFirstMessage")) data->nextNumber = fixture["lumqFirstMessage"].toInteger(5001);
    data->messageError = Latin1(fixture["lumqMessageError"].toString());
    data->noNumber = fixture["lumqNoNumber"].toBool(false);
    {
        std::lock_guard<std::mutex> lock(RegistryMutex());
        Registry()[&server] = data;
    }

    server.Register("LUMQDEMOG", {TMAccess::Context, false, [data](TMCall& call) {
        const std::string dfn = call.Value(0);
        auto it = data->patients.find(dfn);
        if (it != data->patients.end()) return TMReply::Lines(it->second);
        std::vector<std::string> lines(21);
        lines[17] = "Patient " + dfn + " not found";
        return TMReply::Lines(lines);
    }});

    server.Register("LUMQ ELIG MSG", {TMAccess::Context, false, [data](TMCall& call) {
        if (!data->messageError.empty()) return TMReply::MError(data->messageError);
        TLumqMessage m;
        m.DUZ = call.Value(0);
        m.MailGroup = call.Value(1);
        m.Subject = call.Value(2);
        // An empty line travels as the byte 1; the server keeps it as an empty line.
        if (call.ParamCount() > 3)
            for (auto [subscript, line] : call.request.params[3].entries)
                m.Text.emplace_back(subscript, line == "\x01" ? std::string() : line);
        if (m.MailGroup.empty() || m.Text.empty()) return TMReply::MError("LUMQ ELIG MSG needs a mail group and text");
        std::lock_guard<std::mutex> lock(data->mutex);
        m.Number = std::to_string(data->nextNumber++);
        data->messages.push_back(m);
        return data->noNumber ? TMReply::Lines({}) : TMReply::Lines({m.Number});
    }});
}
