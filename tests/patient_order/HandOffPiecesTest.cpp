// The pure pieces of the hand-off: command line, Short, URL encoding, settings, browser start.
#include "OrderSite.h"
#include "ProgramStart.h"
#include "Pzkut1.h"
#include "StoredSettings.h"

#include "XDisplay.h"

#include <QFile>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>

using namespace orvel;

// The last four fields hold what Value must return for that key. An absent key and an empty value
// both read as an empty string, so the table cannot tell them apart.
struct CommandLineCase {
    const char* what;
    std::vector<std::string> args;
    std::string S, P, DFN, DUZ;
};

// A later argument replaces an earlier one even when it brings nothing: after "DFN=1", a bare
// "DFN" leaves the value empty. The value stops at a second "=", so "Dfn=12=7" gives 12.
TEST(CommandLine, KeysInAnyCaseValueUpToSecondEqualsLastOneCounts) {
    const CommandLineCase cases[] = {
        {"every key", {"S=host", "P=9200", "DFN=123", "DUZ=45"}, "host", "9200", "123", "45"},
        {"keys in lower case", {"s=host", "p=9200", "dfn=123", "duz=45"}, "host", "9200", "123", "45"},
        {"a value up to the second \"=\"", {"Dfn=12=7"}, "", "", "12", ""},
        {"the last one counts", {"DFN=1", "DFN=2"}, "", "", "2", ""},
        {"no \"=\": empty value, and it is the last one", {"DFN=1", "DFN"}, "", "", "", ""},
        {"other arguments left alone", {"X=1", "FOO", "=9", "DFN=5"}, "", "", "5", ""},
        {"an empty value last", {"S=a.b.c", "S="}, "", "", "", ""},
        {"no arguments", {}, "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TCommandLine cl(c.args);
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        EXPECT_EQ(cl.Value("S"), c.S) << joined;
        EXPECT_EQ(cl.Value("P"), c.P) << joined;
        EXPECT_EQ(cl.Value("DFN"), c.DFN) << joined;
        EXPECT_EQ(cl.Value("DUZ"), c.DUZ) << joined;
    }
}

// The abbreviation takes up to five characters of the last name and fills what is left from the
// text after the comma: DOE,JOHN gives DOE and then JO. A second comma ends the filling, so LI,A,B
// gives LIA. Nothing is padded: DOE,J stays at DOEJ.
TEST(Short, FiveCharacterAbbreviation) {
    const struct {
        const char* what;
        const char* name;
        const char* expected;
    } cases[] = {
        {"a last name of five", "SMITH,JOHN", "SMITH"},
        {"a longer last name", "JOHNSON,ANN", "JOHNS"},
        {"a short last name and the first name", "DOE,JOHN", "DOEJO"},
        {"a last name of two", "LI,ANNA", "LIANN"},
        {"five in all", "DOE,JO", "DOEJO"},
        {"four in all", "DOE,J", "DOEJ"},
        {"a second comma", "LI,A,B", "LIA"},
        {"no comma", "ABCDEFG", "ABCDE"},
        {"two letters", "AB", "AB"},
        {"empty", "", ""},
        {"no last name", ",ANNABEL", "ANNAB"},
        {"no first name", "SMITHERS,", "SMITH"},
        // The server's text is Latin-1: one byte is one character.
        {"a Latin-1 letter in the last name", "M\xDCLLER,J", "M\xDCLLE"},
        {"a Latin-1 letter fifth", "ABCD\xDC,X", "ABCD\xDC"},
        {"Latin-1 letters in both names", "\xDC,\xC4NNE", "\xDC\xC4NNE"},
    };
    for (const auto& [what, name, expected] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(Short(name), expected) << name;
    }
}

TEST(PercentEncode, EverythingOutsideTheUnreservedSetBecomesHex) {
    // The inputs are std::string rather than const char* because one of them is a single zero
    // byte, which would end a C string at once and turn the case into the empty one.
    const struct {
        const char* what;
        std::string in, out;
    } cases[] = {
        {"the unreserved characters stay", "AZaz09-._~", "AZaz09-._~"},
        {"a comma and a blank", "DOE,JOHN A", "DOE%2CJOHN%20A"},
        {"the signs of a query", "a&b=c?d#e/f+g%h", "a%26b%3Dc%3Fd%23e%2Ff%2Bg%25h"},
        {"a high byte and a control byte", std::string("\xE9\x01", 2), "%E9%01"},
        // The server's 8-bit text byte by byte, as the ordering site reads it: never re-encoded as UTF-8.
        {"a Latin-1 letter", "JOS\xC9", "JOS%C9"},
        {"a zero byte", std::string(1, '\0'), "%00"},
        {"empty", "", ""},
    };
    for (const auto& [what, in, out] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(PercentEncode(in), out);
        EXPECT_EQ(PercentDecode(PercentEncode(in)), in);
    }
    // A percent sign without two hex digits after it is kept as text instead of failing, and
    // decoding goes on behind it: in %zz%41 the first escape stays and the second becomes A.
    EXPECT_EQ(PercentDecode("50%"), "50%");
    EXPECT_EQ(PercentDecode("%4"), "%4");
    EXPECT_EQ(PercentDecode("%zz%41"), "%zzA");
}

TEST(BuildSiteURL, FirstValueFollowsTheFixedTextOthersAsKeyValue) {
    // The key of the first pair is not written again: the fixed text already ends in DZ=, so the
    // value is put straight behind it. The later pairs get & and their key. Values are
    // percent-encoded, so the & in A&B cannot start a new parameter.
    EXPECT_EQ(BuildSiteURL("https://x", "/p?a=1&DZ=", {{"DZ", "7 7"}, {"SN", "500"}, {"UR", "A&B"}}),
              "https://x/p?a=1&DZ=7%207&SN=500&UR=A%26B");
}

TEST(Settings, DefaultsAndOverrides) {
    // The defaults show as long as nothing is stored, so these checks have to come before the
    // writes below and need settings left empty by earlier tests.
    EXPECT_EQ(SiteBase(), Settings::SiteBase.Default);
    const auto browsers = BrowserPrograms();
    ASSERT_EQ(browsers.size(), 2u);
#ifndef _WIN32
    EXPECT_EQ(browsers[0], "xdg-open");
    EXPECT_EQ(browsers[1], "sensible-browser");
#endif
    // The slash at the end is dropped on reading, since the path joined to the base brings its
    // own, as "/p" does in the BuildSiteURL test.
    WriteSetting(Settings::SiteBase, "http://127.0.0.1:8080/");
    WriteSetting(Settings::Browser1, "/opt/b1");
    WriteSetting(Settings::Browser2, "/opt/b2");
    EXPECT_EQ(SiteBase(), "http://127.0.0.1:8080");
    EXPECT_EQ(BrowserPrograms(), (std::vector<std::string>{"/opt/b1", "/opt/b2"}));
    // Reading does not write the defaults into the settings.
    EXPECT_EQ(StoredSetting(Settings::ScrambleAlphabets), "");
}

TEST(ScrambleAlphabets, BuiltInAlphabetsAreValid) {
    TScrambleAlphabets a;
    std::string message;
    ASSERT_TRUE(ReadScrambleAlphabets(a, message)) << message;
    EXPECT_EQ(a[0], "lenwbctdmk");
    EXPECT_EQ(a[9], "mvruqcwjxz");
}

TEST(ScrambleAlphabets, MalformedSettingGivesAClearMessage) {
    // Alphabets are counted from 0 in the messages, so the short tenth one is reported as alphabet
    // 9. A ";" at the end is not ignored: it opens an eleventh, empty alphabet, and the count is
    // reported.
    const struct {
        const char* what;
        std::string text, reason;
    } cases[] = {
        {"one alphabet", "abcdefghij", "1 alphabets instead of 10"},
        {"nine alphabets",
         "abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij",
         "9 alphabets instead of 10"},
        {"an alphabet of nine",
         "abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghi",
         "alphabet 9 has 9 characters instead of 10"},
        {"a character twice in one alphabet",
         "abcdefghia;abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij",
         "alphabet 0 repeats a character"},
        {"a \";\" at the end",
         "abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij;",
         "11 alphabets instead of 10"},
    };
    for (const auto& [what, text, reason] : cases) {
        SCOPED_TRACE(what);
        WriteSetting(Settings::ScrambleAlphabets, text);
        TScrambleAlphabets a;
        std::string message;
        EXPECT_FALSE(ReadScrambleAlphabets(a, message)) << text;
        EXPECT_NE(message.find("ScrambleAlphabets"), std::string::npos);
        EXPECT_NE(message.find(reason), std::string::npos) << message;
    }
    // A valid text replaces the last malformed one and is accepted. Characters have to differ
    // within one alphabet only; the same alphabet may stand in several places, as abcdefghij does
    // here.
    WriteSetting(Settings::ScrambleAlphabets,
                 "0123456789;abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij;abcdefghij;ABCDEFGHIJ");
    TScrambleAlphabets a;
    std::string message;
    EXPECT_TRUE(ReadScrambleAlphabets(a, message));
    EXPECT_EQ(a[9], "ABCDEFGHIJ");
}

// The value written by hand as the README shows it, ten alphabets joined by ";" and not quoted,
// is read whole.
TEST(ScrambleAlphabets, HandWrittenSettingIsReadWhole) {
    // The file is written directly, past WriteSetting, so that it holds the plain text a person
    // would type. The seventh alphabet contains a comma and the list is joined by ";", characters
    // that INI readers often take as a list separator and the start of a comment.
    QFile f(QString::fromStdString(SettingsFilePath(HKLM)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Software\\Orvel\\JOVR3]\nScrambleAlphabets=0123456789;abcdefghij;ABCDEFGHIJ;klmnopqrst;KLMNOPQRST;"
            "uvwxyzABCD;,.-+*/!?#$;EFGHIJKLMN;OPQRSTUVWX;YZabcdefgh\n");
    f.close();
    TScrambleAlphabets a;
    std::string message;
    ASSERT_TRUE(ReadScrambleAlphabets(a, message)) << message;
    EXPECT_EQ(a[0], "0123456789");
    EXPECT_EQ(a[6], ",.-+*/!?#$");
    EXPECT_EQ(a[9], "YZabcdefgh");
}

TEST(MixDigits, DigitsBecomeTheirAlphabetCharacterOthersStay) {
    // A digit is the index into the alphabet: 1 becomes B and 9 becomes J. Undoing it works here
    // because P is not in the alphabet; a letter from A to J in the input would come back as a
    // digit.
    EXPECT_EQ(MixDigits("123-45-6789P", "ABCDEFGHIJ"), "BCD-EF-GHIJP");
    EXPECT_EQ(UnmixDigits("BCD-EF-GHIJP", "ABCDEFGHIJ"), "123-45-6789P");
    EXPECT_EQ(MixDigits("", "ABCDEFGHIJ"), "");
}

TEST(StartBrowsers, UrlIsOneArgumentSecondBrowserWhenTheFirstFails) {
    WriteSetting(Settings::Browser1, "first");
    WriteSetting(Settings::Browser2, "second");
    std::vector<ProgramStartRequest> started;
    int failures = 0;
    // The starter refers to locals of this test, so it is taken out again at the end, before they
    // go out of scope.
    SetProgramStarter([&](const ProgramStartRequest& r) {
        started.push_back(r);
        // The browser is given a page that forwards to the URL, while it lives.
        for (std::string& a : started.back().Arguments) a = BrowserArgumentTarget(a);
        // Non-zero means the program did not start. The counter fails that many starts and lets
        // the rest through: with 1, the first call returns 2 and the second 0. It runs below zero,
        // so it is set anew for each case.
        return failures-- > 0 ? 2 : 0;
    });
    const std::string url = "https://x/a?b=c d&e=\"f\";g";
    const struct {
        const char* what;
        int failures;
        bool started;
        std::vector<std::string> programs;
    } cases[] = {{"the first starts", 0, true, {"first"}},
                 {"the first fails, the second starts", 1, true, {"first", "second"}},
                 {"both fail", 2, false, {"first", "second"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        started.clear();
        failures = c.failures;
        EXPECT_EQ(StartBrowsers(url), c.started) << c.failures;
        std::vector<std::string> programs;
        for (const auto& r : started) {
            programs.push_back(r.Program);
            EXPECT_EQ(r.Arguments, std::vector<std::string>{url});
        }
        EXPECT_EQ(programs, c.programs) << c.failures;
    }
    SetProgramStarter({});
}

TEST(StartBrowser, RealStarterReportsAMissingProgram) {
    std::string failure;
    // No starter is set here, so StartBrowser really tries to run the program. The failure text is
    // the program's path followed by the reason.
    EXPECT_FALSE(StartBrowser("/nonexistent/browser", "https://x", &failure));
    EXPECT_EQ(failure, "/nonexistent/browser: not found");
}

namespace {
// A stand-in browser: a shell script with the body, in folder.
std::string Script(const QTemporaryDir& folder, const QString& name, const QByteArray& body, bool executable = true) {
    const QString path = folder.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body + "\n");
    f.close();
    // Without the execute bit the system refuses to run the file, which gives the "Permission
    // denied" case its reason.
    f.setPermissions(executable ? QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                : QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return path.toStdString();
}
} // namespace

// Real programs: one that ends at once with a failure status has not started, so the next one is
// tried; one that hands on with status 0 (as xdg-open does) or keeps running has.
TEST(StartBrowsers, ABrowserThatEndsAtOnceWithAFailureIsNotStarted) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string failing = Script(folder, "failing", "exit 1");
    const std::string status3 = Script(folder, "status3", "exit 3");
    const std::string killed = Script(folder, "killed", "kill -9 $$");
    const std::string unrunnable = Script(folder, "unrunnable", "exit 0", false);
    const std::string handsOn = Script(folder, "hands-on", "exit 0");
    // exec replaces the shell by sleep under the same process number, so the number written to
    // running.pid is that of the program still running when the test comes to kill it.
    const std::string running =
        Script(folder, "running", "echo $$ > '" + folder.filePath("running.pid").toLocal8Bit() + "'; exec sleep 60");
    const std::string missing = folder.filePath("missing").toStdString();
    const std::string recorder = WriteBrowserRecorder(folder.path()).toStdString();
    const std::string url = "https://site.test/x.asp?SSN=abc&NM=DOE%2CJOHN";
    const struct {
        const char* what;
        std::string first, second;
        bool started;
        std::string failures;
        bool recorded;  // the second one, the recorder, ran with the URL
    } cases[] = {
        {"the first fails at once, the second runs", failing, recorder, true, "", true},
        {"one missing, one failing", missing, status3, false,
         missing + ": not found; " + status3 + ": ended at once with status 3", false},
        {"one killed, one not executable", killed, unrunnable, false,
         killed + ": ended at once by signal 9 (Killed); " + unrunnable + ": cannot be run: Permission denied", false},
        {"the first hands on and ends well", handsOn, recorder, true, "", false},
        {"the first keeps running", running, recorder, true, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(BrowserRecordFile(folder.path()));
        WriteSetting(Settings::Browser1, c.first);
        WriteSetting(Settings::Browser2, c.second);
        // A marker value: a failed first browser must not leave a message behind when the second
        // one starts.
        std::string failures = "untouched";
        // The wait lets the event loop run: the window is not frozen while a browser is watched.
        bool ticked = false;
        // A zero timer fires only when events are processed. It is checked just for the browser
        // that keeps running, since the others may end before the loop gets a turn.
        QTimer::singleShot(0, [&] { ticked = true; });
        EXPECT_EQ(StartBrowsers(url, &failures), c.started);
        if (c.first == running) {
            EXPECT_TRUE(ticked) << "the event loop stood still while the browser was watched";
        }
        // Fires the timer now if it has not fired yet; it refers to ticked, which ends with this
        // pass of the loop.
        QCoreApplication::processEvents();
        EXPECT_EQ(failures, c.started ? "untouched" : c.failures);
        // The recorder is done when StartBrowsers returns: it had ended with status 0.
        const QStringList record = WaitForBrowserRecord(folder.path(), 0);
        EXPECT_EQ(record, c.recorded ? QStringList{QString::fromStdString(url)} : QStringList{});
    }
    QFile pid(folder.filePath("running.pid"));
    ASSERT_TRUE(pid.open(QIODevice::ReadOnly)) << "the browser that keeps running never ran";
    // A result of 0 means the process still existed when the signal was sent. The signal also ends
    // the sleep, which could otherwise outlive the test.
    EXPECT_EQ(::kill(pid.readAll().trimmed().toInt(), SIGKILL), 0) << "it no longer ran";
}
