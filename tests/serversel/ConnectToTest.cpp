/*
 * Drives the server choice through GetServerInfo and its real Qt dialogs, "Connect To" and "Add
 * Server". A test stores server entries, sets up a WhenModalNamed handler for the dialog and then
 * calls GetServerInfo, which does not return until the handler has closed the window; the handler
 * therefore has to be in place before the call. What the handler sees goes into local variables
 * that are checked afterwards, together with the result (1 for a chosen entry, 2 for Cancel), the
 * returned server and port, and the stored lists. FakeResolver answers the name lookups and
 * records the names asked for, and MessageBoxRecorder collects the message texts.
 */
#include "FakeResolver.h"
#include "FormSupport.h"
#include "ModalDriver.h"
#include "AddServer.h"
#include "Rpcconf1.h"

#include "Application.h"
#include "MessageBox.h"
#include "Pzkut1.h"
#include "StoredSettings.h"
#include "SettingsText.h"
#include "WidgetPlatform.h"

#include <QApplication>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace orvel;

namespace {

using Names = std::vector<std::string>;

// The machine's or the user's server list.
const TSetting& ServerList(TRegRoot root) { return root == HKLM ? Settings::MachineServers : Settings::UserServers; }
// Adds the entries in the given order, which is the order the dialog lists them in; the first one
// is preselected.
void Store(TRegRoot root, const Names& entries) {
    for (const std::string& e : entries) AddSettingEntry(ServerList(root), e);
}
Names Stored(TRegRoot root) { return ReadSettingNames(ServerList(root)); }

QStringList Items(QComboBox* c) {
    QStringList items;
    for (int i = 0; i < c->count(); ++i) items << c->itemText(i);
    return items;
}
// The user picks a list entry.
void Pick(QComboBox* c, int index) {
    // Qt emits activated for a choice made by the user, not for setCurrentIndex, so the signal is
    // sent by hand once the index is set.
    c->setCurrentIndex(index);
    emit c->activated(index);
}
void ClickNamed(QWidget* w, const char* name) { Click(Control<QPushButton>(w, name)); }

} // namespace

TEST(ConnectTo, MergesTheListsIgnoringCaseAndReturnsThePick) {
    FakeResolver resolver;
    resolver.Known = {{"ALPHA", {"10.0.0.1"}}, {"BETA", {"10.0.0.2"}}, {"GAMMA", {"10.0.0.3"}}};
    Store(HKLM, {"ALPHA,9200", "BETA,9300"});
    // "beta,9300" differs from the machine's "BETA,9300" in case alone and is left out of the
    // list. GAMMA thus lands at index 2, the one picked below.
    Store(HKCU, {"beta,9300", "GAMMA,9400"});
    QStringList listed, afterPick;
    QString firstAddress, firstPort;
    WhenModalNamed("rpcConfig", [&](QWidget* w) {
        auto* cbo = Control<QComboBox>(w, "cboServer");
        listed = Items(cbo);
        EXPECT_EQ(cbo->currentIndex(), 0);
        // The address and port of the preselected entry are filled in before anything is picked.
        firstAddress = Control<QLabel>(w, "Panel4")->text();
        firstPort = Control<QLabel>(w, "pnlPort")->text();
        Pick(cbo, 2);
        afterPick << Control<QLabel>(w, "Panel4")->text() << Control<QLabel>(w, "pnlPort")->text();
        ClickNamed(w, "btnOk");
    });
    // Starting values that must be replaced, so that a call which leaves its arguments alone does
    // not pass.
    std::string server = "old", port = "1";
    EXPECT_EQ(GetServerInfo(server, port), 1);
    EXPECT_EQ(listed, (QStringList{"ALPHA,9200", "BETA,9300", "GAMMA,9400"}));
    EXPECT_EQ(firstAddress, "10.0.0.1");
    EXPECT_EQ(firstPort, "9200");
    EXPECT_EQ(afterPick, (QStringList{"10.0.0.3", "9400"}));
    EXPECT_EQ(server, "GAMMA");
    EXPECT_EQ(port, "9400");
    EXPECT_EQ(ButtonStatus, 1);
    // The global pointer to the dialog is cleared once the call is over.
    EXPECT_EQ(rpcConfig, nullptr);
    EXPECT_EQ(Stored(HKLM), (Names{"ALPHA,9200", "BETA,9300"}));  // reading writes nothing
    EXPECT_EQ(Stored(HKCU), (Names{"beta,9300", "GAMMA,9400"}));
}

