// Connecting, calling and the failure reporting of the broker against the simulated server.
#include "BrokerServer.h"
#include "Clock.h"
#include "FakeClock.h"
#include "Pzkut1.h"
#include "SettingsTable.h"
#include "RefusedPort.h"
#include "SettingsText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <atomic>

using namespace orvel;

namespace {

using BrokerCall = BrokerServerTest;

// Follows one broker through a whole session: connecting starts the client agent and the
// keep-alive timer, calls answer over the same socket, and disconnecting undoes both the timer and
// the socket. The other tests rely on this ordinary path.
TEST_F(BrokerCall, ConnectStartsTheClientAgentAndCallsWork) {
    auto b = MakeBroker();
    b->SetConnected(true);
    ASSERT_TRUE(b->Connected()) << b->RPCBError;
    EXPECT_GT(b->Socket(), 0);
    // ASSERT stops the test here when nothing was started; the lines below index started[0] and
    // would read past the end of an empty list.
    ASSERT_EQ(started.size(), 1u);
    // With no folder in the settings, the agent is looked for in the current directory.
    EXPECT_EQ(started[0].Program, QDir::current().filePath("Quormet.Exe").toStdString());
    EXPECT_TRUE(started[0].Arguments.empty());
    EXPECT_EQ(started[0].ShowCode, 4);
    EXPECT_TRUE(b->Pulse().isActive());
    // The wait is 450 ms for each second of the server's time-out: 15 * 450 = 6750. That is under
    // half the time-out, so a second keep-alive still fits in before the server gives up.
    EXPECT_EQ(b->Pulse().interval(), 6750);  // server time-out 15

    b->SetRemoteProcedure("ECHO");
    SetLiteralParam(b->Param(), 0, "hello");
    b->Call();
    EXPECT_EQ(b->Results().Lines(), (std::vector<std::string>{"hello"}));
    EXPECT_TRUE(b->Pulse().isActive());
    // The first call cleared its parameter, so ECHO gets nothing this time and answers "(none)".
    // strCall returns the reply as one text with CR LF after the line, where Call leaves it in
    // Results.
    EXPECT_EQ(b->strCall(), "(none)\r\n");

    b->SetConnected(false);
    EXPECT_FALSE(b->Pulse().isActive());
    EXPECT_EQ(b->Socket(), 0);
    EXPECT_EQ(Count("close"), 1);
    // The server learns of the close through the network, after the client's side is done, so its
    // count is waited for rather than read at once.
    EXPECT_TRUE(WaitOpenConnections(0));
}

TEST_F(BrokerCall, ClientAgentIsTakenFromTheBrokerFolder) {
    WriteSetting(Settings::BrokerDr, "/opt/orvel broker");
    auto b = MakeBroker();
    b->SetConnected(true);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].Program, "/opt/orvel broker/Quormet.Exe");
    EXPECT_TRUE(b->Connected());  // a missing client agent is no error

    // The program's name is a setting of the machine.
    WriteSetting(Settings::ClientAgent, "agent");
    b->SetConnected(false);
    b->SetConnected(true);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[1].Program, "/opt/orvel broker/agent");
}

// The broker's folder is named in UTF-8 in a settings file written by hand and holds a letter
// beyond ASCII: the client agent started is the file in it.
TEST_F(BrokerCall, ABrokerFolderNamedCafeHoldsTheClientAgent) {
    // The letter is written as its two UTF-8 bytes, so the test does not depend on the encoding in
    // which the source file is read.
    const QString folder = qEnvironmentVariable("ORVEL_SETTINGS_DIR") + QString::fromUtf8("/caf\xC3\xA9");
    ASSERT_TRUE(QDir().mkpath(folder));
    // The file may be empty, since it is not run here; it has to exist for the isFile check at the
    // end, which shows that the path names a real file and not a garbled one.
    QFile agent(folder + "/Quormet.Exe");
    ASSERT_TRUE(agent.open(QIODevice::WriteOnly));
    agent.close();
    WriteSettingsText(HKLM, "[Software\\Orvel\\Broker]\nBrokerDr=" + folder.toUtf8().toStdString() + "\n");
    auto b = MakeBroker();
    b->SetConnected(true);
    ASSERT_EQ(started.size(), 1u);
    // Program holds bytes in the file system's encoding. Both sides are compared as decoded names,
    // as the bytes themselves may differ from the QString's Latin-1 or UTF-8 form.
    EXPECT_EQ(QFile::decodeName(started[0].Program.c_str()), agent.fileName());
    EXPECT_TRUE(QFileInfo(QFile::decodeName(started[0].Program.c_str())).isFile());
}

