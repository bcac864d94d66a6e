/*
 * Checks the failure log in three steps: the text of a line, the path taken from the environment,
 * and the writing to disk. The line and path tests compare returned strings and need no files. The
 * writing tests share a fixture that points XDG_STATE_HOME into a temporary folder and names a
 * program, without which LogFailure returns false. They then arrange folders, modes or links by
 * hand, call LogFailure and read the results back. Environment variables belong to the whole
 * process, so what one test sets stays set for the next.
 */
#include "FailureLog.h"

#include <QDir>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace orvel;

namespace {
// Drops the first two words, the time and the program, so the rest can be compared whatever the
// clock or zone. In "T JOVR3 server=" the spaces are at 1 and 7 and the result starts at 8. A line
// with fewer than two spaces comes back whole, because npos + 1 wraps to 0.
std::string Tail(const std::string& line) { return line.substr(line.find(' ', line.find(' ') + 1) + 1); }

// A file that is missing or can't be opened reads as an empty string, so a check that some text is
// absent also passes when there is no file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// lstat describes a symbolic link itself and not its target. The mask drops the file type and
// keeps the permission, setuid, setgid and sticky bits. If lstat fails, the test is marked failed
// and the zeroed struct gives mode 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// The values stand in the order of the record's fields: server, port, action, code, mnemonic, text
// and exit code.
TFailureRecord Refused() { return {"cpm.example.org", 9200, "connect", 10061, "WSAECONNREFUSED", "refused", 1}; }

// Each test its own state folder and the log named for the program "JOVR3".
class FailureLogFile : public ::testing::Test {
protected:
    // The state folder is only named here and not created, so a test can see whether LogFailure
    // creates it. Tests that need it beforehand make it themselves.
    void SetUp() override {
        ASSERT_TRUE(FTemp.isValid());
        FState = FTemp.path().toStdString() + "/state";
        ::setenv("XDG_STATE_HOME", FState.c_str(), 1);
        SetFailureLogProgram("JOVR3");
    }
    // The program's name outlives the fixture object, so it is cleared here to keep later tests
    // from logging under it.
    void TearDown() override { SetFailureLogProgram(""); }
    std::string Folder() const { return FState + "/orvel"; }
    std::string Log() const { return Folder() + "/orvel.log"; }

    QTemporaryDir FTemp;
    std::string FState;
};
} // namespace