TEST(ConnectTo, ListsTheEntriesInTheOrderTheFilesHoldThemAndPreselectsTheFirst) {
    // As an administrator writes them: the main server first, names in any case; the user's
    // entries follow, those already listed left out.
    WriteSettingsText(HKLM, "[Software\\Orvel\\Broker\\Servers]\nzulu.example,9200=\nalpha.example,9300=\n"
                "[SOFTWARE]\nOrvel\\Broker\\Servers\\mike.example,9250=\n");
    // The first entry repeats the machine's alpha.example in another case, so bravo.example is the
    // one the user's list adds.
    WriteSettingsText(HKCU, "[software\\orvel\\broker\\servers]\nALPHA.example,9300=\nbravo.example,9400=\n");
    FakeResolver resolver;
    QStringList listed;
    WhenModalNamed("rpcConfig", [&](QWidget* w) {
        auto* cbo = Control<QComboBox>(w, "cboServer");
        listed = Items(cbo);
        EXPECT_EQ(cbo->currentIndex(), 0);
        EXPECT_EQ(Control<QLabel>(w, "pnlPort")->text(), "9200");
        ClickNamed(w, "btnOk");
    });
    std::string server, port;
    EXPECT_EQ(GetServerInfo(server, port), 1);
    EXPECT_EQ(listed, (QStringList{"zulu.example,9200", "alpha.example,9300", "mike.example,9250", "bravo.example,9400"}));
    EXPECT_EQ(server, "zulu.example");
    EXPECT_EQ(port, "9200");
}