// No SetConnected here: strCall finds the broker unconnected, connects and signs on once, then
// sends ECHO.
TEST_F(BrokerCall, EveryCallConnectsFirst) {
    auto b = MakeBroker();
    b->SetRemoteProcedure("ECHO");
    EXPECT_EQ(b->strCall(), "(none)\r\n");
    EXPECT_TRUE(b->Connected());
    EXPECT_EQ(Count("KVY AV CODE"), 1);
}

// Takes one refusal through the three ways of reporting it: thrown, recorded in RPCBError without
// a throw, and handed to OnRPCBFailure. A refusal is an answer from the server, so the connection
// survives it.
TEST_F(BrokerCall, ServerErrorIsRaisedQuietlyRecordedOrReported) {
    TMFaults f;
    f.refuse = "Remote procedure not allowed";
    f.procedure = "ECHO";
    auto b = MakeBroker();
    b->SetConnected(true);
    server.SetFaults(f);
    b->SetRemoteProcedure("ECHO");
    const EBrokerError e = BrokerErrorOf([&] { b->Call(); });
    EXPECT_EQ(e.Message, "Remote procedure not allowed");
    EXPECT_EQ(e.Code, 0);
    EXPECT_EQ(e.Action, "Error Returned");
    EXPECT_EQ(e.Mnemonic, "");
    EXPECT_EQ(b->RPCBError, "Remote procedure not allowed");
    EXPECT_TRUE(b->Connected());

    b->SetShowErrorMsgs(semQuiet);
    EXPECT_NO_THROW(b->strCall());
    EXPECT_EQ(b->RPCBError, "Remote procedure not allowed");

    int events = 0;
    b->SetShowErrorMsgs(semRaise);
    // A handler takes the place of the exception: the mode is semRaise again, yet strCall does not
    // throw. RPCBError is filled in before the handler runs, so the handler can read the reason
    // from it.
    b->OnRPCBFailure = [&](TZUZIrezav& broker) {
        ++events;
        EXPECT_EQ(broker.RPCBError, "Remote procedure not allowed");
    };
    EXPECT_NO_THROW(b->strCall());
    EXPECT_EQ(events, 1);
    server.SetFaults({});
    // A call that succeeds empties RPCBError, so the text describes the last call and not an
    // earlier failure; the handler is not run, and events stays 1.
    b->strCall();
    EXPECT_EQ(b->RPCBError, "");
    EXPECT_EQ(events, 1);
}

// A reply can hold both lines and a refusal. In quiet mode the caller gets the lines and finds the
// refusal in RPCBError; in raise mode the exception takes the place of the returned text.
TEST_F(BrokerCall, RefusalThatCarriesDataKeepsTheReplysText) {
    server.Register("PARTIAL", TMProcedure{TMAccess::SignOn, false, [](TMCall&) {
                        TMReply r = TMReply::Lines({"first", "second"});
                        r.security = "Partly refused";
                        return r;
                    }});
    auto b = MakeBroker();
    b->SetShowErrorMsgs(semQuiet);
    b->SetRemoteProcedure("PARTIAL");
    EXPECT_EQ(b->strCall(), "first\r\nsecond\r\n");
    EXPECT_EQ(b->RPCBError, "Partly refused");
    b->SetShowErrorMsgs(semRaise);
    b->SetRemoteProcedure("PARTIAL");
    EXPECT_THROW(b->strCall(), EBrokerError);
    EXPECT_TRUE(b->Connected());
}

