// Broker and sign-on procedures of the simulated server, over the fixture's users.
//
// Fixture sections read here (all optional):
//   "server": {"name": "ORVEL-DEMO", "volume": "ROU", "uci": "VAH", "port": "9200",
//              "domain": "DEMO.ORVEL.ORG", "production": false, "timeout": 180}
//             port defaults to the port the server listens on; timeout is the server's
//             time-out in seconds ("PZK GET BROKER INFO").
//   "intro": ["line", ...]          the introductory text ("KVY INTRO MSG")
//   "autoSignOn": "DUZ"             this user is signed on without codes ("KVY SIGNON SETUP"
//                                   line 5 "1"); a server without required sign-on does the
//                                   same with no user at all
//   "verifyCode": {"minLength": 8, "help": "text"}   rules and help of a verify-code change
//   "users": [ {
//       "duz": "101", "accessCode": "DOC1234", "verifyCode": "PASS1234!",
//       "name": "DOCTOR,ALICE", "standardName": "Alice Doctor", "title": "PHYSICIAN",
//       "service": "MEDICINE", "language": "", "dtime": "300", "vpid": "...",  (vpid optional)
//       "divisions": [ {"ien": "1", "name": "MAIN", "id": "512", "default": true}, ... ],
//       "contexts": ["LUMQ JOVR3"],    the application contexts the user may use
//       "verifyCodeExpired": false,    the verify code must be changed at sign-on
//       "maySignOn": true,             false: the codes are right but sign-on is refused
//       "refusalText": "...",          the text shown then
//       "greeting": ["line", ...],     the post-sign-on message lines
//       "appHandle": "..."             a handle that signs this user on when "KVY AV CODE"
//                                      receives it unchanged (sign-on with another
//                                      application's handle)
//   } ]
// Codes are compared in upper case, as the client sends them: the fixture's codes are turned to
// upper case when read, and what arrives is compared exactly. A verify-code change stores the new
// code for the rest of the server's run.
#include "ProceduresSignon.h"

#include "Exceptions.h"

#include <QJsonArray>

#include <algorithm>
#include <cctype>
#include <memory>
#include <set>

using namespace orvel;

namespace {

struct TDivision {
    std::string ien, name, id;
    bool isDefault = false;
};

struct TUser {
    std::string duz, access, verify;
    std::string name, standardName, title, service, language, dtime, vpid;
    bool hasVpid = false;
    std::vector<TDivision> divisions;
    std::set<std::string> contexts;
    bool verifyExpired = false;
    bool maySignOn = true;
    std::string refusal;
    std::vector<std::string> greeting;
    std::string appHandle;
};

struct TSignonData {
    std::string serverName = "ORVEL-SIM", volume = "ROU", uci = "VAH", port, domain = "SIM.ORVEL.ORG";
    bool production = false;
    std::string timeout = "180";
    std::vector<std::string> intro;
    std::string autoSignOn;
    size_t minVerify = 8;
    std::string avHelp;
    std::vector<TUser> users;

