// The real JOVR3 under a real window manager (openbox on Xvfb), at the screen sizes of the
// wards' machines: every window that asks the user something comes up on top of the window
// manager's stacking list, has the keyboard focus and shows exactly its caption. The test types
// only into whichever window has the focus, as a person does: a window that opened behind
// another, or without the focus on its first control, makes the run fail.
//
// ORVEL_SCREENSHOT_DIR=folder saves a PNG of the screen at every window the test checks.
#include "MServer.h"
#include "OrderSite.h"
#include "ProcedureGroups.h"
#include "Pzkut1.h"
#include "SettingsTable.h"
#include "XDisplay.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

using namespace orvel;

namespace {

const char* const kFixture = R"({
  "server": {"name": "ORVEL-WM", "volume": "ROU", "uci": "VAH", "domain": "WM.ORVEL.ORG", "production": false},
  "intro": ["  ORVEL test server under a window manager"],
  "verifyCode": {"minLength": 8},
  "contexts": {"LUMQ JOVR3": ["LUMQDEMOG", "LUMQ ELIG MSG"]},
  "patients": {"100": {"NM": "DOE,JOHN A", "SSN": "123456789", "DOB": "2500101", "EL": "SC^^^^^^", "GP": "1"}},
  "users": [
    {"duz": "101", "accessCode": "DOC1234", "verifyCode": "PASS1234!", "name": "DOCTOR,ALICE", "dtime": "300",
     "divisions": [{"ien": "1", "name": "ORVEL MAIN", "id": "512", "default": true}], "contexts": ["LUMQ JOVR3"]},
    {"duz": "102", "accessCode": "NURSE123", "verifyCode": "OLDPASS1!", "name": "NURSE,BOB", "dtime": "300",
     "divisions": [{"ien": "1", "name": "ORVEL MAIN", "id": "512", "default": true}], "contexts": ["LUMQ JOVR3"],
     "verifyCodeExpired": true},
    {"duz": "104", "accessCode": "MULTI123", "verifyCode": "MULTI123!", "name": "CLERK,DAVID", "dtime": "300",
     "divisions": [{"ien": "1", "name": "ORVEL MAIN", "id": "512", "default": false},
                   {"ien": "2", "name": "ORVEL ANNEX", "id": "512A", "default": true},
                   {"ien": "3", "name": "ORVEL CLINIC", "id": "512B", "default": false}],
     "contexts": ["LUMQ JOVR3"]}
  ]
})";

const char* const kBoxCaption = "JOVR3 Patient Orders from HELVO Tools";

class WindowManager : public ::testing::TestWithParam<const char*> {
public:
    void SetUp() override {
        display = std::make_unique<TXDisplay>(TXDisplayOptions{GetParam(), true});
        if (!display->Ok()) GTEST_SKIP() << display->Problem().toStdString();
        folder = qEnvironmentVariable("ORVEL_SETTINGS_DIR");
        WriteSetting(Settings::SiteBase, "http://site.test");
        WriteSetting(Settings::Browser1, WriteBrowserRecorder(folder).toStdString());
        server = std::make_unique<MServer>(QJsonDocument::fromJson(kFixture).object(), ProcedureGroups());
        server->Start(0);
        run = std::make_unique<TProgramRun>(*display, BuildProgram("patient_order/JOVR3"),
                                            QStringList{"S=127.0.0.1", "P=" + QString::number(server->Port()),
                                                        "DFN=100", "DUZ=5"});
        ASSERT_TRUE(run->Started());
    }
    void TearDown() override {
        run.reset();
        if (server) server->Stop();
    }