// An error made while the request is being built is not a broker error: it leaves under its own
// type, is not written to RPCBError and does not touch the connection. The parameters are cleared
// all the same, or the next call would fail on the same value.
TEST_F(BrokerCall, OtherExceptionsPassThroughACallAndTheParametersAreCleared) {
    auto b = MakeBroker();
    b->SetConnected(true);
    b->SetRemoteProcedure("ECHO");
    SetLiteralParam(b->Param(), 0, std::string(1000, 'v'));  // beyond what the request format can carry
    try {
        b->Call();
        FAIL() << "no exception";
    } catch (const EBrokerError&) {
        FAIL() << "a broker error";
    } catch (const Exception& e) {
        EXPECT_NE(e.Message.find("LPack"), std::string::npos) << e.Message;
    }
    EXPECT_EQ(b->Param().GetCount(), 0);
    EXPECT_EQ(b->RPCBError, "");
    EXPECT_TRUE(b->Connected());
    // The caller's mistake does not end the keep-alive of a connection that is still good.
    EXPECT_TRUE(b->Pulse().isActive());
    // Shows that nothing of the failed request stayed behind: the oversized value is gone and the
    // connection answers in step.
    EXPECT_EQ(b->strCall(), "(none)\r\n");
}

TEST_F(BrokerCall, FailedConnectIsRaisedQuietlyRecordedOrReported) {
    const TRefusedPort refused;
    const int port = refused.Port();
    for (TShowErrorMsgs mode : {semRaise, semQuiet}) {
        TZUZIrezav b(nullptr);
        b.SetServer("127.0.0.1");
        b.SetListenerPort(port);
        b.SetShowErrorMsgs(mode);
        if (mode == semRaise) {
            const EBrokerError e = BrokerErrorOf([&] { b.SetConnected(true); });
            EXPECT_EQ(e.Action, "connect");
            EXPECT_EQ(e.Code, kWsaConnRefused);
        } else {
            EXPECT_NO_THROW(b.SetConnected(true));
        }
        EXPECT_FALSE(b.Connected());
        EXPECT_EQ(b.Socket(), 0);
        EXPECT_NE(b.RPCBError.find("connect"), std::string::npos) << b.RPCBError;
        EXPECT_FALSE(BrokerConnections);
        // A call on the broker that could not connect returns an empty text in quiet mode.
        if (mode == semQuiet) {
            b.SetRemoteProcedure("ECHO");
            EXPECT_EQ(b.strCall(), "");
            EXPECT_NE(b.RPCBError.find("WSAENOTSOCK"), std::string::npos) << b.RPCBError;
        }
    }
    int events = 0;
    TZUZIrezav b(nullptr);
    b.SetServer("127.0.0.1");
    b.SetListenerPort(port);
    b.OnRPCBFailure = [&](TZUZIrezav&) { ++events; };
    EXPECT_NO_THROW(b.SetConnected(true));
    EXPECT_EQ(events, 1);
    EXPECT_FALSE(b.Connected());
}

// The order of the loop matters, as the second round starts from what the first left. With
// clearing on, "two" replaces "one" and the result is {"two"}; with it off, "one" and "two" are
// added behind that, giving {"two", "one", "two"}.
TEST_F(BrokerCall, ClearResultsDecidesWhetherResultsAccumulate) {
    auto b = MakeBroker();
    b->SetRemoteProcedure("ECHO");
    for (bool clear : {true, false}) {
        b->SetClearResults(clear);
        SetLiteralParam(b->Param(), 0, "one");
        b->Call();
        SetLiteralParam(b->Param(), 0, "two");
        b->Call();
        const std::vector<std::string> expected =
            clear ? std::vector<std::string>{"two"} : std::vector<std::string>{"two", "one", "two"};
        EXPECT_EQ(b->Results().Lines(), expected) << clear;
    }
}

TEST_F(BrokerCall, ClearParametersEmptiesParamAfterEveryCallAlsoAFailedOne) {
    auto b = MakeBroker();
    b->SetRemoteProcedure("ECHO");
    SetLiteralParam(b->Param(), 0, "kept");
    b->SetClearParameters(false);
    b->Call();
    // The second call sends the kept parameter again without its being set. Results still has one
    // "kept", as results are cleared by a setting of their own.
    b->Call();
    EXPECT_EQ(b->Results().Lines(), (std::vector<std::string>{"kept"}));
    EXPECT_EQ(b->Param().GetCount(), 1);

    b->SetClearParameters(true);
    SetLiteralParam(b->Param(), 0, "gone");
    b->Call();
    EXPECT_EQ(b->Param().GetCount(), 0);
    // Nothing was set since the last call, so ECHO reports an empty parameter list; a leftover
    // "gone" would show up here.
    b->Call();
    EXPECT_EQ(b->Results().Lines(), (std::vector<std::string>{"(none)"}));

    TMFaults f;
    f.mError = "M ERROR=<UNDEF>";
    server.SetFaults(f);
    SetLiteralParam(b->Param(), 0, "gone too");
    EXPECT_THROW(b->Call(), EBrokerError);
    EXPECT_EQ(b->Param().GetCount(), 0);
}

