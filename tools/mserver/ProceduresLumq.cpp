/*
 * Turns the fixture's patients into finished reply lines once, at registration, so a malformed
 * patient stops the setup with an Exception instead of spoiling a later call. The lookup handler
 * then just reads that map, while the message handler appends to a list that tests copy out under
 * the same mutex. Both handlers capture this, so the group must live as long as they can be
 * called.
 */
#include "ProceduresLumq.h"

#include "Exceptions.h"

#include <QJsonArray>

using namespace orvel;

namespace {

// The position is the reply line number: "ER" at index 17 is the line that the not-found reply
// fills.
const char* const kFields[21] = {"DOD", "NM", "SSN", "DOB", "L1", "L2", "L3", "CI", "ST", "ZP", "TS",
                                 "TE",  "PN", "ED",  "EL",  "ES", "SR", "ER", "PR", "GP", "ICN"};

std::string Latin1(const QString& s) { return ServerText(s); }

std::vector<std::string> PatientLines(const QString& dfn, const QJsonValue& value) {
    if (!value.isObject()) throw Exception("fixture: patient " + Latin1(dfn) + " is not an object");
    const QJsonObject p = value.toObject();
    std::vector<std::string> lines;
    // "lines" takes precedence: fields beside it are ignored, unchecked.
    if (p.contains("lines")) {
        if (!p["lines"].isArray()) throw Exception("fixture: patient " + Latin1(dfn) + ": \"lines\" is not an array");
        for (const QJsonValue& l : p["lines"].toArray()) {
            if (!l.isString()) throw Exception("fixture: patient " + Latin1(dfn) + ": a line is not a text");
            lines.push_back(Latin1(l.toString()));
        }
        return lines;
    }
    // Checking every key turns a misspelled field into an error rather than a silently empty line.
    // "comment" must be a text too, but never reaches the reply.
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
    const TLumqProcedures* group = server.Group<TLumqProcedures>();
    return group ? group->Messages() : std::vector<TLumqMessage>{};
}

// Returns a copy made under the lock, so the caller can walk it while calls add messages.
std::vector<TLumqMessage> TLumqProcedures::Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

void TLumqProcedures::Register(MServer& server) {
    const QJsonObject& fixture = server.Fixture();
    if (fixture.contains("patients")) {
        if (!fixture["patients"].isObject()) throw Exception("fixture: \"patients\" is not an object");
        const QJsonObject patients = fixture["patients"].toObject();
        for (const QString& dfn : patients.keys()) patients_[Latin1(dfn)] = PatientLines(dfn, patients[dfn]);
    }
    if (fixture.contains("lumqFirstMessage")) nextNumber_ = fixture["lumqFirstMessage"].toInteger(5001);
    messageError_ = Latin1(fixture["lumqMessageError"].toString());
    noNumber_ = fixture["lumqNoNumber"].toBool(false);

    // No lock is needed here, as the handlers never change patients_.
    server.Register("LUMQDEMOG", {TMAccess::Context, false, [this](TMCall& call) {
        const std::string dfn = call.Value(0);
        auto it = patients_.find(dfn);
        if (it != patients_.end()) return TMReply::Lines(it->second);
        std::vector<std::string> lines(21);
        lines[17] = "Patient " + dfn + " not found";
        return TMReply::Lines(lines);
    }});

    server.Register("LUMQ ELIG MSG", {TMAccess::Context, false, [this](TMCall& call) {
        if (!messageError_.empty()) return TMReply::MError(messageError_);
        TLumqMessage m;
        m.DUZ = call.Value(0);
        m.MailGroup = call.Value(1);
        m.Subject = call.Value(2);
        // An empty line travels as the byte 1; the server keeps it as an empty line.
        if (call.ParamCount() > 3)
            for (auto [subscript, line] : call.request.params[3].entries)
                m.Text.emplace_back(subscript, line == "\x01" ? std::string() : line);
        // Entries are counted, so a single empty line passes as text. Refusals come before the
        // lock and use up no number.
        if (m.MailGroup.empty() || m.Text.empty()) return TMReply::MError("LUMQ ELIG MSG needs a mail group and text");
        std::lock_guard<std::mutex> lock(mutex_);
        // Numbering and storing share one lock, so list order matches number order: 5001, then
        // 5002.
        m.Number = std::to_string(nextNumber_++);
        messages_.push_back(m);
        return noNumber_ ? TMReply::Lines({}) : TMReply::Lines({m.Number});
    }});
}
