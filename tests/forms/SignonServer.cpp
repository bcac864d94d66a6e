/*
 * Plays the server side of a sign-on: it answers the client's calls with the replies a test has
 * scripted and keeps what arrived for the test to check. The constructor wraps each handler so
 * that the procedure's name is logged before the handler runs, and starts the server once they are
 * registered. Handlers and getters share the records under one mutex, and the getters return
 * copies, so a test can look at them while the server is still running.
 */
#include "SignonServer.h"

#include "MFunStr.h"

using namespace orvel;

SignonServer::SignonServer() {
    auto reg = [this](const std::string& name, bool secret, std::function<TMReply(TMCall&)> run) {
        server_.Register(name, TMProcedure{TMAccess::SignOn, secret, [this, name, run](TMCall& c) {
                                               {
                                                   // The lock ends with this block, before run(c):
                                                   // several handlers lock the same mutex, which is not
                                                   // recursive, so holding it across the call would
                                                   // deadlock.
                                                   std::lock_guard<std::mutex> l(m_);
                                                   procs_.push_back(name);
                                               }
                                               return run(c);
                                           }});
    };
    reg("KVY SIGNON SETUP", false, [this](TMCall&) { return TMReply::Lines(Setup); });
    reg("KVY INTRO MSG", false, [this](TMCall&) { return TMReply::Lines(Intro); });
    reg("KVY AV CODE", true, [this](TMCall& c) {
        std::lock_guard<std::mutex> l(m_);
        avRaw_.push_back(c.Value(0));
        avDecoded_.push_back(c.server.DecryptText(c.Value(0)));
        // With two scripted replies the calls use indexes 0, 1, 1 and so on. AVCode needs at least
        // one entry for this index to exist.
        const Lines& r = AVCode[std::min(avCalls_++, AVCode.size() - 1)];
        // A first line of "0" or blank is a refusal; anything else, such as "42", marks the
        // session signed on.
        if (!r.empty() && r[0] != "0" && r[0] != "") c.session.signedOn = true;
        return TMReply::Lines(r);
    });
    reg("KVY DIVISION GET", false, [this](TMCall&) { return TMReply::Lines(DivisionGet); });
    reg("KVY DIVISION SET", false, [this](TMCall& c) {
        std::lock_guard<std::mutex> l(m_);
        divSet_.push_back(c.Value(0));
        return TMReply::Lines(DivisionSet);
    });
    reg("KVY CVC", true, [this](TMCall& c) {
        std::lock_guard<std::mutex> l(m_);
        const std::string v = c.Value(0);
        cvcDecoded_.push_back({c.server.DecryptText(Piece(v, "^", 1)), c.server.DecryptText(Piece(v, "^", 2)),
                               c.server.DecryptText(Piece(v, "^", 3))});
        return TMReply::Lines(CVC[std::min(cvcCalls_++, CVC.size() - 1)]);
    });
    reg("KVY AV HELP", false, [this](TMCall&) {
        std::lock_guard<std::mutex> l(m_);
        ++helpCalls_;
        return TMReply::Lines(AVHelp);
    });
    reg("KVY GET USER INFO", false, [this](TMCall&) {
        std::lock_guard<std::mutex> l(m_);
        Lines info = UserInfo;
        // Patches a copy, so the script stays as set: after "512A" is chosen, the fourth line
        // changes from "512" to "512A".
        if (!divSet_.empty() && DivisionSet == Lines{"1"} && info.size() > 3) info[3] = divSet_.back();
        return TMReply::Lines(info);
    });
    reg("PZK GET BROKER INFO", false, [](TMCall&) { return TMReply::Lines({"300"}); });
    reg("PZK CREATE CONTEXT", false, [](TMCall&) { return TMReply::Value("1"); });
    reg("PZK IM HERE", false, [](TMCall&) { return TMReply::Value("1"); });
    server_.Start(0);
}

// The mutex and records are declared after server_ and so are destroyed before it; stopping first
// keeps a late call from touching them.
SignonServer::~SignonServer() { server_.Stop(); }

std::vector<std::string> SignonServer::AVCodesDecoded() const {
    std::lock_guard<std::mutex> l(m_);
    return avDecoded_;
}
std::vector<std::string> SignonServer::AVCodesRaw() const {
    std::lock_guard<std::mutex> l(m_);
    return avRaw_;
}
std::vector<SignonServer::Lines> SignonServer::CVCDecoded() const {
    std::lock_guard<std::mutex> l(m_);
    return cvcDecoded_;
}
std::vector<std::string> SignonServer::DivisionsSet() const {
    std::lock_guard<std::mutex> l(m_);
    return divSet_;
}
int SignonServer::AVHelpCalls() const {
    std::lock_guard<std::mutex> l(m_);
    return helpCalls_;
}
std::vector<std::string> SignonServer::Procedures() const {
    std::lock_guard<std::mutex> l(m_);
    return procs_;
}