// A connection that breaks in the middle of a reply cannot be used further, so the broker
// disconnects itself. Unlike a refusal, this costs a new sign-on at the next call.
TEST_F(BrokerCall, LostConnectionDisconnectsAndTheNextCallSignsOnAgain) {
    auto b = MakeBroker();
    b->SetConnected(true);
    const int signOns = Count("KVY AV CODE");
    TMFaults f;
    f.closeMidReply = true;
    f.procedure = "ECHO";
    // The fault is spent on one call, so the second ECHO below gets a proper answer without the
    // faults being reset.
    f.calls = 1;
    server.SetFaults(f);
    b->SetRemoteProcedure("ECHO");
    EXPECT_EQ(BrokerErrorOf([&] { b->Call(); }).Action, "connection lost");
    EXPECT_FALSE(b->Connected());
    EXPECT_EQ(b->Socket(), 0);
    EXPECT_FALSE(b->Pulse().isActive());
    ExpectNothingLeftOpen();

    b->SetRemoteProcedure("ECHO");
    EXPECT_EQ(b->strCall(), "(none)\r\n");
    EXPECT_TRUE(b->Connected());
    EXPECT_EQ(Count("KVY AV CODE"), signOns + 1);
}

// Setting the server it already has leaves the connection alone. "localhost" is a different name
// even if it leads to the same machine, so the broker disconnects.
TEST_F(BrokerCall, SettingAnotherServerDisconnects) {
    auto b = MakeBroker();
    b->SetConnected(true);
    b->SetServer("127.0.0.1");
    EXPECT_TRUE(b->Connected());
    b->SetServer("localhost");
    EXPECT_FALSE(b->Connected());
    EXPECT_EQ(b->Server(), "localhost");
    EXPECT_EQ(Count("close"), 1);
}

TEST_F(BrokerCall, DestroyingAConnectedBrokerClosesItsSocket) {
    {
        TComponent owner;
        // The owner deletes the broker at the end of the inner block, so there is no delete here.
        // The checks after the block see what the destructor did.
        auto* b = new TZUZIrezav(&owner);
        Aim(*b);
        b->SetConnected(true);
        ASSERT_TRUE(b->Connected());
        EXPECT_EQ(server.OpenConnections(), 1);
    }
    EXPECT_EQ(Count("close"), 1);
    ExpectNothingLeftOpen();
}

// Sharing is counted in two tables, one keyed by socket number and one by "server:port". A broker
// that disconnects gives up its entry, and the socket is closed when the last user has gone.
TEST_F(BrokerCall, TwoBrokersShareASocketUntilTheLastDisconnects) {
    auto a = MakeBroker();
    a->SetConnected(true);
    const int socket = a->Socket();
    SharingBroker b(nullptr);
    Aim(b, "");
    b.TakeSocket(socket);
    b.SetConnected(true);
    EXPECT_TRUE(b.Connected());
    EXPECT_EQ(Count("connect"), 1);  // no handshake, no sign-on of its own
    EXPECT_EQ(Count("KVY AV CODE"), 1);
    ASSERT_TRUE(BrokerConnections);
    EXPECT_EQ(BrokerConnections->count(std::to_string(socket)), 2u);
    EXPECT_EQ(BrokerAllConnections->count("127.0.0.1:" + std::to_string(server.Port())), 2u);

    a->SetConnected(false);
    EXPECT_EQ(a->Socket(), socket);  // kept: b still uses it
    EXPECT_EQ(Count("close"), 0);
    b.SetRemoteProcedure("ECHO");
    EXPECT_EQ(b.strCall(), "(none)\r\n");

    a->SetConnected(true);  // reuses the socket it kept
    EXPECT_EQ(Count("connect"), 1);
    a->SetConnected(false);
    b.SetConnected(false);
    EXPECT_EQ(b.Socket(), 0);
    EXPECT_EQ(Count("close"), 1);
    ExpectNothingLeftOpen();
}

