// The transport trace (logging category "orvel.transport") over real connects, calls and
// failures against the simulated server's fixture users: what each record carries, that no
// value, code or reply text is ever in it, and that nothing is recorded with the category off.
#include "Hash.h"
#include "MServer.h"
#include "MessageBox.h"
#include "ProcedureGroups.h"
#include "ProgramStart.h"
#include "RefusedPort.h"
#include "SignonFixture.h"
#include "Trpcb.h"
#include "TrpcbStream.h"

#include <QLoggingCategory>
#include <gtest/gtest.h>
#include <mutex>
#include <regex>

using namespace orvel;

namespace {

// Runs a broker client against a server in the same process and compares the exact text of the
// trace records it leaves. Collect is Qt's message handler for the length of each test and appends
// the records of one category to gLines, under gLinesMutex; the tests read copies of them through
// Lines and LinesStartingWith. A test switches the category first, then connects and calls, then
// compares. Expected records are built from the live port and reply sizes, and the connection
// codes are searched for both plain and encoded.
std::mutex gLinesMutex;
std::vector<std::string> gLines;

// Qt may call this from whichever thread logs, hence the lock. The null check comes first because
// a std::string cannot be made from a null pointer. Messages of other categories are dropped, so
// they are not printed while this handler is installed.
void Collect(QtMsgType, const QMessageLogContext& context, const QString& message) {
    if (!context.category || std::string(context.category) != "orvel.transport") return;
    std::lock_guard<std::mutex> lock(gLinesMutex);
    gLines.push_back(message.toStdString());
}

// Text as a record quotes it: CR and LF escaped.
std::string Escaped(const std::string& text) {
    std::string out;
    // Four characters a, CR, LF, b become the six characters a\r\nb. Quotes and backslashes pass
    // through unchanged.
    for (const char c : text) out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

// Every encoded form of text with the table in force (the first and last characters name the
// two rows, which each encoding picks at random), checked against the server's decoding.
std::vector<std::string> EveryEncodingOf(const std::string& text) {
    const TCipherPad pad = CipherPad();
    std::vector<std::string> forms;
    for (int a = 0; a < CipherPadRows; ++a)
        for (int b = 0; b < CipherPadRows; ++b) {
            // With a equal to b each character would map to itself, and the plain text would be
            // listed as an encoding.
            if (a == b) continue;
            std::string middle;
            // A character is looked up by its position in row a and replaced by the one at that
            // position in row b. Each character of text must therefore occur in row a, or find
            // gives npos and the index is out of range.
            for (const char c : text) middle += pad[b][pad[a].find(c)];
            // A row number is sent as the character 32 above it: row 0 is a space, row 1 is "!".
            const std::string encoded = char(a + 32) + middle + char(b + 32);
            EXPECT_EQ(Decrypt(encoded, pad), text);
            // The row characters are left off, so a search finds the encoded text whatever stands
            // around it.
            forms.push_back(middle);
        }
    return forms;
}

class TransportTrace : public ::testing::Test {
protected:
    void SetUp() override {
        // The port is read back from server.Port(), so the server has to be started before Broker
        // is called.
        server.Start(0);
        // Program starts and message boxes are answered here, so no test launches a program or
        // waits for a click.
        SetProgramStarter([](const ProgramStartRequest&) { return 2; });
        SetMessageBoxHandler([](const MessageBoxRequest&) { return int(mrOk); });
        ClearLines();
        oldHandler = qInstallMessageHandler(Collect);
    }
    void TearDown() override {
        // The handler and the filter rules belong to the whole process; left in place, they would
        // carry over into the next test.
        qInstallMessageHandler(oldHandler);
        QLoggingCategory::setFilterRules(QString());
        SetProgramStarter({});
        SetMessageBoxHandler({});
        server.Stop();
    }
    static void TraceOn(bool on) {
        QLoggingCategory::setFilterRules(on ? "orvel.transport.debug=true" : "orvel.transport.debug=false");
    }
    // Port 0 stands for the fixture server's own port. The broker is only set up here: the caller
    // connects it with SetConnected(true) and then reads the outcome from Connected and RPCBError.
    std::unique_ptr<TZUZIrezav> Broker(const std::string& codes, int port = 0) {
        auto b = std::make_unique<TZUZIrezav>(nullptr);
        b->SetServer("127.0.0.1");
        b->SetListenerPort(port ? port : server.Port());
        b->SetAccessVerifyCodes(codes);
        b->SetShowErrorMsgs(semQuiet);
        return b;
    }
    static void ClearLines() {
        std::lock_guard<std::mutex> lock(gLinesMutex);
        gLines.clear();
    }
    // Returns a copy, so callers can loop over it without holding the mutex that Collect needs.
    static std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(gLinesMutex);
        return gLines;
    }
    static std::vector<std::string> LinesStartingWith(const std::string& start) {
        std::vector<std::string> found;
        for (const std::string& line : Lines())
            if (line.rfind(start, 0) == 0) found.push_back(line);
        return found;
    }
    MServer server{ParseFixture(kSignonFixture), ProcedureGroups()};
    QtMessageHandler oldHandler = nullptr;
};

const char* const kCodes = "SOLO1234;SOLO1234!";
// These values are unusual on purpose: a hit in a record can then only come from the parameter
// itself. Their lengths matter too: 17 bytes here, 5 and 14 for the list's subscript and value.
const char* const kLiteral = "Kz9-literal-VALUE";
const char* const kSubscript = "Qsub7";
const char* const kListValue = "Lv8-list-VALUE";

TEST_F(TransportTrace, ConnectAndCallsCarryNamesSizesAndTimesOnly) {
    TraceOn(true);
    auto b = Broker(kCodes);
    b->SetConnected(true);
    ASSERT_TRUE(b->Connected()) << b->RPCBError;
    // Without a context the server refuses ZZ ECHO, as FailuresCarryTheBrokerErrorWithoutTheCodes
    // shows.
    ASSERT_TRUE(b->CreateContext("LUMQ JOVR3"));
    b->SetRemoteProcedure("ZZ ECHO");
    SetLiteralParam(b->Param(), 0, kLiteral);
    b->Param()[1].PType = list;
    b->Param()[1].Mult().SetFMultiple(kSubscript, kListValue);
    const std::string reply = b->strCall();
    ASSERT_EQ(b->RPCBError, "");
    // The reply has to hold the list value, or its absence from the records would prove nothing
    // about reply text.
    ASSERT_NE(reply.find(kListValue), std::string::npos);

    const std::vector<std::string> lines = Lines();
    ASSERT_FALSE(lines.empty());
    // The connect comes first, before the sign-on's calls.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("connect host=127\\.0\\.0\\.1 port=" + std::to_string(server.Port()) +
                                                      " mode=\"single connection\" ok time=[0-9]+\\.[0-9]{2}ms")))
        << lines[0];
    // The sign-on's calls are there, the one with the codes without even their sizes.
    const std::vector<std::string> av = LinesStartingWith("call \"KVY AV CODE\" ");
    ASSERT_EQ(av.size(), 1u);
    EXPECT_TRUE(std::regex_match(av[0], std::regex("call \"KVY AV CODE\" params=1 sizes=\\(withheld\\) reply=[0-9]+ time=.*")))
        << av[0];
    EXPECT_EQ(LinesStartingWith("call \"KVY GET USER INFO\" params=0 sizes=[] reply=").size(), 1u);
    // The application's call: its parameters' sizes (a list: entries and bytes), the reply's size.
    const std::string echo = "call \"ZZ ECHO\" params=2 sizes=[" + std::to_string(std::string(kLiteral).size()) +
                             ",list(1)=" + std::to_string(std::string(kSubscript).size() + std::string(kListValue).size()) +
                             "] reply=" + std::to_string(reply.size()) + " time=";
    // With these constants the record reads sizes=[17,list(1)=19]: 17 bytes of literal, then one
    // entry of 5 + 14 bytes.
    EXPECT_EQ(LinesStartingWith(echo).size(), 1u) << echo;

    // Every line is a connect or a call record; none holds a value, a code or reply text.
    std::vector<std::string> secrets = {"SOLO1234", kLiteral, kSubscript, kListValue, "SOLO,DAN", "TEST.ORVEL.ORG"};
    // The rows are picked at random for each encoding, so the test cannot know which form was sent
    // and looks for all of them.
    for (const std::string& form : EveryEncodingOf(kCodes)) secrets.push_back(form);
    for (const std::string& line : lines) {
        EXPECT_TRUE(line.rfind("connect ", 0) == 0 || line.rfind("call ", 0) == 0) << line;
        for (const std::string& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

// A server named by a name: the record adds the address the connection reached (the simulated
// server listens on 127.0.0.1 only, so that is the one, whatever else the name stands for). An
// address written as the server needs no second mention (the test above).
TEST_F(TransportTrace, ConnectToANameShowsTheAddressReached) {
    TraceOn(true);
    auto b = Broker(kCodes);
    b->SetServer("localhost");
    b->SetConnected(true);
    ASSERT_TRUE(b->Connected()) << b->RPCBError;
    const std::vector<std::string> connects = LinesStartingWith("connect ");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].rfind("connect host=localhost port=" + std::to_string(server.Port()) +
                                    " address=127.0.0.1 mode=\"single connection\" ok time=",
                                0),
              0u)
        << connects[0];
}

