// A port number above 65535 (from the command line, the ListenerPort setting or orvel-rpc's -p)
// ends the program with its message and never connects: a listener waits on the port that the
// number would give when cut to 16 bits, and nothing may reach it.
#include "BrokerChecks.h"
#include "PortNumber.h"
#include "Pzkut1.h"
#include "SettingsTable.h"
#include "XDisplay.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <string>

using namespace orvel;

namespace {

// Whether a connection has come to listening (the system completes it without an accept).
bool Reached(TSocket& listening) {
    TSocket peer;
    std::string address;
    return listening.Accept(peer, address, TNetDeadline::In(0)) == 0;
}

} // namespace

TEST(PortNumber, OnlyDigitsFromOneTo65535) {
    struct Case {
        const char* what;
        const char* text;
        int port;  // 0: not a port number; -1: not a number at all
    };
    const Case cases[] = {
        {"the lowest", "1", 1},
        {"the usual", "9200", 9200},
        {"the highest", "65535", 65535},
        {"leading zeros", "009200", 9200},
        {"zero", "0", 0},
        {"one above the highest", "65536", 0},
        {"a port 16 bits would wrap to 25030", "90566", 0},
        {"a port 32 bits would wrap to 1", "4294967297", 0},
        {"beyond 64 bits", "99999999999999999999999", 0},
        {"negative", "-1", 0},
        {"a plus sign", "+80", 0},
        {"empty", "", -1},
        {"a leading blank", " 80", -1},
        {"a trailing blank", "80 ", -1},
        {"a tab inside", "8\t0", -1},
        {"an exponent", "1e3", -1},
        {"hexadecimal", "0x50", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int port = -7;
        EXPECT_EQ(ParsePortNumber(c.text, port), c.port > 0);
        EXPECT_EQ(port, c.port > 0 ? c.port : -7);
        if (c.port > 0) {
            EXPECT_EQ(StrToPort(c.text), c.port);
        } else {
            try {
                StrToPort(c.text);
                ADD_FAILURE() << "no error";
            } catch (const EConvertError& e) {
                EXPECT_EQ(e.Message, "'" + std::string(c.text) +
                                         (c.port == 0 ? "' is not a valid port number (1-65535)"
                                                      : "' is not a valid integer value"));
            }
        }
    }
}

TEST(WrappedPort, NoProgramConnectsToThePortCutTo16Bits) {
    TSocket listening;
    const int port = ListenOnLoopback(listening, 8);
    ASSERT_GT(port, 0);
    const std::string wrapped = std::to_string(port + 65536);
    const std::string message = "'" + wrapped + "' is not a valid port number (1-65535)";
    const QString p = QString::fromStdString("P=" + wrapped);

    TXDisplay display;
    struct Case {
        const char* what;
        const char* program;
        QStringList args;
        bool listenerPortSetting;  // ListenerPort in the machine file is the wrapped number too
        int status;
        std::string text;  // in the message box, or on standard error
        const char* box;   // a window program: the title of its message box, which is answered
    };
    const Case cases[] = {
        {"JOVR3 P=", "patient_order/JOVR3", {"S=127.0.0.1", p, "DFN=100", "DUZ=5"}, false, 1, message,
         "^JOVR3 Patient Orders from HELVO Tools$"},
        {"JOVR3DeskTop P=", "desktop/JOVR3DeskTop", {"S=127.0.0.1", p}, false, 1, message, "^JOVR3 Desktop$"},
        {"JOVR3DeskTop ListenerPort", "desktop/JOVR3DeskTop", {"S=127.0.0.1", "P=" + QString::number(port)}, true, 1,
         message, "^JOVR3 Desktop$"},
        {"orvel-rpc -p", "tools/orvel-rpc/orvel-rpc", {"-s", "127.0.0.1", "-p", QString::fromStdString(wrapped), "PZK IM HERE"},
         false, 2, "bad value \"" + wrapped + "\" for -p: a whole number from 1 to 65535 is needed", nullptr},
        {"orvel-rpc ListenerPort", "tools/orvel-rpc/orvel-rpc", {"-s", "127.0.0.1", "PZK IM HERE"}, true, 1, message,
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.listenerPortSetting)
            WriteSetting(Settings::ListenerPort, wrapped);
        else
            DeleteSetting(Settings::ListenerPort);
        if (c.box) {
            if (!display.Ok()) {
                ADD_FAILURE() << display.Problem().toStdString();
                continue;
            }
            TProgramRun run(display, BuildProgram(c.program), c.args);
            ASSERT_TRUE(run.Started());
            const QString box = display.WaitForWindow(c.box);
            ASSERT_FALSE(box.isEmpty()) << display.VisibleWindowTitles().join(", ").toStdString();
            EXPECT_TRUE(display.MessageBoxText(box).contains(QString::fromStdString(c.text)))
                << display.MessageBoxText(box).toStdString();
            EXPECT_TRUE(display.Key(box, "Return"));
            ASSERT_TRUE(run.WaitForExit()) << run.Output().toStdString();
            EXPECT_EQ(run.ExitCode(), c.status);
        } else {
            QProcess run;
            run.start(BuildProgram(c.program), c.args);
            ASSERT_TRUE(run.waitForFinished(30000));
            EXPECT_EQ(run.exitCode(), c.status);
            const std::string err = run.readAllStandardError().toStdString();
            EXPECT_NE(err.find(c.text), std::string::npos) << err;
        }
        EXPECT_FALSE(Reached(listening)) << "the program connected to port " << port;
    }
}