// The keep-alive is a call made through the caller's own broker object, between the caller's
// steps. Procedure, version, parameters, results and the clearing setting must therefore come back
// unchanged, whether it succeeds, is reported or throws.
TEST_F(BrokerCall, KeepAliveRestoresTheCallersStateAndReportsFailures) {
    auto b = MakeBroker();
    b->SetConnected(true);
    b->SetRemoteProcedure("ECHO");
    b->SetRpcVersion("7");
    b->SetClearParameters(false);
    SetLiteralParam(b->Param(), 0, "pending");
    b->Results() = TStringList(std::vector<std::string>{"earlier"});
    server.ClearCallLog();

    // Called directly, this sends the keep-alive at once; the check that a full interval has
    // passed belongs to OnPulseTimer.
    b->DoPulseOnTimer(&b->Pulse());
    const auto log = server.CallLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].procedure, "PZK IM HERE");
    EXPECT_EQ(log[0].rpcVersion, "1.106");
    // The caller's pending parameter is set aside and not sent along with the keep-alive.
    EXPECT_TRUE(log[0].params.empty());
    auto checkState = [&] {
        EXPECT_EQ(b->RemoteProcedure(), "ECHO");
        EXPECT_EQ(b->RpcVersion(), "7");
        EXPECT_FALSE(b->ClearParameters());
        ASSERT_EQ(b->Param().GetCount(), 1);
        EXPECT_EQ(b->Param()[0].Value, "pending");
        EXPECT_EQ(b->Results().Lines(), (std::vector<std::string>{"earlier"}));
        // The timer has to run on after a failure too, or a single refused keep-alive would end
        // them all.
        EXPECT_TRUE(b->Pulse().isActive());
    };
    checkState();

    TMFaults f;
    f.refuse = "Keep-alive refused";
    f.procedure = "PZK IM HERE";
    server.SetFaults(f);
    std::vector<std::string> reported;
    b->OnPulseError = [&](TZUZIrezav& broker, const std::string& text) {
        EXPECT_EQ(&broker, b.get());
        reported.push_back(text);
    };
    b->DoPulseOnTimer(&b->Pulse());
    EXPECT_EQ(reported, (std::vector<std::string>{"Keep-alive refused"}));
    checkState();

    b->OnPulseError = nullptr;
    // Without an OnPulseError handler the failure is thrown to whoever called, after the caller's
    // state has been put back.
    EXPECT_THROW(b->DoPulseOnTimer(&b->Pulse()), EBrokerError);
    checkState();

    // Fired by the timer itself, the failure reaches the application's handler.
    std::vector<std::string> handled;
    ExceptionHandler old = Application().OnException;
    Application().OnException = [&](const std::exception& e) { handled.push_back(e.what()); };
    // An interval of 0 makes the timer due at the next pass through the event loop, so the test
    // need not wait for seconds.
    b->Pulse().setInterval(0);
    b->Pulse().start();
    for (int i = 0; i < 1000 && handled.empty(); ++i) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    // Put back before the ASSERT, which may leave the test: the handler refers to the local list
    // handled and must not outlive it.
    Application().OnException = old;
    ASSERT_FALSE(handled.empty());
    EXPECT_EQ(handled[0], "Keep-alive refused");
}

// The connect fails late, with the socket already open and entered in the tables, so it has more
// to undo than a refused connection. The server's leading "!" marks the refusal and is not part of
// RPCBError.
TEST_F(BrokerCall, AConnectThatFailsAfterRecordingLeavesNoEntriesAndCanBeRetried) {
    Change([](SignonReplies& r) { r.contexts[""] = "!Context file is locked"; });
    auto b = MakeBroker();
    EXPECT_THROW(b->SetConnected(true), EBrokerError);
    EXPECT_FALSE(b->Connected());
    EXPECT_EQ(b->RPCBError, "Context file is locked");
    ExpectNothingLeftOpen();  // the socket it opened is closed again

    Change([](SignonReplies& r) { r.contexts[""] = "1"; });
    b->SetConnected(true);
    EXPECT_TRUE(b->Connected());
}

