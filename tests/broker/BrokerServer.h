// An in-process simulated server with the broker's and the sign-on's procedures answered from
// settings the test changes, and a broker pointed at it. The message boxes and the client
// agent's start are recorded.
#pragma once
#include "BrokerChecks.h"
#include "Hash.h"
#include "MServer.h"
#include "MessageBox.h"
#include "ProcedureGroups.h"
#include "ProgramStart.h"
#include "Trpcb.h"

#include <QCoreApplication>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

// The replies of the simulated server's procedures; guarded, since handlers run on the
// server's threads.
struct SignonReplies {
    std::vector<std::string> setup = {"SRV", "VOL", "UCI", "9200", "", "0", "DOMAIN.EXAMPLE", "1"};
    // "KVY AV CODE" by decoded codes (or the raw handle); anything else is refused.
    std::map<std::string, std::vector<std::string>> av = {{"abc;def", {"77", "0", "0", "", "", "0"}}};
    std::vector<std::string> userInfo = {"77", "DOE,JANE", "Jane Doe", "512", "NURSE", "MEDICINE", "EN", "300"};
    std::vector<std::string> divisions = {"0"};
    std::string divisionSet = "1";
    std::string brokerInfo = "15";
    // "PZK CREATE CONTEXT" by decoded name: "1", "0", or "!" + text to refuse with that text.
    std::map<std::string, std::string> contexts = {{"", "1"}, {"LUMQ JOVR3", "1"}, {"ZERO", "0"},
        {"NOPE", "!The user does not have access to option NOPE"}, {"BROKEN", "!Context file is locked"}};
};

class BrokerServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto reg = [this](const std::string& name, std::function<TMReply(TMCall&)> fn) {
            server.Register(name, TMProcedure{TMAccess::SignOn, false, std::move(fn)});
        };
        reg("KVY SIGNON SETUP", [this](TMCall&) { return TMReply::Lines(Get().setup); });
        reg("KVY AV CODE", [this](TMCall& c) {
            const SignonReplies r = Get();
            const std::string raw = c.Value(0);
            for (const std::string& key : {c.server.DecryptText(raw), raw}) {
                auto it = r.av.find(key);
                if (it != r.av.end()) return TMReply::Lines(it->second);
            }
            return TMReply::Lines({"0", "0", "0", "Not a valid ACCESS CODE/VERIFY CODE pair."});
        });
        reg("KVY GET USER INFO", [this](TMCall&) {
            std::lock_guard<std::mutex> lock(mutex);
            std::vector<std::string> lines = replies.userInfo;
            if (lines.size() > 3 && !divisionsSent.empty() && replies.divisionSet == "1") lines[3] = divisionsSent.back();
            return TMReply::Lines(lines);
        });
        reg("KVY DIVISION GET", [this](TMCall&) { return TMReply::Lines(Get().divisions); });
        reg("KVY DIVISION SET", [this](TMCall& c) {
            std::lock_guard<std::mutex> lock(mutex);
            divisionsSent.push_back(c.Value(0));
            return TMReply::Value(replies.divisionSet);
        });
        reg("PZK GET BROKER INFO", [this](TMCall&) { return TMReply::Lines({Get().brokerInfo}); });
        reg("PZK IM HERE", [](TMCall&) { return TMReply::Value("1"); });
        reg("PZK CREATE CONTEXT", [this](TMCall& c) {
            const SignonReplies r = Get();
            const std::string name = c.server.DecryptText(c.Value(0));
            auto it = r.contexts.find(name);
            const std::string answer = it == r.contexts.end() ? "0" : it->second;
            if (!answer.empty() && answer[0] == '!') return TMReply::Refuse(answer.substr(1));
            return TMReply::Value(answer);
        });
        // Answers with its parameters' values, one line each.
        reg("ECHO", [](TMCall& c) {
            std::vector<std::string> lines;
            for (size_t i = 0; i < c.ParamCount(); ++i) lines.push_back(c.Value(i));
            if (lines.empty()) lines.push_back("(none)");
            return TMReply::Lines(lines);
        });
        server.Start(0);
        oldBoxes = orvel::SetMessageBoxHandler([this](const orvel::MessageBoxRequest& r) {
            boxes.push_back(r.Text);
            return int(orvel::mrOk);
        });
        oldStarter = orvel::SetProgramStarter([this](const orvel::ProgramStartRequest& r) {
            started.push_back(r);
            return 2;  // the client agent is not installed
        });
    }
    void TearDown() override {
        orvel::SetMessageBoxHandler(oldBoxes);
        orvel::SetProgramStarter(oldStarter);
        server.Stop();
    }

    SignonReplies Get() {
        std::lock_guard<std::mutex> lock(mutex);
        return replies;
    }
    template <class F> void Change(F f) {
        std::lock_guard<std::mutex> lock(mutex);
        f(replies);
    }
    std::vector<std::string> DivisionsSent() {
        std::lock_guard<std::mutex> lock(mutex);
        return divisionsSent;
    }

    // A broker aimed at the server, signing on with the fixture's codes unless told otherwise.
    void Aim(orvel::TZUZIrezav& b, const std::string& codes = "abc;def") {
        b.SetServer("127.0.0.1");
        b.SetListenerPort(server.Port());
        b.SetAccessVerifyCodes(codes);
    }
    std::unique_ptr<orvel::TZUZIrezav> MakeBroker(const std::string& codes = "abc;def") {
        auto b = std::make_unique<orvel::TZUZIrezav>(nullptr);
        Aim(*b, codes);
        return b;
    }

    // The procedure names of the calls the server received, handshakes and closing left out.
    std::vector<std::string> Calls() {
        std::vector<std::string> names;
        for (const TMLoggedRequest& r : server.CallLog())
            if (r.kind == TMRequestKind::Call) names.push_back(r.procedure);
        return names;
    }
    int Count(const std::string& kindOrName) {
        int n = 0;
        for (const TMLoggedRequest& r : server.CallLog()) {
            if (kindOrName == "connect" ? r.kind == TMRequestKind::Connect
                : kindOrName == "close" ? r.kind == TMRequestKind::Close
                                        : r.procedure == kindOrName)
                ++n;
        }
        return n;
    }
    // The server notices a closed connection on its own thread: wait for it (bounded).
    bool WaitOpenConnections(int n) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server.OpenConnections() != n) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Nothing of the brokers is left open: no connection at the server, no connection lists.
    void ExpectNothingLeftOpen() {
        EXPECT_TRUE(WaitOpenConnections(0));
        EXPECT_FALSE(orvel::BrokerConnections);
        EXPECT_FALSE(orvel::BrokerAllConnections);
    }
    static std::string SignOnFailedMessage() {
        return "Error encountered.\r\nFunction was: \r\nError was: Sign-on was not completed.";
    }

    MServer server{QJsonObject{}, ProcedureGroups()};
    std::mutex mutex;
    SignonReplies replies;
    std::vector<std::string> divisionsSent;
    std::vector<std::string> boxes;
    std::vector<orvel::ProgramStartRequest> started;
    orvel::MessageBoxHandler oldBoxes;
    orvel::ProgramStarter oldStarter;
};

// A broker that can be handed the socket of another one, as the broker's own context call does.
class SharingBroker : public orvel::TZUZIrezav {
public:
    using orvel::TZUZIrezav::TZUZIrezav;
    void TakeSocket(int socket) { FSocket = socket; }
};
