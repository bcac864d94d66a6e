// Nothing unread before a request: a server that sends more bytes some time after a good reply,
// or closes the connection after it, in both modes and over TLS. The next call finds that out
// before it sends anything and fails with the error that says so; it never takes those bytes,
// or an earlier reply, for its own, and the connection is closed.
#include "BrokerChecks.h"
#include "ScriptedListener.h"
#include "StunnelFront.h"
#include "TlsCertificates.h"
#include "Wsockc.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

using namespace orvel;

namespace {

struct Mode {
    const char* what;
    bool callback;
    bool tls;
};

struct Case {
    const char* what;
    bool extraBytes;  // else the server closes the connection after the reply
    const char* action;
    int code;
    const char* mnemonic;
};

TEST(UnreadBytes, TheCallAfterGetsAnErrorNeverThoseBytes) {
    TlsCertificates certs;
    const Mode modes[] = {{"single", false, false}, {"callback", true, false}, {"single over TLS", false, true}};
    const Case cases[] = {
        {"bytes 100 ms after the reply", true,
         "send (unexpected bytes from the server were waiting unread; connection closed)", kWsaConnAborted, "WSAECONNABORTED"},
        {"the connection closed after the reply", false, "connection lost", 0, "the server closed the connection"},
    };
    for (const Mode& m : modes) {
        if (m.tls && !StunnelFront::Available()) {
            ADD_FAILURE() << "stunnel4 is not installed (scripts/deps.sh installs it)";
            continue;
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(m.what) + ", " + c.what);
            ScriptedListener server;
            std::unique_ptr<StunnelFront> front;
            if (m.tls) {
                front = std::make_unique<StunnelFront>(server.Port(), certs.Server().Cert, certs.Server().Key);
                ASSERT_TRUE(front->Started()) << front->Log();
            }
            TPZKWinsock t;
            const int handle = t.NetworkConnect({.Server = "127.0.0.1",
                                                 .ListenerPort = m.tls ? front->Port() : server.Port(),
                                                 .TimeOut = 30,
                                                 .OldConnectionOnly = m.callback,
                                                 .Tls = TTlsSettings{m.tls, certs.SiteCa(), ""}});
            ASSERT_GT(handle, 0);

            ScriptedListener::Reply good;
            good.Bytes = ScriptedListener::MakeReply("good");
            if (c.extraBytes) {
                // What the server sends later looks like a reply of its own.
                good.PauseAt = good.Bytes.size();
                good.Pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
                good.Bytes += ScriptedListener::MakeReply("stale");
            } else {
                good.CloseAfterReply = true;
            }
            server.AddReply(good);
            server.AddReply("own reply");
            std::string sec, app;
            EXPECT_EQ(t.tCall(handle, "ORVEL TEST", "0", nullptr, sec, app, 30), "good");
            // Once what the server sent last has come, the next call is made.
            ASSERT_TRUE(WaitUntilUnread(t.Socket()));
            const EBrokerError e = BrokerErrorOf([&] { t.tCall(handle, "ORVEL TEST", "0", nullptr, sec, app, 30); });
            EXPECT_EQ(e.Action, c.action);
            EXPECT_EQ(e.Code, c.code);
            EXPECT_EQ(e.Mnemonic, c.mnemonic);
            EXPECT_EQ(e.Message, "Error encountered.\r\nFunction was: " + std::string(c.action) +
                                     "\r\nError was: " + c.mnemonic);
            EXPECT_EQ(t.State(), TConnectionState::Failed);
            EXPECT_EQ(t.Failure(), e.Message);
            EXPECT_FALSE(t.Socket().IsOpen());
            EXPECT_TRUE(server.WaitIdle());
            EXPECT_EQ(server.Calls().size(), 1u);  // the second request never went out
            t.NetworkDisconnect(handle);           // nothing left to close
            EXPECT_EQ(server.Calls().size(), 1u);
        }
    }
}

} // namespace