    TUser* ByDuz(const std::string& duz) {
        for (auto& u : users)
            if (!duz.empty() && u.duz == duz) return &u;
        return nullptr;
    }
};

std::string Upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A fixture value as text: strings as they are, numbers in decimal.
std::string Text(const QJsonValue& v, const std::string& fallback = "") {
    if (v.isString()) return ServerText(v.toString());
    if (v.isDouble()) return std::to_string(v.toInteger());
    return fallback;
}

std::vector<std::string> TextLines(const QJsonValue& v) {
    std::vector<std::string> out;
    if (v.isArray())
        for (const QJsonValue& l : v.toArray()) out.push_back(Text(l));
    else if (v.isString()) {
        const std::string s = ServerText(v.toString());
        size_t start = 0;
        for (size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1) out.push_back(s.substr(start, nl - start));
        if (start < s.size()) out.push_back(s.substr(start));
    }
    return out;
}

std::shared_ptr<TSignonData> ReadFixture(const QJsonObject& f) {
    auto d = std::make_shared<TSignonData>();
    const QJsonObject server = f.value("server").toObject();
    d->serverName = Text(server.value("name"), d->serverName);
    d->volume = Text(server.value("volume"), d->volume);
    d->uci = Text(server.value("uci"), d->uci);
    d->port = Text(server.value("port"));
    d->domain = Text(server.value("domain"), d->domain);
    d->production = server.value("production").toBool(false);
    d->timeout = Text(server.value("timeout"), d->timeout);
    d->intro = TextLines(f.value("intro"));
    if (d->intro.empty()) d->intro = {"Welcome to the simulated ORVEL server."};
    d->autoSignOn = Text(f.value("autoSignOn"));
    const QJsonObject vc = f.value("verifyCode").toObject();
    d->minVerify = static_cast<size_t>(std::max<qint64>(1, vc.value("minLength").toInteger(8)));
    d->avHelp = Text(vc.value("help"), "Enter a new VERIFY code of " + std::to_string(d->minVerify) +
                                          " to 20 characters, with letters and numbers or punctuation, different "
                                          "from your ACCESS code and from your current VERIFY code.");
    std::set<std::string> duzs, accesses;
    int index = 0;
    for (const QJsonValue& uv : f.value("users").toArray()) {
        const QJsonObject o = uv.toObject();
        const std::string where = "The fixture's user " + std::to_string(index++);
        TUser u;
        u.duz = Text(o.value("duz"));
        if (u.duz.empty()) throw Exception(where + " has no \"duz\".");
        if (!duzs.insert(u.duz).second) throw Exception(where + " repeats the duz " + u.duz + ".");
        u.access = Upper(Text(o.value("accessCode")));
        u.verify = Upper(Text(o.value("verifyCode")));
        if (u.access.find(';') != std::string::npos) throw Exception(where + " has an access code with \";\".");
        if (!u.access.empty() && !accesses.insert(u.access).second)
            throw Exception(where + " repeats another user's access code.");
        u.name = Text(o.value("name"));
        u.standardName = Text(o.value("standardName"));
        u.title = Text(o.value("title"));
        u.service = Text(o.value("service"));
        u.language = Text(o.value("language"));
        u.dtime = Text(o.value("dtime"), "300");
        u.hasVpid = o.contains("vpid");
        u.vpid = Text(o.value("vpid"));
        for (const QJsonValue& dv : o.value("divisions").toArray()) {
            const QJsonObject dob = dv.toObject();
            u.divisions.push_back({Text(dob.value("ien")), Text(dob.value("name")), Text(dob.value("id")),
                                   dob.value("default").toBool(false)});
        }
        for (const QJsonValue& c : o.value("contexts").toArray()) u.contexts.insert(Text(c));
        u.verifyExpired = o.value("verifyCodeExpired").toBool(false);
        u.maySignOn = o.value("maySignOn").toBool(true);
        u.refusal = Text(o.value("refusalText"), "Your sign-on is not permitted at this time.");
        u.greeting = TextLines(o.value("greeting"));
        u.appHandle = Text(o.value("appHandle"));
        d->users.push_back(std::move(u));
    }
    if (!d->autoSignOn.empty() && !d->ByDuz(d->autoSignOn))
        throw Exception("The fixture's \"autoSignOn\" names no user: " + d->autoSignOn + ".");
    return d;
}

// The user's division in force: the one chosen at sign-on, else the default, else the only one.
const TDivision* CurrentDivision(const TUser& u, const std::string& chosen) {
    for (const auto& d : u.divisions)
        if (!chosen.empty() && d.id == chosen) return &d;
    for (const auto& d : u.divisions)
        if (d.isDefault) return &d;
    return u.divisions.empty() ? nullptr : &u.divisions.front();
}

void SignOn(TMSession& s, const TUser& u) {
    s.signedOn = true;
    s.duz = u.duz;
    s.pendingDuz.clear();
    s.division.clear();
}

bool HasLetter(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return std::isalpha(c); });
}
bool HasNonLetter(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](unsigned char c) { return !std::isalpha(c); });
}

} // namespace

