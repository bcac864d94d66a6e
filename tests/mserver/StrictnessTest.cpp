// The simulated server holds clients to what a real listener accepts: the format of the
// connection's handshake, an exact callback size field, a connection back only to the address
// the handshake came from; and it outlives a listener without descriptors. After each refusal
// it goes on serving.
#include "MServer.h"
#include "ProcedureGroups.h"
#include "RawClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <thread>

namespace {

// The server's log lines, as its sink receives them on its own threads.
class LogLines {
public:
    std::function<void(const std::string&)> Sink() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        };
    }
    int Count(const std::string& part) const {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& l : lines_) n += l.find(part) != std::string::npos;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

const std::string kEchoX = "literal \"x\"\r\n";

enum class TMode { None, Single, Callback };

// A connection to s after the handshake of mode (none, single, or connected back).
raw::Client Handshaken(MServer& s, TMode mode, raw::Listener& back) {
    raw::Client c;
    EXPECT_TRUE(c.Connect(s.Port()));
    if (mode == TMode::Single) {
        EXPECT_TRUE(c.Send(raw::SingleConnect()));
        EXPECT_EQ(c.Read().data, "accept");
    } else if (mode == TMode::Callback) {
        EXPECT_TRUE(c.Send(raw::CallbackConnect("127.0.0.1", back.Port())));
        EXPECT_EQ(c.Read().data, "accept");
        return back.Accept();
    }
    return c;
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

TEST(Strictness, AConnectionSpeaksTheFormatOfItsHandshakeOnly) {
    const std::string singleFirst = "The request is in the callback format, but this connection's handshake was in the single format.";
    const std::string callbackFirst = "The request is in the single format, but this connection's handshake was in the callback format.";
    struct Case {
        const char* what;
        TMode mode;
        std::string request;
        std::string refusal;
    };
    raw::Listener back;
    const std::vector<Case> cases = {
        {"callback call after a single-connection handshake", TMode::Single,
         raw::CallbackCall("ZZ ECHO", raw::L3("0x"), false), singleFirst},
        {"callback handshake after a single-connection handshake", TMode::Single,
         raw::CallbackConnect("127.0.0.1", back.Port()), singleFirst},
        {"single call on a connection made back", TMode::Callback, raw::SingleCall("ZZ ECHO", raw::Lit("x")),
         callbackFirst},
        {"single closing request on a connection made back", TMode::Callback, raw::SingleBye(), callbackFirst},
        {"call before any handshake", TMode::None, raw::SingleCall("ZZ ECHO", raw::Lit("x")),
         "The connection request must come first."},
    };
    LogLines log;  // outlives the server's threads
    MServer s{QJsonObject{}, ProcedureGroups()};
    s.SetLogSink(log.Sink());
    s.Start(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        raw::Client client = Handshaken(s, c.mode, back);
        ASSERT_GE(client.Fd(), 0);
        const int logged = log.Count("refused: " + c.refusal);
        ASSERT_TRUE(client.Send(c.request));
        const raw::Reply refused = client.Read();
        EXPECT_EQ(refused.security, c.refusal);
        EXPECT_EQ(refused.data, "");
        EXPECT_EQ(log.Count("refused: " + c.refusal), logged + 1);
        EXPECT_LT(back.Accept(100).Fd(), 0) << "the refused request made a connection back";

        // The connection goes on in its own format.
        if (c.mode == TMode::None) {
            ASSERT_TRUE(client.Send(raw::SingleConnect()));
            EXPECT_EQ(client.Read().data, "accept");
        }
        ASSERT_TRUE(client.Send(c.mode == TMode::Callback ? raw::CallbackCall("ZZ ECHO", raw::L3("0x"), false)
                                                         : raw::SingleCall("ZZ ECHO", raw::Lit("x"))));
        EXPECT_EQ(client.Read().data, kEchoX);
    }
}

TEST(Strictness, CallbackSizeFieldMustMatchExactly) {
    // A list of 50 entries of 2 KB: the request is over 100000 bytes, so a five-digit size field can
    // only hold its last five digits, which is what a client that does not check sends.
    std::string entries;
    for (int i = 0; i < 50; ++i) entries += "999" + std::string(999, 's') + "999" + std::string(999, 'v');
    const std::string oversized = raw::CallbackCall("ZZ ECHO", raw::L3("2.x"), true, entries + "000");
    ASSERT_GT(oversized.size(), 100010u);
    TMRequest r;
    EXPECT_EQ(DecodeRequest(oversized, r), TMRequestDecoder::TResult::Malformed);

    MServer s{QJsonObject{}, ProcedureGroups()};
    s.Start(0);
    raw::Listener back;
    raw::Client c = Handshaken(s, TMode::Callback, back);
    ASSERT_GE(c.Fd(), 0);
    c.Send(oversized);  // the server may close before it has read all of it
    const raw::Reply reply = c.Read();
    EXPECT_EQ(reply.data.find("list"), std::string::npos) << "the request was served";
    EXPECT_TRUE(reply.closed || c.ClosedByServer());

    raw::Client next = Handshaken(s, TMode::Callback, back);  // others are still served
    ASSERT_TRUE(next.Send(raw::CallbackCall("ZZ ECHO", raw::L3("0x"), false)));
    EXPECT_EQ(next.Read().data, kEchoX);
}

TEST(Strictness, TheConnectionBackGoesOnlyToTheAddressOfTheHandshake) {
    LogLines log;  // outlives the server's threads
    MServer s{QJsonObject{}, ProcedureGroups()};
    s.SetLogSink(log.Sink());
    s.Start(0);
    raw::Listener other("127.0.0.2");
    struct Case {
        const char* what;
        std::string from, named;
        bool made;
    };
    for (const Case& c : {Case{"another address named", "127.0.0.1", "127.0.0.2", false},
                          Case{"the other way round", "127.0.0.2", "127.0.0.1", false},
                          Case{"its own address", "127.0.0.2", "127.0.0.2", true}}) {
        SCOPED_TRACE(c.what);
        raw::Listener named(c.named);
        raw::Client first;
        ASSERT_TRUE(first.Connect(s.Port(), c.from));
        ASSERT_TRUE(first.Send(raw::CallbackConnect(c.named, named.Port())));
        EXPECT_EQ(first.Read().data, c.made ? "accept" : "(connection lost)");
        raw::Client made = named.Accept(c.made ? 5000 : 300);
        EXPECT_EQ(made.Fd() >= 0, c.made);
        if (c.made) {
            ASSERT_TRUE(made.Send(raw::CallbackCall("ZZ ECHO", raw::L3("0x"), false)));
            EXPECT_EQ(made.Read().data, kEchoX);
        } else {
            EXPECT_EQ(log.Count("names the address " + c.named + ", not its own"), 1);
        }
    }
}

TEST(Strictness, OutOfDescriptorsTheListenerWaitsInsteadOfSpinningAndThenServesAgain) {
    LogLines log;  // outlives the server's threads
    MServer s{QJsonObject{}, ProcedureGroups()};
    s.SetLogSink(log.Sink());
    s.Start(0);
    {
        // Every thread of the server has run before descriptors run out (a sanitizer's first
        // checks in a new thread may need a descriptor of their own).
        raw::Listener unused;
        raw::Client warm = Handshaken(s, TMode::Single, unused);
    }
    raw::Client c;
    ASSERT_TRUE(c.Open());  // the client's descriptor exists before the limit is lowered
    const int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lowestFree, 0);
    close(lowestFree);
    rlimit normal{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &normal), 0);
    rlimit none = normal;
    none.rlim_cur = static_cast<rlim_t>(lowestFree);  // no new descriptor in this process
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);

    const bool connected = c.Connect(s.Port());  // queued; the server's accept fails with EMFILE
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &normal), 0);

    ASSERT_TRUE(connected);
    EXPECT_LT(cpu, 0.2 * wall) << "the listener spun while accept failed";
    EXPECT_EQ(log.Count("accept: Too many open files"), 1);
    ASSERT_TRUE(c.Send(raw::SingleConnect()));
    EXPECT_EQ(c.Read().data, "accept");
    ASSERT_TRUE(c.Send(raw::SingleCall("ZZ ECHO", raw::Lit("x"))));
    EXPECT_EQ(c.Read().data, kEchoX);
}