TEST(FailureLine, HoldsEveryFieldOnOneLineAndNoQueryOfAnAddress) {
    // Longer than the 2000 characters that the last case expects to be kept; the other 1000 give
    // way to "...".
    const std::string longText(3000, 'x');
    const struct {
        const char* what;
        TFailureRecord record;
        // The expected line after its time and program, as Tail returns it.
        std::string tail;
    } cases[] = {
        {"a refused connect", Refused(),
         R"(server="cpm.example.org:9200" action="connect" code=10061 mnemonic="WSAECONNREFUSED" text="refused" exit=1)"},
        {"no server", {"", 0, "", 0, "", "No browser could be started.", 1},
         R"(server="-" action="" code=0 mnemonic="" text="No browser could be started." exit=1)"},
        {"an IPv6 server and controls", {"::1", 9300, "recv", 10054, "WSAECONNRESET", "line one\r\nsaid \"no\"\\\t\x01", 1},
         R"(server="[::1]:9300" action="recv" code=10054 mnemonic="WSAECONNRESET" text="line one\r\nsaid \"no\"\\\t\x01" exit=1)"},
        {"queries of addresses", {"", 0, "", 0, "", "xdg-open https://site.example/jovr/x.asp?SSN=123&NM=DOE ended; see http://a/b?c", 1},
         R"(server="-" action="" code=0 mnemonic="" text="xdg-open https://site.example/jovr/x.asp?... ended; see http://a/b?..." exit=1)"},
        {"a question mark in words", {"", 0, "", 0, "", "a question? yes", 0}, R"(server="-" action="" code=0 mnemonic="" text="a question? yes" exit=0)"},
        {"C1 controls and a bidi override", {"", 0, "", 0, "", "a C1 CSI \x9b" "31m, \xc2\x9b" "31m, and exe.\xe2\x80\xaetxt", 1},
         R"(server="-" action="" code=0 mnemonic="" text="a C1 CSI \x9b31m, \u009b31m, and exe.\u202etxt" exit=1)"},
        {"a long text", {"", 0, "", 0, "", longText, 1},
         R"(server="-" action="" code=0 mnemonic="" text=")" + std::string(2000, 'x') + R"(..." exit=1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = FormatFailureLine(0, "JOVR3DeskTop", c.record);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        // The 13 characters are the 12 of the program's name and the space that ends it.
        EXPECT_EQ(line.substr(line.find(' ') + 1, 13), "JOVR3DeskTop ");
        EXPECT_EQ(Tail(line), c.tail);
    }
}

// Whatever looks like a web address loses its query and fragment, with or without its scheme;
// other question marks and hashes stay.
TEST(FailureLine, NoQueryOrFragmentOfAnythingThatLooksLikeAWebAddress) {
    const struct {
        const char* what;
        // The quotes in a logged text are escaped as well, so the case in quotes expects a
        // backslash before each one, and the closing quote ends the address.
        std::string text, logged;
    } cases[] = {
        {"no scheme", "site.test/x?SSN=123456789 ended", "site.test/x?... ended"},
        {"no scheme, no path", "site.test?SSN=123456789", "site.test?..."},
        {"an address and port", "10.1.2.3:8080/order?NM=DOE", "10.1.2.3:8080/order?..."},
        {"www without a scheme", "www.site.test/a#DOB=1950", "www.site.test/a#..."},
        {"a fragment after a scheme", "https://site.test/a#NM=DOE,JOHN", "https://site.test/a#..."},
        {"a query with its fragment", "http://h/p?SSN=1#x", "http://h/p?..."},
        {"after a name and =", "url=site.test/x?SSN=1", "url=site.test/x?..."},
        {"in quotes", "open \"site.test/x?SSN=1\" failed", "open \\\"site.test/x?...\\\" failed"},
        {"a question", "Would you like to submit a new Request?", "Would you like to submit a new Request?"},
        {"a number", "entry #4 of 5?", "entry #4 of 5?"},
        {"a path", "/opt/orvel/bin/x failed", "/opt/orvel/bin/x failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same text goes in as mnemonic and as message, because an address has to lose its
        // query in both fields.
        const std::string line = FormatFailureLine(0, "JOVR3", {"", 0, "", 0, c.text, c.text, 1});
        EXPECT_EQ(Tail(line), R"(server="-" action="" code=0 mnemonic=")" + c.logged + R"(" text=")" + c.logged +
                                  R"(" exit=1)");
    }
}

TEST(FailureLine, BeginsWithTheLocalTimeAndItsOffset) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The 31 characters are 19 for the date and time, 5 for the offset, a space, 5 for the program
    // and a space. TZ is set to UTC first, since the expected hour and +0000 hold only there.
    EXPECT_EQ(FormatFailureLine(1798183317, "JOVR3", Refused()).substr(0, 31), "2026-12-25T07:21:57+0000 JOVR3 ");
}

TEST(FailureLogPath, FollowsTheStateFolderOfTheEnvironment) {
    const struct {
        const char* what;
        // A null pointer means that the variable is unset, an empty string that it is set but
        // empty. Both lead to HOME's folder, but they are separate cases.
        const char* state;
        const char* home;
        std::string path;
    } cases[] = {
        {"XDG_STATE_HOME", "/var/tmp/st", "/home/ann", "/var/tmp/st/orvel/orvel.log"},
        {"XDG_STATE_HOME with a slash at its end", "/var/tmp/st/", "/home/ann", "/var/tmp/st/orvel/orvel.log"},
        {"a relative XDG_STATE_HOME: HOME's", "relative/st", "/home/ann", "/home/ann/.local/state/orvel/orvel.log"},
        {"an empty XDG_STATE_HOME: HOME's", "", "/home/ann", "/home/ann/.local/state/orvel/orvel.log"},
        {"no XDG_STATE_HOME: HOME's", nullptr, "/home/ann", "/home/ann/.local/state/orvel/orvel.log"},
        {"neither: no log", nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row sets or removes both variables, since the values of the row before, or of an
        // earlier test, would otherwise still be there.
        c.state ? ::setenv("XDG_STATE_HOME", c.state, 1) : ::unsetenv("XDG_STATE_HOME");
        c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
        EXPECT_EQ(FailureLogPath(), c.path) << (c.state ? c.state : "(unset)");
    }
}

TEST_F(FailureLogFile, AppendsOneLinePerFailureToAPrivateFileInAPrivateFolder) {
    ASSERT_TRUE(LogFailure(Refused()));
    TFailureRecord second = Refused();
    second.Text = "second";
    ASSERT_TRUE(LogFailure(second));
    const std::string text = ReadFile(Log());
    // Two line breaks show that the second call appended to the file and did not replace it.
    ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_NE(text.find(" JOVR3 server=\"cpm.example.org:9200\" action=\"connect\" code=10061"), std::string::npos);
    EXPECT_NE(text.find("text=\"second\" exit=1\n"), std::string::npos);
    EXPECT_EQ(ModeOf(Folder()), 0700u);
    // Neither the state folder nor the log's folder existed before the first call, so both modes
    // come from LogFailure's own creation of them.
    EXPECT_EQ(ModeOf(FState), 0700u);
    EXPECT_EQ(ModeOf(Log()), 0600u);
}

TEST_F(FailureLogFile, WritesNothingUntilAProgramIsNamed) {
    // Takes back the name that SetUp gave. The refusal must come before anything is created, so
    // even the state folder has to be missing afterwards.
    SetFailureLogProgram("");
    EXPECT_FALSE(LogFailure(Refused()));
    EXPECT_FALSE(QDir(QString::fromStdString(FState)).exists());
}

TEST_F(FailureLogFile, MovesAFullLogAsideSoTheFileStaysBelowTheLimit) {
    const struct {
        const char* what;
        std::uintmax_t before;  // bytes in the log before the failure
        bool rotated;
    } cases[] = {{"a small log", 1000, false},
                 {"room for the line", FAILURE_LOG_LIMIT - 300, false},
                 {"the line would pass the limit", FAILURE_LOG_LIMIT - 100, true},
                 {"over the limit already", FAILURE_LOG_LIMIT + 5, true}};
    // An ofstream creates no folders, so both must exist before the rows write their logs.
    ASSERT_EQ(::mkdir(FState.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(Folder().c_str(), 0700), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(Log(), std::ios::binary | std::ios::trunc) << std::string(c.before, '#');
        // A known older log shows whether a rotation took place: it stays "older" without one and
        // is replaced by the full log with one.
        std::ofstream(Log() + ".1", std::ios::binary | std::ios::trunc) << "older";
        ASSERT_TRUE(LogFailure(Refused()));
        const std::string now = ReadFile(Log());
        EXPECT_LT(now.size(), FAILURE_LOG_LIMIT);
        EXPECT_NE(now.find("code=10061"), std::string::npos);
        if (c.rotated) {
            EXPECT_EQ(now.find('#'), std::string::npos) << c.before;
            EXPECT_EQ(ReadFile(Log() + ".1"), std::string(c.before, '#'));
        } else {
            // Without a rotation the old bytes stay in front and the new line follows them.
            EXPECT_EQ(now.substr(0, c.before), std::string(c.before, '#'));
            EXPECT_EQ(ReadFile(Log() + ".1"), "older");
        }
    }
}

TEST_F(FailureLogFile, FollowsNoSymbolicLink) {
    const std::string target = FTemp.path().toStdString() + "/target";
    std::ofstream(target) << "keep\n";
    const std::string elsewhere = FTemp.path().toStdString() + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(FState.c_str(), 0700), 0);

    // The log file is a link to another file.
    ASSERT_EQ(::mkdir(Folder().c_str(), 0700), 0);
    // The target is an ordinary file that this user can write, so only the link can be the reason
    // for the refusal.
    ASSERT_EQ(::symlink(target.c_str(), Log().c_str()), 0);
    EXPECT_FALSE(LogFailure(Refused()));
    EXPECT_EQ(ReadFile(target), "keep\n");

    // The log's folder is a link to another folder.
    ASSERT_EQ(::unlink(Log().c_str()), 0);
    // rmdir removes only an empty folder, so the link inside it had to be unlinked first.
    ASSERT_EQ(::rmdir(Folder().c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), Folder().c_str()), 0);
    EXPECT_FALSE(LogFailure(Refused()));
    // The folder behind the link has mode 0700, so its permissions are no reason to refuse it.
    EXPECT_FALSE(QDir(QString::fromStdString(elsewhere)).exists("orvel.log"));
}

// A log folder or file that another user could change is not written (as the settings refuse
// such files), and standard error says so once.
TEST_F(FailureLogFile, WritesNothingWhereAnotherUserMayWrite) {
    ASSERT_EQ(::mkdir(FState.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(Folder().c_str(), 0700), 0);
    const struct {
        const char* what;
        // Giving a file to another user takes root's rights, so this row is skipped for other
        // users.
        bool needsRoot;
        std::function<void()> make;
        std::string path, said;
    } cases[] = {
        {"a folder others may write", false, [&] { ::chmod(Folder().c_str(), 0777); }, Folder(),
         "other users may write this folder of the failure log"},
        {"a log its group may write", false, [&] { std::ofstream(Log()) << "planted\n"; ::chmod(Log().c_str(), 0660); },
         Log(), "other users may write this failure log"},
        {"a log of another user", true,
         [&] {
             std::ofstream(Log()) << "planted\n";
             ASSERT_EQ(::chown(Log().c_str(), 65534, 65534), 0);
         },
         Log(), "this failure log belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && ::geteuid() != 0) continue;
        ::chmod(Folder().c_str(), 0700);
        ::unlink(Log().c_str());
        // The folder's mode is restored and the log removed before this call, so each row starts
        // without the fault of the row before.
        c.make();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(LogFailure(Refused()));
        EXPECT_FALSE(LogFailure(Refused()));
        // The capture spans both calls and must equal a single message, so the second refusal is
        // silent. Each row has its own message, so an earlier row's does not silence it.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.path + ": " + c.said + "; nothing is written to it\n");
        EXPECT_EQ(ReadFile(Log()).find("code=10061"), std::string::npos);
    }
    ::chmod(Folder().c_str(), 0700);
    ::unlink(Log().c_str());
    // Once the folder is private again and the planted log is gone, the same process logs again: a
    // refusal is not remembered as final.
    EXPECT_TRUE(LogFailure(Refused()));
}