    // Waits until the window captioned exactly caption is the active window and the top of the
    // window manager's stacking list, then checks that the whole window is on the screen.
    void ExpectOnTopWithFocus(const QString& caption, const char* shot) {
        SCOPED_TRACE(caption.toStdString());
        const QRegularExpression exact("^" + QRegularExpression::escape(caption) + "$");
        QDeadlineTimer deadline(30000);
        QString active, top;
        do {
            active = display->ActiveWindow();
            const QStringList stacking = display->StackingOrder();
            top = stacking.isEmpty() ? QString() : stacking.last();
            if (!active.isEmpty() && active == top && exact.match(display->WindowName(active)).hasMatch()) break;
            QThread::msleep(50);
        } while (!deadline.hasExpired());
        ASSERT_FALSE(deadline.hasExpired())
            << "not on top with the focus; active: \"" << display->WindowName(active).toStdString() << "\", top: \""
            << display->WindowName(top).toStdString() << "\"; visible: "
            << display->VisibleWindowTitles().join(" | ").toStdString();
        EXPECT_EQ(display->WindowName(active), caption);  // exactly the caption: nothing appended
        const QRect outer = display->OuterGeometry(active);
        EXPECT_TRUE(QRect(QPoint(0, 0), display->ScreenSize()).contains(outer))
            << "partly off the screen: " << outer.x() << "," << outer.y() << " " << outer.width() << "x" << outer.height();
        const QString shots = qEnvironmentVariable("ORVEL_SCREENSHOT_DIR");
        if (!shots.isEmpty()) {
            QDir().mkpath(shots);
            QThread::msleep(700);  // for the picture only: let the window paint
            display->Screenshot(shots + "/" + QString(GetParam()) + "-" + shot + ".png");
        }
    }

    void SignOn(const QString& access, const QString& verify) {
        ExpectOnTopWithFocus("ORVEL Sign-on", "signon");
        ASSERT_TRUE(display->TypeFocused(access));
        ASSERT_TRUE(display->KeyFocused("Tab"));
        ASSERT_TRUE(display->TypeFocused(verify));
        ASSERT_TRUE(display->KeyFocused("Return"));
    }

    void ExpectHandOff() {
        ASSERT_TRUE(run->WaitForExit(60000)) << "JOVR3 did not end";
        EXPECT_EQ(run->ExitCode(), 0) << run->Output().toStdString();
        EXPECT_EQ(WaitForBrowserRecord(folder, 10000).size(), 1);
    }

    std::unique_ptr<TXDisplay> display;
    QString folder;
    std::unique_ptr<MServer> server;
    std::unique_ptr<TProgramRun> run;
};

} // namespace

TEST_P(WindowManager, SignOnWindowIsOnTopOfTheSplashWithTheFocusInTheAccessCode) {
    ASSERT_NO_FATAL_FAILURE(SignOn("DOC1234", "PASS1234!"));
    ASSERT_NO_FATAL_FAILURE(ExpectHandOff());
}

TEST_P(WindowManager, ForcedVerifyCodeChangeComesUpOnTopOfTheSignOnWindow) {
    ASSERT_NO_FATAL_FAILURE(SignOn("NURSE123", "OLDPASS1!"));
    ASSERT_NO_FATAL_FAILURE(ExpectOnTopWithFocus(kBoxCaption, "forced-change-warning"));  // "You must change your VERIFY CODE ..."
    ASSERT_TRUE(display->KeyFocused("Return"));
    // The current code is known: the focus is in the new code.
    ASSERT_NO_FATAL_FAILURE(ExpectOnTopWithFocus("Change ORVEL Verify Code", "forced-change"));
    ASSERT_TRUE(display->TypeFocused("NEWCODE7!"));
    ASSERT_TRUE(display->KeyFocused("Tab"));
    ASSERT_TRUE(display->TypeFocused("NEWCODE7!"));
    ASSERT_TRUE(display->KeyFocused("Return"));
    ASSERT_NO_FATAL_FAILURE(ExpectOnTopWithFocus(kBoxCaption, "forced-change-done"));  // "Your VERIFY CODE has been changed"
    ASSERT_TRUE(display->KeyFocused("Return"));
    ASSERT_NO_FATAL_FAILURE(ExpectHandOff());
}