TEST(ConnectTo, OneEntryIsReturnedWithoutTheDialog) {
    // The contents of both lists and the entry that GetServerInfo must return for them without
    // asking the user.
    struct Case {
        const char* what;
        Names machine, user;
        std::string server, port;
    };
    const Case cases[] = {
        {"the user's one entry", {}, {"solo.example,9250"}, "solo.example", "9250"},
        {"one entry in both lists, in another case: one after the merge", {"Mixed.example,9300"},
         {"mixed.EXAMPLE,9300"}, "Mixed.example", "9300"},
        // An entry without a port is left out (with a message): the default entry stands in.
        {"an entry without a port", {"noport"}, {}, "localhost", "9200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new settings folder for each case, so that entries of the case before do not count
        // towards the merge.
        QTemporaryDir dir;
        qputenv("ORVEL_SETTINGS_DIR", dir.path().toLocal8Bit());
        Store(HKLM, c.machine);
        Store(HKCU, c.user);
        FakeResolver resolver;
        bool shown = false;
        // Should the dialog appear after all, it is closed at once, so the test fails instead of
        // waiting for a user.
        WhenModalNamed("rpcConfig", [&](QWidget* w) {
            shown = true;
            w->close();
        });
        std::string server = "old", port = "1";
        EXPECT_EQ(GetServerInfo(server, port), 1);
        EXPECT_EQ(server, c.server);
        EXPECT_EQ(port, c.port);
        // The address is looked up for display in the dialog; without the dialog no name is asked
        // for.
        EXPECT_TRUE(resolver.Asked.empty());
        QCoreApplication::processEvents();  // a dialog, had one been left open, would be seen now
        EXPECT_FALSE(shown);
        EXPECT_EQ(rpcConfig, nullptr);
    }
}

TEST(ConnectTo, BothListsEmptyGiveTheDefaultEntry) {
    std::string server, port;
    EXPECT_EQ(GetServerInfo(server, port), 1);
    EXPECT_EQ(server, "localhost");
    EXPECT_EQ(port, "9200");
    // The default entry is not just returned but also stored in the machine's list, as a name with
    // an empty value. The user's list stays empty.
    EXPECT_EQ(Stored(HKLM), (Names{"localhost,9200"}));
    EXPECT_EQ(ReadRegData(HKLM, Settings::MachineServers.Key, "localhost,9200"), "");
    EXPECT_TRUE(Stored(HKCU).empty());
}

TEST(ConnectTo, DottedAddressIsShownWithoutLookupAndUnknownNameShowsUnknown) {
    FakeResolver resolver;
    Store(HKLM, {"10.1.2.3,9200", "nowhere.example,9300"});
    QString dottedShown, unknownShown, hookShown;
    WhenModalNamed("rpcConfig", [&](QWidget* w) {
        dottedShown = Control<QLabel>(w, "Panel4")->text();
        // The first entry is already on display here, so its dotted address was shown without
        // asking the resolver.
        EXPECT_TRUE(resolver.Asked.empty());
        Pick(Control<QComboBox>(w, "cboServer"), 1);
        unknownShown = Control<QLabel>(w, "Panel4")->text();
        // A failed lookup made by anyone while the dialog exists shows in its address panel.
        Control<QLabel>(w, "Panel4")->setText("-");
        GetServerIP("other.example");
        hookShown = Control<QLabel>(w, "Panel4")->text();
        ClickNamed(w, "btnOk");
    });
    std::string server, port;
    EXPECT_EQ(GetServerInfo(server, port), 1);
    EXPECT_EQ(dottedShown, "10.1.2.3");
    EXPECT_EQ(unknownShown, "Unknown!");
    EXPECT_EQ(hookShown, "Unknown!");
    EXPECT_EQ(resolver.Asked, (Names{"nowhere.example", "other.example"}));
    EXPECT_EQ(server, "nowhere.example");  // the entry can still be chosen
    EXPECT_EQ(port, "9300");
}

TEST(ConnectTo, CancelReturnsTwoAndLeavesTheCallersValues) {
    FakeResolver resolver;
    Store(HKLM, {"10.0.0.1,9200", "10.0.0.2,9300"});
    WhenModalNamed("rpcConfig", [&](QWidget* w) {
        // Moves away from the preselected entry, so that the globals checked below show the pick
        // and not the starting state.
        Pick(Control<QComboBox>(w, "cboServer"), 1);
        ClickNamed(w, "btnCancel");
    });
    std::string server = "mine", port = "4242";
    EXPECT_EQ(GetServerInfo(server, port), 2);
    // After Cancel the arguments keep the caller's values, while the globals rServer and rPort
    // already hold the cancelled pick. Code that reads the globals has to look at the result
    // first.
    EXPECT_EQ(server, "mine");
    EXPECT_EQ(port, "4242");
    EXPECT_EQ(ButtonStatus, 2);
    EXPECT_EQ(rServer, "10.0.0.2,9300");  // the list's whole text
    EXPECT_EQ(rPort, "9300");
}

TEST(ConnectTo, ClosingOtherwiseReturnsTheLastPick) {
    FakeResolver resolver;
    Store(HKLM, {"10.0.0.1,9200", "10.0.0.2,9300"});
    WhenModalNamed("rpcConfig", [&](QWidget* w) {
        Pick(Control<QComboBox>(w, "cboServer"), 1);
        // Closing the window without a button counts as accepting: the result is 1 with the picked
        // entry, where btnCancel gives 2.
        w->close();
    });
    std::string server, port;
    EXPECT_EQ(GetServerInfo(server, port), 1);
    EXPECT_EQ(server, "10.0.0.2");
    EXPECT_EQ(port, "9300");
}

TEST(ConnectTo, NewAppendsAndSelectsTheEntryEvenWhenListedAlready) {
    FakeResolver resolver;
    resolver.Known["BETA"] = {"10.0.0.2"};
    Store(HKLM, {"ALPHA,9200", "BETA,9300"});
    QStringList listed;
    int current = -1;
    QString address, port;
    WhenModalNamed("rpcConfig", [&](QWidget* w) {
        // The handler for the second window is set up inside the first one and before New is
        // clicked, because that click returns only when "Add Server" has closed.
        WhenModalNamed("frmAddServer", [&](QWidget* add) {
            Type(Control<QLineEdit>(add, "edtAddress"), "BETA");
            Type(Control<QLineEdit>(add, "edtPortNumber"), "9300");
            ClickNamed(add, "btnOk");
        });
        ClickNamed(w, "New");
        auto* cbo = Control<QComboBox>(w, "cboServer");
        // Read after the click on New has returned, when the new entry is in the list and
        // selected.
        listed = Items(cbo);
        current = cbo->currentIndex();
        address = Control<QLabel>(w, "Panel4")->text();
        port = Control<QLabel>(w, "pnlPort")->text();
        ClickNamed(w, "btnOk");
    });
    std::string server, p;
    EXPECT_EQ(GetServerInfo(server, p), 1);
    // The list on display is not merged again after New: BETA stands there twice, and index 2 is
    // the added one.
    EXPECT_EQ(listed, (QStringList{"ALPHA,9200", "BETA,9300", "BETA,9300"}));
    EXPECT_EQ(current, 2);
    EXPECT_EQ(address, "10.0.0.2");
    EXPECT_EQ(port, "9300");
    EXPECT_EQ(server, "BETA");
    EXPECT_EQ(p, "9300");
    // The new entry goes to the user's list even though the machine's list holds the same one; the
    // machine's list is left as it was.
    EXPECT_EQ(Stored(HKCU), (Names{"BETA,9300"}));
    EXPECT_EQ(Stored(HKLM), (Names{"ALPHA,9200", "BETA,9300"}));
}

TEST(ConnectTo, NewEntryIsListedNextTimeAndCancelAddsNothing) {
    FakeResolver resolver;
    Store(HKLM, {"10.0.0.1,9200", "10.0.0.2,9300"});
    // One round through both windows: opens "Connect To", clicks New, fills in the address and
    // port, leaves "Add Server" by the given button and then cancels the main dialog. The handlers
    // copy their captures, so they do not depend on the arguments' lifetime.
    const auto add = [&](const QString& address, const QString& port, const char* button) {
        WhenModalNamed("rpcConfig", [=](QWidget* w) {
            WhenModalNamed("frmAddServer", [=](QWidget* dlg) {
                Control<QLineEdit>(dlg, "edtAddress")->setText(address);
                Control<QLineEdit>(dlg, "edtPortNumber")->setText(port);
                ClickNamed(dlg, button);
            });
            ClickNamed(w, "New");
            // The main dialog is cancelled even when the new entry was accepted, so an entry found
            // in the settings afterwards was stored by New itself and not by this dialog's OK.
            ClickNamed(w, "btnCancel");
        });
        std::string s, p;
        GetServerInfo(s, p);
    };
    add("10.0.0.9", "9900", "btnCancel");
    EXPECT_TRUE(Stored(HKCU).empty());
    add("10.0.0.9", "9900", "btnOk");
    add("", "9901", "btnOk");  // an empty address gives the entry ",9901"
    EXPECT_EQ(Stored(HKCU), (Names{"10.0.0.9,9900", ",9901"}));

    QStringList listed;
    WhenModalNamed("rpcConfig", [&](QWidget* w) {
        listed = Items(Control<QComboBox>(w, "cboServer"));
        ClickNamed(w, "btnCancel");
    });
    std::string s, p;
    GetServerInfo(s, p);
    // The user's entries follow the machine's in the order they were added. ",9901" is listed as
    // well, since its port is valid.
    EXPECT_EQ(listed, (QStringList{"10.0.0.1,9200", "10.0.0.2,9300", "10.0.0.9,9900", ",9901"}));
}

// An address with a letter beyond ASCII that Latin-1 holds is stored (as UTF-8, the settings'
// text), listed as typed next time and given to the program in the code page.
TEST(ConnectTo, NewEntryWithALetterBeyondAsciiIsStoredAndListed) {
    FakeResolver resolver;
    Store(HKLM, {"10.0.0.1,9200", "10.0.0.2,9300"});
    const QString address = QString::fromUtf8("kaf\xc3\xa9.invalid");
    WhenModalNamed("rpcConfig", [&](QWidget* w) {
        WhenModalNamed("frmAddServer", [&](QWidget* dlg) {
            Control<QLineEdit>(dlg, "edtAddress")->setText(address);
            Control<QLineEdit>(dlg, "edtPortNumber")->setText("9200");
            ClickNamed(dlg, "btnOk");
        });
        ClickNamed(w, "New");
        // Cancelling here leaves the stored entry in place, so the second dialog below reads it
        // back from the settings.
        ClickNamed(w, "btnCancel");
    });
    std::string s, p;
    GetServerInfo(s, p);
    EXPECT_EQ(Stored(HKCU), (Names{"kaf\xc3\xa9.invalid,9200"}));

    QStringList listed;
    WhenModalNamed("rpcConfig", [&](QWidget* w) {
        listed = Items(Control<QComboBox>(w, "cboServer"));
        // Sets the index without the activated signal that Pick sends; the server returned below
        // shows that the selection alone is enough for OK.
        Control<QComboBox>(w, "cboServer")->setCurrentIndex(2);
        ClickNamed(w, "btnOk");
    });
    EXPECT_EQ(GetServerInfo(s, p), 1);
    EXPECT_EQ(listed, (QStringList{"10.0.0.1,9200", "10.0.0.2,9300", address + ",9200"}));
    // The two UTF-8 bytes c3 a9 in the settings come back as the single byte e9 in the string
    // given to the caller.
    EXPECT_EQ(s, "kaf\xe9.invalid");
    EXPECT_EQ(p, "9200");
}

TEST(ConnectTo, NewEntryThatCannotBeAValueNameGivesAMessage) {
    FakeResolver resolver;
    Store(HKLM, {"10.0.0.1,9200", "10.0.0.2,9300"});
    // Addresses that cannot become the name of a stored value, each with a valid port so that the
    // address alone is the reason for the message.
    const struct {
        const char* what;
        QString address, port;
    } bad[] = {{"a backslash", "srv\\one", "9200"},
               {"a slash", "srv/one", "9200"},
               {"a tab", "sr\tv", "9200"},
               {"a letter beyond Latin-1", QString::fromUtf8("\xe6\x9c\x8d"), "9200"}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        // A fresh recorder for each address, so that the count of one message below belongs to
        // this case.
        MessageBoxRecorder messages;
        QStringList listed;
        WhenModalNamed("rpcConfig", [&](QWidget* w) {
            WhenModalNamed("frmAddServer", [&](QWidget* dlg) {
                Control<QLineEdit>(dlg, "edtAddress")->setText(b.address);
                Control<QLineEdit>(dlg, "edtPortNumber")->setText(b.port);
                ClickNamed(dlg, "btnOk");
            });
            ClickNamed(w, "New");
            // Read after "Add Server" has closed, to see that the refused entry was not put in the
            // visible list either.
            listed = Items(Control<QComboBox>(w, "cboServer"));
            ClickNamed(w, "btnCancel");
        });
        std::string s, p;
        GetServerInfo(s, p);
        // An ASSERT and not an EXPECT, because the next line reads element 0.
        ASSERT_EQ(messages.Texts().size(), 1u);
        EXPECT_NE(messages.Texts()[0].find("cannot be added to the list of servers"), std::string::npos);
        EXPECT_EQ(listed, (QStringList{"10.0.0.1,9200", "10.0.0.2,9300"}));
        EXPECT_TRUE(Stored(HKCU).empty());
        EXPECT_EQ(Stored(HKLM), (Names{"10.0.0.1,9200", "10.0.0.2,9300"}));
    }
}

// A port that could only end the program when the entry is chosen is refused while the window
// stays open for a better one.
TEST(ConnectTo, AddServerRefusesAPortThatIsNoPortNumberAndStaysOpen) {
    FakeResolver resolver;
    Store(HKLM, {"10.0.0.1,9200", "10.0.0.2,9300"});
    // Text, nothing, the values just outside 1 to 65535, signs, blanks before and after, a tab
    // inside and an exponent. Only plain digits within the range may pass, so a conversion that
    // skips blanks or accepts a sign is not enough.
    const QString bad[] = {"abc", "", "0", "65536", "99999", "-1", "+80", " 9200", "9200 ", "92\t00", "1e3"};
    MessageBoxRecorder messages;
    std::vector<bool> stayedOpen;
    WhenModalNamed("rpcConfig", [&](QWidget* w) {
        WhenModalNamed("frmAddServer", [&](QWidget* dlg) {
            Control<QLineEdit>(dlg, "edtAddress")->setText("10.0.0.9");
            auto* port = Control<QLineEdit>(dlg, "edtPortNumber");
            for (const QString& p : bad) {
                port->setText(p);
                ClickNamed(dlg, "btnOk");
                // The window must be visible and also be the active modal one again, which means
                // that no message box is still open above it.
                stayedOpen.push_back(dlg->isVisible() && QApplication::activeModalWidget() == dlg);
            }
            // The highest valid port, entered in the same window after eleven refusals, is
            // accepted and closes it.
            port->setText("65535");
            ClickNamed(dlg, "btnOk");
        });
        ClickNamed(w, "New");
        ClickNamed(w, "btnCancel");
    });
    std::string s, p;
    GetServerInfo(s, p);
    EXPECT_EQ(stayedOpen, std::vector<bool>(std::size(bad), true));
    // One message for each refused port, all with the same text, and none for the accepted one.
    EXPECT_EQ(messages.Texts(), std::vector<std::string>(std::size(bad), PORT_NUMBER_REQUIRED));
    EXPECT_EQ(Stored(HKCU), (Names{"10.0.0.9,65535"}));
}

// Entries stored before the port was checked (or by hand) are left out with a message: none of
// them can be chosen.
TEST(ConnectTo, StoredEntriesWithoutAPortNumberAreLeftOutWithAMessage) {
    FakeResolver resolver;
    // The unusable entries stand between and after the good ones, and one more is in the user's
    // list, so both lists have to be checked.
    Store(HKLM, {"10.0.0.1,9200", "10.0.0.5,abc", "noport", "10.0.0.2,9300"});
    Store(HKCU, {"10.0.0.6,0"});
    MessageBoxRecorder messages;
    QStringList listed;
    WhenModalNamed("rpcConfig", [&](QWidget* w) {
        listed = Items(Control<QComboBox>(w, "cboServer"));
        ClickNamed(w, "btnOk");
    });
    std::string s, p;
    EXPECT_EQ(GetServerInfo(s, p), 1);
    EXPECT_EQ(listed, (QStringList{"10.0.0.1,9200", "10.0.0.2,9300"}));
    // The three unusable entries of both lists are named together in a single message.
    ASSERT_EQ(messages.Texts().size(), 1u);
    const std::string text = messages.Texts()[0];
    for (const char* e : {"10.0.0.5,abc", "noport", "10.0.0.6,0"}) EXPECT_NE(text.find(e), std::string::npos) << e;
    EXPECT_EQ(text.find("10.0.0.1,9200"), std::string::npos);

    // With one usable entry left it is returned at once, after the same message.
    DeleteSettingEntry(Settings::MachineServers, "10.0.0.2,9300");
    // Emptied so that the server found below must come from this second call.
    s.clear();
    EXPECT_EQ(GetServerInfo(s, p), 1);
    EXPECT_EQ(s, "10.0.0.1");
    EXPECT_EQ(p, "9200");
    EXPECT_EQ(messages.Texts().size(), 2u);
}

TEST(ConnectTo, PickingWhileALookupIsPendingShowsCallInProgress) {
    FakeResolver resolver;
    // The lookup of this name gets no answer until the test gives one through HeldAnswers.
    resolver.Silent = {"slow.example"};
    // The first entry is a dotted address, so opening the dialog starts no lookup of its own.
    Store(HKLM, {"10.0.0.1,9200", "slow.example,9300", "fast.example,9400"});
    QString duringWait, afterAnswer;
    WhenModalNamed("rpcConfig", [&](QWidget* w) {
        auto* cbo = Control<QComboBox>(w, "cboServer");
        // Queued before the pick of slow.example, because that call waits for its lookup and runs
        // the timer from inside the wait. Started after it, the timer would come too late to find
        // the lookup pending.
        QTimer::singleShot(0, [&, w, cbo] {
            // The user picks another server while the first lookup waits.
            Pick(cbo, cbo->findText("fast.example,9400"));
            duringWait = Control<QLabel>(w, "Panel4")->text();
            ASSERT_EQ(resolver.HeldAnswers.size(), 1u);
            // Answers the held lookup, which lets the outer Pick return.
            resolver.HeldAnswers[0]({"10.0.0.2"});
        });
        Pick(cbo, cbo->findText("slow.example,9300"));  // waits for slow.example, processing events meanwhile
        afterAnswer = Control<QLabel>(w, "Panel4")->text();
        ClickNamed(w, "btnCancel");
    });
    std::string s, p;
    EXPECT_EQ(GetServerInfo(s, p), 2);
    EXPECT_EQ(duringWait, "Call in Progress");
    EXPECT_EQ(afterAnswer, "10.0.0.2");
    // The pick made during the wait shows its text without starting a second lookup.
    EXPECT_EQ(resolver.Asked, (Names{"slow.example"}));
}

TEST(ConnectTo, LooksAsDescribed) {
    // Two entries are needed for the dialog to appear at all; a single one would be returned
    // without it.
    Store(HKLM, {"10.0.0.1,9200", "10.0.0.2,9300"});
    WhenModalNamed("rpcConfig", [&](QWidget* w) {
        EXPECT_EQ(w->windowTitle(), "Connect To");
        EXPECT_EQ(w->size(), QSize(397, 157));
        EXPECT_TRUE(w->windowFlags() & Qt::WindowStaysOnTopHint);
        EXPECT_FALSE(w->windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_EQ(w->font().family(), "System");
        EXPECT_EQ(w->font().pixelSize(), 13);
        auto* cbo = Control<QComboBox>(w, "cboServer");
        EXPECT_EQ(cbo->geometry(), QRect(8, 16, 385, 24));
        EXPECT_FALSE(cbo->isEditable());
        EXPECT_EQ(cbo->maxVisibleItems(), 6);
        EXPECT_EQ(cbo->toolTip(), "Choose a Server Name");
        EXPECT_TRUE(Control<QLabel>(w, "Panel4")->font().bold());
        EXPECT_TRUE(Control<QLabel>(w, "pnlPort")->font().bold());
        EXPECT_EQ(Control<QLabel>(w, "pnlPort")->font().pixelSize(), 15);
        auto* ok = Control<QPushButton>(w, "btnOk");
        EXPECT_EQ(ok->text(), "&OK");
        EXPECT_TRUE(ok->isDefault());
        EXPECT_TRUE(ok->font().bold());
        EXPECT_EQ(Control<QPushButton>(w, "btnCancel")->text(), "&Cancel");
        EXPECT_EQ(Control<QPushButton>(w, "New")->text(), "&New");
        Control<QPushButton>(w, "btnHelp");

        WhenModalNamed("frmAddServer", [&](QWidget* dlg) {
            EXPECT_EQ(OuterWidth(dlg), 343);
            EXPECT_EQ(OuterHeight(dlg), 147);
            EXPECT_EQ(dlg->font().pixelSize(), 11);
            auto* edt = Control<QLineEdit>(dlg, "edtAddress");
            EXPECT_EQ(edt->statusTip(), "Enter Server Address, either as Server Name or IP Address");
            // The hint is a status tip and must not appear as a tool tip too.
            EXPECT_TRUE(edt->toolTip().isEmpty());
            EXPECT_EQ(Control<QLineEdit>(dlg, "edtPortNumber")->statusTip(),
                      "Enter the Port Number to use for this server");
            ClickNamed(dlg, "btnCancel");
        });
        ClickNamed(w, "New");

        PressKey(w, Qt::Key_Escape);  // Esc is the Cancel button
    });
    // Esc has to leave the caller's value alone, just as a click on Cancel does.
    std::string s = "x", p = "y";
    EXPECT_EQ(GetServerInfo(s, p), 2);
    EXPECT_EQ(s, "x");
}

namespace {
// Receives the URLs that would otherwise go to the desktop. QDesktopServices calls the handler's
// slot by name, so the class needs Q_OBJECT, and with it the moc file included after the test.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> Opened;
public slots:
    void open(const QUrl& url) { Opened << url; }
};
} // namespace

TEST(ConnectTo, HelpFileIsSetWhileTheDialogLivesAndOpensWhenPresent) {
    UrlCatcher catcher;
    // From here on "file" URLs go to the catcher, which is a local object, so the handler has to
    // be removed before the test ends.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    QTemporaryDir folder;
    // The help file is looked for in the folder that this setting names.
    WriteSetting(Settings::BrokerDr, StdStr(folder.path()));
    Store(HKLM, {"10.0.0.1,9200", "10.0.0.2,9300"});
    // Stands for the program's own help file, which has to be back in place after the dialog.
    Application().HelpFile = "program.hlp";
    std::string during;
    // First without the help file, then with it. The order matters: the file stays in the folder
    // once made, and the catcher keeps its URLs over both passes, so it holds 0 and then 1.
    for (bool present : {false, true}) {
        SCOPED_TRACE(present);
        if (present) {
            // Opening the file for writing creates it; it may stay empty, as nothing reads its
            // contents here.
            QFile f(folder.filePath("quormet.hlp"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        MessageBoxRecorder messages;
        WhenModalNamed("rpcConfig", [&](QWidget* w) {
            during = Application().HelpFile;
            ClickNamed(w, "btnHelp");
            ClickNamed(w, "btnOk");
        });
        std::string s, p;
        GetServerInfo(s, p);
        // While the dialog lives, the help file is the folder's path joined with a backslash. The
        // message and the opened URL use the local form with a slash.
        EXPECT_EQ(during, StdStr(folder.path()) + "\\quormet.hlp");
        EXPECT_EQ(Application().HelpFile, "program.hlp");
        EXPECT_EQ(catcher.Opened.size(), present ? 1 : 0);
        // Without the file the Help button says so.
        if (present) {
            EXPECT_TRUE(messages.Texts().empty());
        } else {
            ASSERT_EQ(messages.Texts().size(), 1u);
            EXPECT_EQ(messages.Texts()[0], "No help is available: the help file \"" + StdStr(folder.path()) +
                                               "/quormet.hlp\" cannot be found.");
        }
    }
    ASSERT_EQ(catcher.Opened.size(), 1);
    EXPECT_EQ(catcher.Opened[0], QUrl::fromLocalFile(folder.filePath("quormet.hlp")));
    // Must come before catcher is destroyed, or later "file" URLs would be sent to an object that
    // is gone.
    QDesktopServices::unsetUrlHandler("file");
}

#include "ConnectToTest.moc"

// IPv6 in the server list: an entry is split at its first ",", which an IPv6 address does not
// hold, so an administrator writes fd00::17,9200=. The address panel shows an IPv6 address as it
// is, and a name's IPv6 address as the lookup gives it.
TEST(ConnectTo, IPv6EntriesAreListedShownAndReturned) {
    WriteSettingsText(HKLM, "[Software\\Orvel\\Broker\\Servers]\nfd00::17,9200=\nsix.example,9300=\n");
    FakeResolver resolver;
    // The name resolves to an IPv6 address, so the panel has to show fd00::18 for the second entry
    // and not the name.
    resolver.Known["six.example"] = {"fd00::18"};
    QStringList listed;
    QString literalShown, nameShown;
    WhenModalNamed("rpcConfig", [&](QWidget* w) {
        listed = Items(Control<QComboBox>(w, "cboServer"));
        literalShown = Control<QLabel>(w, "Panel4")->text();
        Pick(Control<QComboBox>(w, "cboServer"), 1);
        nameShown = Control<QLabel>(w, "Panel4")->text();
        // Goes back to the literal address, which is the entry OK returns; showing it a second
        // time adds no lookup.
        Pick(Control<QComboBox>(w, "cboServer"), 0);
        ClickNamed(w, "btnOk");
    });
    std::string server, port;
    EXPECT_EQ(GetServerInfo(server, port), 1);
    EXPECT_EQ(listed, (QStringList{"fd00::17,9200", "six.example,9300"}));
    EXPECT_EQ(literalShown, "fd00::17");
    EXPECT_EQ(nameShown, "fd00::18");
    EXPECT_EQ(resolver.Asked, (Names{"six.example"}));  // the address is never looked up
    EXPECT_EQ(server, "fd00::17");
    EXPECT_EQ(port, "9200");
}

// An address longer than the address panel (the longest IPv6 text) is shown cut in the middle,
// so that its beginning and its end are seen; the whole address is the panel's text (what a
// screen reader reads) and its tool tip. A short address is shown whole, without a tool tip.
TEST(ConnectTo, ALongAddressIsShownCutInTheMiddleAndWholeInItsToolTip) {
    const QString longest = "2001:db8:aaaa:bbbb:cccc:dddd:eeee:ffff";
    // The long address comes first and is therefore on display when the dialog opens; the short
    // one is there to compare with.
    WriteSettingsText(HKLM, "[Software\\Orvel\\Broker\\Servers]\n" + longest.toStdString() + ",9200=\n10.0.0.1,9300=\n");
    FakeResolver resolver;
    QString text, shown, tip, shortShown, shortTip;
    int width = 0, room = 0;
    WhenModalNamed("rpcConfig", [&](QWidget* w) {
        // ShownText, the text as it is painted, belongs to TElidedLabel; through a plain QLabel
        // only the whole text could be read.
        auto* panel = dynamic_cast<TElidedLabel*>(Control<QLabel>(w, "Panel4"));
        ASSERT_NE(panel, nullptr);
        // (A tool tip once shown takes a while to go: the short address is asked first.)
        const auto tipOf = [panel] {
            // Sends the event that resting the mouse on the panel would cause. QToolTip is shared
            // by the whole program, so its visibility and text tell whether the panel answered
            // with a tip.
            QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), panel->mapToGlobal(QPoint(4, 4)));
            QApplication::sendEvent(panel, &help);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        text = panel->text();
        shown = panel->ShownText();
        // Measured with the panel's own font, so the comparison with its inner width holds
        // whatever font is in use.
        width = panel->fontMetrics().horizontalAdvance(shown);
        room = panel->contentsRect().width();
        Pick(Control<QComboBox>(w, "cboServer"), 1);
        shortShown = panel->ShownText();
        shortTip = tipOf();
        Pick(Control<QComboBox>(w, "cboServer"), 0);
        tip = tipOf();
        // Takes the shared tool tip away, so that it is not still visible when the test is over.
        QToolTip::hideText();
        ClickNamed(w, "btnCancel");
    });
    std::string server, port;
    GetServerInfo(server, port);
    EXPECT_EQ(text, longest);
    EXPECT_NE(shown, longest);
    // U+2026 is the ellipsis that replaces the middle; both ends of the address must remain
    // readable.
    EXPECT_TRUE(shown.startsWith("2001:") && shown.endsWith(":ffff") && shown.contains(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(width, room);
    EXPECT_EQ(tip, longest);
    EXPECT_EQ(shortShown, "10.0.0.1");
    EXPECT_EQ(shortTip, "");
}

// "Add Server" takes an IPv6 address bare or in brackets and lists it bare; a malformed address
// is refused with a message while the window stays open, and is never looked up.
TEST(ConnectTo, AddServerTakesIPv6AndRefusesAMalformedAddress) {
    FakeResolver resolver;
    Store(HKLM, {"10.0.0.1,9200", "10.0.0.2,9300"});
    // A letter that is no hexadecimal digit, a bracket left open, a port behind the brackets, and
    // "::" used twice, which leaves the number of zero groups undefined.
    const QString bad[] = {"::g", "[::1", "[::1]:9200", "1::2::3"};
    MessageBoxRecorder messages;
    std::vector<bool> stayedOpen;
    QString shown;
    WhenModalNamed("rpcConfig", [&](QWidget* w) {
        WhenModalNamed("frmAddServer", [&](QWidget* dlg) {
            auto* address = Control<QLineEdit>(dlg, "edtAddress");
            // A valid port, set once, so that each refusal is due to the address.
            Control<QLineEdit>(dlg, "edtPortNumber")->setText("9400");
            for (const QString& a : bad) {
                address->setText(a);
                ClickNamed(dlg, "btnOk");
                stayedOpen.push_back(dlg->isVisible() && QApplication::activeModalWidget() == dlg);
            }
            address->setText("[fd00::19]");
            ClickNamed(dlg, "btnOk");
        });
        ClickNamed(w, "New");
        // The accepted address is shown at once, without its brackets, because New selects the
        // entry it adds.
        shown = Control<QLabel>(w, "Panel4")->text();
        ClickNamed(w, "btnOk");
    });
    std::string server, port;
    EXPECT_EQ(GetServerInfo(server, port), 1);
    EXPECT_EQ(stayedOpen, std::vector<bool>(std::size(bad), true));
    // Checked before the loop, which reads one message for each refused address.
    ASSERT_EQ(messages.Texts().size(), std::size(bad));
    for (size_t i = 0; i < std::size(bad); ++i)
        EXPECT_EQ(messages.Texts()[i], "\"" + bad[i].toStdString() + "\" is not a valid address.\r\n" + ADDRESS_FORMS);
    EXPECT_EQ(Stored(HKCU), (Names{"fd00::19,9400"}));
    EXPECT_EQ(shown, "fd00::19");
    EXPECT_EQ(server, "fd00::19");
    EXPECT_EQ(port, "9400");
    // The literal addresses, good or malformed, were judged by their form alone, and none reached
    // the resolver.
    EXPECT_TRUE(resolver.Asked.empty());
}