void TSignonProcedures::Register(MServer& server) {
    const std::shared_ptr<TSignonData> d = ReadFixture(server.Fixture());

    server.Register("KVY SIGNON SETUP", {TMAccess::SignOn, false, [d](TMCall& c) {
        const TUser* autoUser = d->ByDuz(d->autoSignOn);
        const bool noCodes = autoUser || !c.server.SignOnRequired();
        if (autoUser) SignOn(c.session, *autoUser);
        else if (noCodes) c.session.signedOn = true;
        return TMReply::Lines({d->serverName, d->volume, d->uci, d->port.empty() ? std::to_string(c.server.Port()) : d->port,
                               "0", noCodes ? "1" : "0", d->domain, d->production ? "1" : "0"});
    }});

    server.Register("KVY INTRO MSG", {TMAccess::SignOn, false, [d](TMCall&) { return TMReply::Lines(d->intro); }});

    server.Register("KVY AV CODE", {TMAccess::SignOn, true, [d](TMCall& c) {
        const std::string codes = c.server.DecryptText(c.Value(0));
        const size_t semi = codes.find(';');
        const std::string access = codes.substr(0, semi);
        const std::string verify = semi == std::string::npos ? std::string() : codes.substr(semi + 1);
        TUser* user = nullptr;
        for (auto& u : d->users)
            if (!access.empty() && u.access == access && !u.verify.empty() && u.verify == verify) user = &u;
        for (auto& u : d->users)
            if (!user && !u.appHandle.empty() && u.appHandle == c.Value(0)) user = &u;
        if (!user)
            return TMReply::Lines({"0", "0", "0", "Not a valid ACCESS CODE/VERIFY CODE pair.", "0", "0"});
        // Line 0 stays empty (neither a user nor "0"), so a sign-on without window reports the
        // reason of line 3 as well.
        if (!user->maySignOn) return TMReply::Lines({"", "1", "0", user->refusal, "0", "0"});
        if (user->verifyExpired) {
            c.session.pendingDuz = user->duz;
            return TMReply::Lines({"0", "0", "1", "VERIFY CODE must be changed before continued use.", "0", "0"});
        }
        SignOn(c.session, *user);
        std::vector<std::string> lines = {user->duz, "0", "0", "", "0", std::to_string(user->greeting.size())};
        lines.insert(lines.end(), user->greeting.begin(), user->greeting.end());
        return TMReply::Lines(lines);
    }});

    server.Register("KVY CVC", {TMAccess::SignOn, true, [d](TMCall& c) {
        TUser* user = d->ByDuz(c.session.signedOn ? c.session.duz : c.session.pendingDuz);
        if (!user) return TMReply::Lines({"1", "You are not signed on."});
        const std::string all = c.Value(0);
        std::vector<std::string> codes;
        size_t start = 0;
        for (size_t caret; (caret = all.find('^', start)) != std::string::npos; start = caret + 1)
            codes.push_back(all.substr(start, caret - start));
        codes.push_back(all.substr(start));
        if (codes.size() != 3) return TMReply::Lines({"1", "The change needs the old, the new and the confirmed code."});
        for (auto& code : codes) code = c.server.DecryptText(code);
        const std::string &oldCode = codes[0], &newCode = codes[1], &confirm = codes[2];
        std::string why;
        if (oldCode != user->verify) why = "The current VERIFY code is not correct.";
        else if (newCode == oldCode) why = "The new VERIFY code must be different from the current one.";
        else if (newCode.size() < d->minVerify)
            why = "The VERIFY code must be at least " + std::to_string(d->minVerify) + " characters long.";
        else if (newCode.size() > 20) why = "The VERIFY code must be at most 20 characters long.";
        else if (!HasLetter(newCode) || !HasNonLetter(newCode))
            why = "The VERIFY code must contain letters and numbers or punctuation.";
        else if (newCode == user->access) why = "The VERIFY code must not be the same as the ACCESS code.";
        else if (confirm != newCode) why = "The confirmation does not match the new VERIFY code.";
        if (!why.empty()) return TMReply::Lines({"1", why});
        user->verify = newCode;
        user->verifyExpired = false;
        if (!c.session.signedOn) SignOn(c.session, *user);
        return TMReply::Lines({"0"});
    }});

    server.Register("KVY AV HELP", {TMAccess::SignOn, false, [d](TMCall&) { return TMReply::Lines({d->avHelp}); }});

    server.Register("KVY GET USER INFO", {TMAccess::Broker, false, [d](TMCall& c) {
        const TUser* u = d->ByDuz(c.session.duz);
        if (!u) return TMReply::Lines({"0", "", "", "", "", "", "", "300"});
        const TDivision* div = CurrentDivision(*u, c.session.division);
        std::vector<std::string> lines = {u->duz, u->name, u->standardName,
                                          div ? div->ien + "^" + div->name + "^" + div->id : std::string(),
                                          u->title, u->service, u->language, u->dtime};
        if (u->hasVpid) lines.push_back(u->vpid);
        return TMReply::Lines(lines);
    }});

    server.Register("KVY DIVISION GET", {TMAccess::Broker, false, [d](TMCall& c) {
        const TUser* u = d->ByDuz(c.Value(0).empty() ? c.session.duz : c.Value(0));
        if (!u || u->divisions.size() < 2) return TMReply::Lines({"0"});
        std::vector<std::string> lines = {std::to_string(u->divisions.size())};
        for (const auto& div : u->divisions)
            lines.push_back(div.ien + "^" + div.name + "^" + div.id + "^" + (div.isDefault ? "1" : "0"));
        return TMReply::Lines(lines);
    }});

    server.Register("KVY DIVISION SET", {TMAccess::Broker, false, [d](TMCall& c) {
        const TUser* u = d->ByDuz(c.session.duz);
        const std::string id = c.Value(0);
        if (u)
            for (const auto& div : u->divisions)
                if (!id.empty() && div.id == id) {
                    c.session.division = id;
                    return TMReply::Lines({"1"});
                }
        return TMReply::Lines({"0"});
    }});

    server.Register("PZK CREATE CONTEXT", {TMAccess::Broker, false, [d](TMCall& c) {
        const std::string name = c.server.DecryptText(c.Value(0));
        if (name.empty() || !c.server.ContextRequired()) {
            c.session.context = name;
            return TMReply::Value("1");
        }
        c.session.context.clear();
        if (!c.server.ContextExists(name)) return TMReply::Refuse("The context '" + name + "' does not exist on server.");
        const TUser* u = d->ByDuz(c.session.duz);
        if (c.server.SignOnRequired() && (!u || !u->contexts.count(name)))
            return TMReply::Refuse("User " + (u ? u->name : std::string("(none)")) + " does not have access to option " + name);
        c.session.context = name;
        return TMReply::Value("1");
    }});

    server.Register("PZK GET BROKER INFO", {TMAccess::Broker, false, [d](TMCall&) { return TMReply::Lines({d->timeout}); }});

    server.Register("PZK IM HERE", {TMAccess::Broker, false, [](TMCall&) { return TMReply::Value("1"); }});
}