TEST_P(WindowManager, DivisionWindowIsNotCoveredByTheSplash) {
    ASSERT_NO_FATAL_FAILURE(SignOn("MULTI123", "MULTI123!"));
    ASSERT_NO_FATAL_FAILURE(ExpectOnTopWithFocus("Select Division", "division"));
    ASSERT_TRUE(display->KeyFocused("Return"));  // the default division is selected
    ASSERT_NO_FATAL_FAILURE(ExpectHandOff());
}

TEST_P(WindowManager, PropertiesAndItsColourAndFontDialogsComeUpOnTop) {
    ASSERT_NO_FATAL_FAILURE(ExpectOnTopWithFocus("ORVEL Sign-on", "signon"));
    // Tab from the access code over the verify code, OK, Cancel and the check box to Menu.
    ASSERT_TRUE(display->KeyFocused("Tab Tab Tab Tab Tab space"));
    ASSERT_TRUE(display->KeyFocusedUntilActive("p", "Sign-on Properties"));  // "&Properties..."
    ASSERT_NO_FATAL_FAILURE(ExpectOnTopWithFocus("Sign-on Properties", "properties"));
    ASSERT_TRUE(display->KeyFocused("alt+s"));  // Background Color: "&Select New"
    ASSERT_NO_FATAL_FAILURE(ExpectOnTopWithFocus("Configuration Selection Question", "colour-question"));
    ASSERT_TRUE(display->KeyFocused("Escape"));  // not the standard colour
    ASSERT_NO_FATAL_FAILURE(ExpectOnTopWithFocus("Select Color", "colour"));
    ASSERT_TRUE(display->KeyFocused("Escape"));
    ASSERT_NO_FATAL_FAILURE(ExpectOnTopWithFocus("Sign-on Properties", "properties-again"));
    ASSERT_TRUE(display->KeyFocused("alt+f"));  // "Change &Font"
    ASSERT_NO_FATAL_FAILURE(ExpectOnTopWithFocus("Configuration Selection Question", "font-question"));
    ASSERT_TRUE(display->KeyFocused("Escape"));
    ASSERT_NO_FATAL_FAILURE(ExpectOnTopWithFocus("Select Font", "font"));
    ASSERT_TRUE(display->KeyFocused("Escape"));
    ASSERT_NO_FATAL_FAILURE(ExpectOnTopWithFocus("Sign-on Properties", "properties-last"));
    ASSERT_TRUE(display->KeyFocused("Escape"));
    ASSERT_NO_FATAL_FAILURE(ExpectOnTopWithFocus("ORVEL Sign-on", "signon-again"));
    ASSERT_TRUE(display->KeyFocused("alt+a"));  // "&Access Code:" takes the focus back to the code
    ASSERT_NO_FATAL_FAILURE(SignOn("DOC1234", "PASS1234!"));
    ASSERT_NO_FATAL_FAILURE(ExpectHandOff());
}

// The desktop launcher's windows carry their own captions, without the application's name.
TEST_P(WindowManager, DesktopCaptionsAreExactlyTheirTexts) {
    TProgramRun desktop(*display, BuildProgram("desktop/JOVR3DeskTop"),
                        {"S=127.0.0.1", "P=" + QString::number(server->Port())});
    ASSERT_TRUE(desktop.Started());
    run.reset();  // the JOVR3 of this fixture ends; only the launcher is left
    ASSERT_NO_FATAL_FAILURE(ExpectOnTopWithFocus("ORVEL Sign-on", "desktop-signon"));
    ASSERT_TRUE(display->KeyFocused("Escape"));
    ASSERT_NO_FATAL_FAILURE(ExpectOnTopWithFocus("JOVR3 Desktop", "desktop-message"));
    ASSERT_TRUE(display->KeyFocused("Return"));
    ASSERT_TRUE(desktop.WaitForExit(30000));
    EXPECT_EQ(desktop.ExitCode(), 1);
}

INSTANTIATE_TEST_SUITE_P(Screens, WindowManager, ::testing::Values("1024x768", "1280x1024"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             std::string name = "At";
                             return name += i.param;
                         });