TEST_F(TransportTrace, ConnectShowsTheModeAndAFallback) {
    TraceOn(true);
    const struct {
        const char* what;
        bool callbackOnlyServer;
        bool oldConnectionOnly;
        const char* record;
    } cases[] = {
        {"single connection", false, false, " mode=\"single connection\" ok time="},
        {"callback after single connection failed", true, false,
         " mode=\"callback\" fallback=\"after single connection failed\" ok time="},
        {"callback only", false, true, " mode=\"callback\" ok time="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMFaults faults;
        faults.callbackOnly = c.callbackOnlyServer;
        server.SetFaults(faults);
        ClearLines();
        auto b = Broker(kCodes);
        b->SetOldConnectionOnly(c.oldConnectionOnly);
        b->SetConnected(true);
        ASSERT_TRUE(b->Connected()) << b->RPCBError;
        const std::vector<std::string> connects = LinesStartingWith("connect ");
        ASSERT_EQ(connects.size(), 1u);
        const std::string start = "connect host=127.0.0.1 port=" + std::to_string(server.Port()) + c.record;
        EXPECT_EQ(connects[0].rfind(start, 0), 0u) << connects[0];
    }
}

TEST_F(TransportTrace, FailuresCarryTheBrokerErrorWithoutTheCodes) {
    TraceOn(true);
    // A connect that nobody answers: tried as a single connection, then as the callback.
    const TRefusedPort nobodyListens;
    const int closed = nobodyListens.Port();
    auto nobody = Broker(kCodes, closed);
    nobody->SetConnected(true);
    ASSERT_FALSE(nobody->Connected());
    // at(0) throws when no record was made, so the test fails there instead of reading past the
    // end of an empty vector.
    EXPECT_EQ(LinesStartingWith("connect ").at(0).rfind("connect host=127.0.0.1 port=" + std::to_string(closed) +
                                                            " mode=\"callback\" fallback=\"after single connection failed\" failed time=",
                                                        0),
              0u);
    // The line breaks of the message appear as backslash and letter, which keeps the record on one
    // line.
    EXPECT_EQ(LinesStartingWith("failure ").at(0),
              "failure action=\"connect\" code=10061 mnemonic=\"WSAECONNREFUSED\" "
              "text=\"Error encountered.\\r\\nFunction was: connect\\r\\nError was: WSAECONNREFUSED\"");

    // A sign-on refused, and a call the server refuses.
    ClearLines();
    auto refused = Broker("SOLO1234;WRONGVERIFY9!");
    refused->SetConnected(true);
    ASSERT_FALSE(refused->Connected());
    // This failure has no action, so nothing follows "Function was: " in the text either.
    EXPECT_EQ(LinesStartingWith("failure ").at(0),
              "failure action=\"\" code=20004 mnemonic=\"Sign-on was not completed.\" "
              "text=\"Error encountered.\\r\\nFunction was: \\r\\nError was: Sign-on was not completed.\"");
    auto b = Broker(kCodes);
    b->SetConnected(true);
    ASSERT_TRUE(b->Connected()) << b->RPCBError;
    b->SetRemoteProcedure("ZZ ECHO");  // outside its context
    SetLiteralParam(b->Param(), 0, kLiteral);
    b->strCall();
    ASSERT_FALSE(b->RPCBError.empty());
    const std::vector<std::string> failures = LinesStartingWith("failure ");
    // Nothing was cleared since the refused sign-on, so its record is failures[0] and the refused
    // call's is failures[1].
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[1], "failure action=\"Error Returned\" code=0 mnemonic=\"\" text=\"" + Escaped(b->RPCBError) + "\"");
    // A refused call still leaves its call record beside the failure, with a reply size of 0.
    EXPECT_EQ(LinesStartingWith("call \"ZZ ECHO\" params=1 sizes=[17] reply=0 time=").size(), 1u);

    std::vector<std::string> secrets = {"SOLO1234", "WRONGVERIFY9", kLiteral};
    for (const std::string& form : EveryEncodingOf(kCodes)) secrets.push_back(form);
    for (const std::string& form : EveryEncodingOf("SOLO1234;WRONGVERIFY9!")) secrets.push_back(form);
    // Lines holds what came after the last ClearLines, so this search covers the refused sign-on,
    // the good one and the refused call.
    for (const std::string& line : Lines())
        for (const std::string& secret : secrets) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

// A call read as a stream: read to its end it is traced with its size; left before its end (the
// rest is read away by the next call) it is traced as failed, not with the part read so far.
TEST_F(TransportTrace, AStreamIsTracedWithItsSizeOnlyWhenReadToItsEnd) {
    // The fixture's last user may also use the context of "ZZ BYTES".
    std::string fixture = kSignonFixture;
    const std::string soloContexts = "\"contexts\": [\"LUMQ JOVR3\"]}";
    fixture.replace(fixture.rfind(soloContexts), soloContexts.size(), "\"contexts\": [\"LUMQ JOVR3\", \"ZZ OTHER\"]}");
    MServer bytes{ParseFixture(fixture), ProcedureGroups()};
    bytes.Start(0);
    TraceOn(true);
    auto b = Broker(kCodes, bytes.Port());
    b->SetConnected(true);
    ASSERT_TRUE(b->Connected()) << b->RPCBError;
    ASSERT_TRUE(b->CreateContext("ZZ OTHER"));
    const struct {
        const char* what;
        bool toTheEnd;
        const char* record;
    } cases[] = {
        {"read to its end", true, " reply=[0-9]+ time=.*"},
        {"left before its end", false, " failed time=.*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearLines();
        b->SetRemoteProcedure("ZZ BYTES");
        SetLiteralParam(b->Param(), 0, "4194304");
        {
            TReplyStream stream(*b);
            std::string_view piece;
            ASSERT_TRUE(stream.Next(piece)) << (stream.Failure() ? stream.Failure()->Message : std::string());
            while (c.toTheEnd && stream.Next(piece)) {
            }
        }
        const std::vector<std::string> calls = LinesStartingWith("call \"ZZ BYTES\" ");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_TRUE(std::regex_match(calls[0], std::regex("call \"ZZ BYTES\" params=1 sizes=\\[7\\]" + std::string(c.record))))
            << calls[0];
    }
    b.reset();
    bytes.Stop();
}

// Goes through a good connect, a refused call and a refused connect, which leave records in the
// tests above when the category is on.
TEST_F(TransportTrace, NothingIsRecordedWithTheCategoryOff) {
    // Off by default (unless the environment's rules say otherwise), and switched off.
    for (const bool rule : {false, true}) {
        // The pass without a rule has to come first: once TraceOn has set one, the default no
        // longer applies.
        if (!rule && qEnvironmentVariableIsSet("QT_LOGGING_RULES")) continue;
        if (rule) TraceOn(false);
        auto b = Broker(kCodes);
        b->SetConnected(true);
        ASSERT_TRUE(b->Connected()) << b->RPCBError;
        b->SetRemoteProcedure("ZZ ECHO");
        b->strCall();  // refused: a failure
        EXPECT_FALSE(b->RPCBError.empty());
        const TRefusedPort refused;
        auto nobody = Broker(kCodes, refused.Port());
        nobody->SetConnected(true);
        EXPECT_FALSE(nobody->Connected());
        EXPECT_EQ(Lines(), std::vector<std::string>{});
    }
}

} // namespace