// The time-out the server names is converted to a number during the connect. A text that is no
// number raises EConvertError, not a broker error, and the connect must clean up after that type
// as well.
TEST_F(BrokerCall, AnyExceptionEscapingAConnectLeavesTheBrokerAbleToConnect) {
    Change([](SignonReplies& r) { r.brokerInfo = "soon"; });  // not a whole number
    auto b = MakeBroker();
    EXPECT_THROW(b->SetConnected(true), EConvertError);
    EXPECT_FALSE(b->Connected());
    EXPECT_EQ(b->Socket(), 0);
    EXPECT_FALSE(BrokerConnections);

    Change([](SignonReplies& r) { r.brokerInfo = "180"; });
    b->SetConnected(true);
    EXPECT_TRUE(b->Connected());
    // 180 * 450 = 81000, the same share of the time-out as 6750 is of 15 seconds.
    EXPECT_EQ(b->Pulse().interval(), 81000);
}

TEST_F(BrokerCall, BrokerInfoFailureOnlyShowsAMessage) {
    auto b = MakeBroker();
    b->SetConnected(true);
    TMFaults f;
    f.refuse = "No broker info";
    f.procedure = "PZK GET BROKER INFO";
    server.SetFaults(f);
    // Asked for on a connected broker, the failure ends in a message box: nothing is thrown and
    // the connection stays.
    GetBrokerInfo(*b);
    EXPECT_EQ(boxes, (std::vector<std::string>{"A problem was encountered getting Broker information.  No broker info"}));
    EXPECT_TRUE(b->Connected());
}

} // namespace

namespace {

TEST_F(BrokerCall, DebugModeTellsWhereDebuggingMoved) {
    auto b = MakeBroker();
    b->SetDebugMode(true);
    // The mode takes effect at the connect: it shows one box of instructions and then goes on to
    // connect normally.
    b->SetConnected(true);
    EXPECT_TRUE(b->Connected()) << b->RPCBError;
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0],
              "Control of debugging has been moved from the client to the server. To start a Debug session, do the "
              "following:\r\n\r\n1. On the server, set initial breakpoints where desired.\r\n2. DO DEBUG^PZKTCPM.\r\n"
              "3. Enter a unique Listener port number (i.e., a port number not in general use).\r\n"
              "4. Connect the client application using the port number entered in Step #3.");
}

TEST_F(BrokerCall, EveryCallRestartsTheKeepAliveWait) {
    auto b = MakeBroker();
    b->SetConnected(true);
    b->Pulse().setInterval(200);
    b->Pulse().start();
    TMFaults f;
    // With a 200 ms interval and a 300 ms reply, a timer started before the call would run out
    // during it.
    f.delayMs = 300;  // longer than the interval
    f.procedure = "ECHO";
    server.SetFaults(f);
    b->SetRemoteProcedure("ECHO");
    b->strCall();
    // A timer left running through the call would be overdue now (0 left).
    EXPECT_TRUE(b->Pulse().isActive());
    EXPECT_GT(b->Pulse().remainingTime(), 0);
}

// The timer is a precise one, and the keep-alive never goes out before a full interval has
// passed since the last call: a timer that fires early waits for the rest.
TEST_F(BrokerCall, TheFirstKeepAliveGoesOutAFullIntervalAfterTheLastCall) {
    auto b = MakeBroker();
    b->SetConnected(true);
    ASSERT_EQ(b->Pulse().interval(), 6750);  // the server's time-out of 15 s
    EXPECT_EQ(b->Pulse().timerType(), Qt::PreciseTimer);
    FakeClock clock(1'000'000);
    b->SetRemoteProcedure("ECHO");
    b->strCall();  // the last call ends at 1'000'000
    server.ClearCallLog();

    clock.Advance(6500);
    b->OnPulseTimer();  // 250 ms early
    EXPECT_TRUE(Calls().empty());
    EXPECT_TRUE(b->Pulse().isActive());
    EXPECT_LE(b->Pulse().remainingTime(), 250);
    EXPECT_EQ(b->Pulse().interval(), 250);

    clock.Advance(250);
    b->OnPulseTimer();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"PZK IM HERE"}));
    EXPECT_EQ(b->Pulse().interval(), 6750);  // the next wait is a whole interval again
    EXPECT_TRUE(b->Pulse().isActive());

    clock.Advance(6749);
    b->OnPulseTimer();  // the keep-alive was a call too: its interval counts from it
    EXPECT_EQ(Calls().size(), 1u);
}

} // namespace
