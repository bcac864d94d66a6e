// Settings files as administrators and the earlier version wrote them, read and written through
// the registry helpers: names in any case, entries in file order, QSettings' escapes, any letter
// in a path, long runs of backslashes; and the files that are not safe to trust.
#include "FailureLog.h"
#include "Pzkut1.h"
#include "Pzkut1Ini.h"
#include "SettingsTable.h"
#include "SettingsText.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace orvel;

namespace {

// Key paths as the program spells them; the files below vary the case and the separators, and must
// still be found by these.
const std::string kJOVR3 = "Software\\Orvel\\JOVR3";
const std::string kBroker = "Software\\Orvel\\Broker";
const std::string kCafe = "/opt/caf\xC3\xA9/browser";  // "café" in UTF-8

// Read from the environment on each call, because some tests change the variable while they run.
// The value is decoded to a QString, so it cannot carry a folder name that is not valid in the
// local encoding.
QString Folder() { return qEnvironmentVariable("ORVEL_SETTINGS_DIR"); }
std::string MachineFile() { return SettingsFilePath(HKLM); }

} // namespace

TEST(HandWrittenFiles, AreReadAsTheRegistryReadsTheSameValues) {
    // An even count, so that as a value it reads as exactly 50000 pairs, each giving one
    // backslash.
    const std::string backslashes(100000, '\\');
    // Each case is a whole file and one value looked up in it. Text that is not valid UTF-8 is
    // taken as Latin-1, byte by byte: C0 AF becomes C3 80 C2 AF. The choice is made for each line,
    // so one Latin-1 line leaves its UTF-8 neighbours as they are. In names, %5C, %2F and %U002F
    // separate keys just as a backslash does: Orvel%5CJOVR3%U002FSiteBase below [Software] is the
    // SiteBase of Software\Orvel\JOVR3.
    struct Case {
        const char* what;
        std::string file, key, value, want;
    } cases[] = {
        {"key and name in another case", "[software\\orvel\\jovr3]\nsitebase=http://h\n", kJOVR3, "SiteBase", "http://h"},
        {"both in capitals below [SOFTWARE]", "[SOFTWARE]\nORVEL\\JOVR3\\SITEBASE=http://h\n", kJOVR3, "SiteBase",
         "http://h"},
        {"the later of two lines in different case", "[Software\\Orvel\\JOVR3]\nBROWSER1=a\nbrowser1=b\n", kJOVR3,
         "Browser1", "b"},
        {"QSettings' doubled backslashes", "[Software\\Orvel\\Broker]\nBrokerDr=C:\\\\Orvel\\\\Broker\n", kBroker,
         "BrokerDr", "C:\\Orvel\\Broker"},
        {"QSettings' escaped quote, tab and line feed", "[Software\\Orvel\\JOVR3]\nX=say \\\"hi\\\"\\tand\\nbye\n", kJOVR3,
         "X", "say \"hi\"\tand\nbye"},
        {"QSettings' hex escapes", "[Software\\Orvel\\JOVR3]\nX=\\x1\\x61-\\x10\n", kJOVR3, "X", "\x01" "a-\x10"},
        {"a single backslash before a letter is itself", "[Software\\Orvel\\Broker]\nBrokerDr=C:\\Orvel\\Broker\n",
         kBroker, "BrokerDr", "C:\\Orvel\\Broker"},
        {"a UTF-8 path", "[Software\\Orvel\\JOVR3]\nBrowser1=" + kCafe + "\n", kJOVR3, "Browser1", kCafe},
        {"a Latin-1 path", "[Software\\Orvel\\JOVR3]\nBrowser1=/opt/caf\xE9/browser\n", kJOVR3, "Browser1", kCafe},
        {"a Latin-1 line among UTF-8 ones", "[Software\\Orvel\\JOVR3]\nA=\xC3\xA9\nBrowser1=/opt/caf\xE9/browser\n",
         kJOVR3, "Browser1", kCafe},
        {"an overlong form is no UTF-8: Latin-1", "[Software\\Orvel\\JOVR3]\nX=\xC0\xAF\n", kJOVR3, "X", "\xC3\x80\xC2\xAF"},
        {"an encoded surrogate is no UTF-8: Latin-1", "[Software\\Orvel\\JOVR3]\nX=\xED\xA0\x80\n", kJOVR3, "X",
         "\xC3\xAD\xC2\xA0\xC2\x80"},
        {"letters beyond ASCII in another case", "[Software\\Orvel\\JOVR3]\nCAF\xC3\x89=1\n", kJOVR3, "caf\xC3\xA9", "1"},
        {"letters beyond Latin-1 in another case", "[Software\\Orvel\\JOVR3]\n\xC2\xB5\xCE\xA3\xC3\x89=1\n", kJOVR3,
         "\xCE\xBC\xCF\x83\xC3\xA9", "1"},  // µΣÉ and μσé
        {"a byte order mark inside the file is a character of a name",
         "[Software\\Orvel\\JOVR3]\n\xEF\xBB\xBFX\xC3\xA9=1\n", kJOVR3, "\xEF\xBB\xBFX\xC3\x89", "1"},
        {"a name in %U as QSettings writes it", "[Software\\Orvel\\JOVR3]\ncaf%U00E9=1\n", kJOVR3, "caf\xC3\xA9", "1"},
        {"a long run of backslashes in a section", "[" + backslashes + "Software\\Orvel\\JOVR3" + backslashes +
                                                       "]\nSiteBase=x\n",
         kJOVR3, "SiteBase", "x"},
        {"a long run of backslashes in a name", "[Software]\nOrvel\\JOVR3" + backslashes + "SiteBase=y\n", kJOVR3,
         "SiteBase", "y"},
        {"a long run of backslashes in a value", "[Software\\Orvel\\JOVR3]\nX=" + backslashes + "\n", kJOVR3, "X",
         std::string(backslashes.size() / 2, '\\')},
        {"%2F at the start of a name in [General]", "%2FSoftware%2FOrvel%2FJOVR3%2FSiteBase=z\n", kJOVR3, "SiteBase", "z"},
        {"%5C and %U002F between keys", "[Software]\nOrvel%5CJOVR3%U002FSiteBase=z\n", kJOVR3, "SiteBase", "z"},
        {"%2F around a section", "[%2FSoftware\\Orvel\\JOVR3%2F%2F]\nSiteBase=z\n", kJOVR3, "SiteBase", "z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces the whole file, so nothing of the case before remains, and the read below has
        // to notice the change.
        WriteSettingsText(HKLM, c.file);
        EXPECT_EQ(ReadRegData(HKLM, c.key, c.value), c.want) << c.what;
        // Every path the file lists is one its value is found by.
        const TIniText text(c.file);
        for (const std::string& path : text.ValuePaths()) EXPECT_TRUE(text.Value(path)) << c.what << ": " << path;
    }
}

TEST(HandWrittenFiles, ValueNamesComeInFileOrderEachOnce) {
    // The key stands in two sections that differ only in case, and both count. "alpha,2" repeats
    // "ALPHA,2", so it is dropped and the first spelling stays; the section between them adds
    // nothing.
    WriteSettingsText(HKLM, "[Software\\Orvel\\Broker\\Servers]\nzulu,1=\nALPHA,2=\n[Software\\Orvel\\JOVR3]\nX=1\n"
                            "[software\\orvel\\broker\\servers]\nmike,3=\nalpha,2=\n");
    std::vector<std::string> names;
    ReadRegValueNames(HKLM, "SOFTWARE\\Orvel\\Broker\\Servers", names);
    EXPECT_EQ(names, (std::vector<std::string>{"zulu,1", "ALPHA,2", "mike,3"}));
}

TEST(HandWrittenFiles, WritingChangesTheLineWhereTheNameStandsInItsCase) {
    // The files are compared whole, so comments, blank lines and the spelling already there must
    // survive. A new name goes after the last entry of its section, before the blank line. The
    // path is quoted with doubled backslashes because QSettings would otherwise read the \b in
    // C:\b\x.exe as a backspace and the \x as the start of a hex escape.
    struct Case {
        const char* what;
        std::string before, valueName, value, after;
    } cases[] = {
        {"section and name in another case", "[software\\orvel\\jovr3]\nsitebase=old\n", "SiteBase", "http://new",
         "[software\\orvel\\jovr3]\nsitebase=http://new\n"},
        {"the name below [Software]", "; site\n[Software]\norvel\\jovr3\\SITEBASE=old\n", "SiteBase", "new",
         "; site\n[Software]\norvel\\jovr3\\SITEBASE=new\n"},
        {"a new name goes into the section in its case", "[SOFTWARE\\ORVEL\\JOVR3]\nBrowser1=a\n\n[Other]\nX=1\n",
         "SiteBase", "new", "[SOFTWARE\\ORVEL\\JOVR3]\nBrowser1=a\nSiteBase=new\n\n[Other]\nX=1\n"},
        {"a Latin-1 line becomes UTF-8", "[Software\\Orvel\\JOVR3]\nBrowser1=/opt/caf\xE9\n", "BROWSER1", kCafe,
         "[Software\\Orvel\\JOVR3]\nBrowser1=" + kCafe + "\n"},
        {"a path with backslashes is written quoted", "[Software\\Orvel\\JOVR3]\n", "Browser1", "C:\\b\\x.exe",
         "[Software\\Orvel\\JOVR3]\nBrowser1=\"C:\\\\b\\\\x.exe\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSettingsText(HKLM, c.before);
        WriteRegData(HKLM, kJOVR3, c.valueName, c.value);
        EXPECT_EQ(ReadSettingsText(HKLM), c.after) << c.what;
        // Reads back through a third spelling of the key, which matches neither the file nor the
        // name used for writing.
        EXPECT_EQ(ReadRegData(HKLM, "software\\ORVEL\\jovr3", c.valueName), c.value) << c.what;
    }
}

TEST(HandWrittenFiles, ValuesQSettingsWroteReadTheSameAndOursReadTheSameThroughQSettings) {
    // Each value holds something the format treats specially: a leading space is lost unless
    // quoted, a semicolon starts a comment, a comma makes a list, and QSettings marks its own
    // types with @. The control character is followed by a hex digit, which must not be read as
    // part of its escape; the literal is split so that the C++ compiler does not join them either.
    const std::string values[] = {"C:\\Program Files\\Orvel\\x.exe", "\\\\server\\share", "say \"hi\"", "tab\there",
                                  "two\nlines", "\x01" "a1", kCafe, " lead", "@at", "a;b,c=d", "ends with \\"};
    {
        // The block ends this object's life before the values are read, because QSettings may hold
        // its changes back until its destructor.
        QSettings earlier(QFile::decodeName(MachineFile().c_str()), QSettings::IniFormat);
        int n = 0;
        for (const auto& v : values)
            earlier.setValue("Software/Orvel/JOVR3/V" + QString::number(n++), QString::fromUtf8(v.c_str()));
    }
    int n = 0;
    for (const auto& v : values) EXPECT_EQ(ReadRegData(HKLM, kJOVR3, "V" + std::to_string(n++)), v);
    n = 0;
    // Written to the user's file, while QSettings wrote the machine's, so what is read from here
    // on can only come from our own writer.
    for (const auto& v : values) WriteRegData(HKCU, kJOVR3, "W" + std::to_string(n++), v);
    // Opened after the writes, so that it loads the finished file.
    QSettings later(QFile::decodeName(SettingsFilePath(HKCU).c_str()), QSettings::IniFormat);
    n = 0;
    for (const auto& v : values) {
        const std::string name = "W" + std::to_string(n++);
        EXPECT_EQ(later.value(QString::fromStdString("Software/Orvel/JOVR3/" + name)).toString().toStdString(), v);
        EXPECT_EQ(ReadRegData(HKCU, kJOVR3, name), v);
    }
}

TEST(HandWrittenFiles, ASymbolicLinkIsNeitherReadNorWrittenThrough) {
    const QString elsewhere = Folder() + "/elsewhere.ini";
    QFile target(elsewhere);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    // The linked file holds the very value asked for, so an empty answer below can only mean that
    // the link was not followed.
    target.write("[Software\\Orvel\\JOVR3]\nBrowser1=/tmp/planted\n");
    target.close();
    // symlink fails if the name is taken, so this test needs a folder without a machine file.
    ASSERT_EQ(symlink(QFile::encodeName(elsewhere).constData(), MachineFile().c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadRegData(HKLM, kJOVR3, "Browser1"), "");
    WriteRegData(HKLM, kJOVR3, "SiteBase", "http://x");
    WriteRegData(HKLM, kJOVR3, "SiteBase", "http://y");
    const std::string err = testing::internal::GetCapturedStderr();
    // One line for a read and two writes: the report is made once, not at each call.
    EXPECT_EQ(err, MachineFile() + ": this settings file is a symbolic link; it is not read and nothing is written to it\n");
    // A writer that renames a new file into place would have replaced the link with an ordinary
    // file, leaving the target untouched but the refusal broken.
    EXPECT_TRUE(QFileInfo(QFile::decodeName(MachineFile().c_str())).isSymLink());
    ASSERT_TRUE(target.open(QIODevice::ReadOnly));
    EXPECT_EQ(target.readAll().toStdString(), "[Software\\Orvel\\JOVR3]\nBrowser1=/tmp/planted\n");
    target.close();

    // A lock planted as a link to a file of the victim's: nothing is created or written there.
    const std::string user = SettingsFilePath(HKCU);
    // This file does not exist, because opening a dangling link for creation would make its
    // target; that is what the check below would catch.
    const QString victim = Folder() + "/victim";
    ASSERT_EQ(symlink(QFile::encodeName(victim).constData(), (user + ".lock").c_str()), 0);
    testing::internal::CaptureStderr();
    WriteRegData(HKCU, kJOVR3, "SiteBase", "http://x");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              user + ".lock: this settings lock is a symbolic link; nothing is written to the settings\n");
    EXPECT_FALSE(QFile::exists(victim));
    // Without the lock the write stops altogether, so no settings file appears either.
    EXPECT_FALSE(QFile::exists(QFile::decodeName(user.c_str())));
}

TEST(HandWrittenFiles, AFolderOrFileOthersMayWriteIsReportedOnceAndNothingIsWrittenToIt) {
    // Names the program for the failure log, which is read at the end of the test; the empty name
    // there undoes this.
    SetFailureLogProgram("settings-test");
    const std::string folder = QFile::encodeName(Folder()).toStdString();
    WriteSettingsText(HKLM, "[Software\\Orvel\\JOVR3]\nSiteBase=http://site\n");
    // The folder is opened to everyone while the file in it keeps its own mode. Reading goes on in
    // that state and only writing is refused.
    ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReadRegData(HKLM, kJOVR3, "SiteBase"), "http://site");  // our own file is read
    WriteRegData(HKLM, kJOVR3, "SiteBase", "http://other");
    WriteRegData(HKLM, kJOVR3, "Browser1", "/tmp/b");
    const std::string folderReport = folder + ": other users may write this settings folder; nothing is written to it";
    // Two refused writes give a single line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), folderReport + "\n");
    EXPECT_EQ(ReadSettingsText(HKLM), "[Software\\Orvel\\JOVR3]\nSiteBase=http://site\n");
    // Closed again before the second half, so that the report there can only be about the file.
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);

    // A file others may write is not trusted: a Browser1 planted in it is never started.
    WriteSettingsText(HKLM, "[Software\\Orvel\\JOVR3]\nBrowser1=/tmp/planted\n");
    ASSERT_EQ(chmod(MachineFile().c_str(), 0666), 0);
    testing::internal::CaptureStderr();
    // The file's value is passed over and the setting falls back to its default, as if the file
    // did not name it.
    EXPECT_EQ(ReadSetting(Settings::Browser1), Settings::Browser1.Default);
    WriteRegData(HKLM, kJOVR3, "SiteBase", "http://other");
    const std::string fileReport =
        MachineFile() + ": other users may write this settings file; it is not read and nothing is written to it";
    // The read has already reported the file, so the refused write adds no second line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), fileReport + "\n");
    EXPECT_EQ(ReadSettingsText(HKLM), "[Software\\Orvel\\JOVR3]\nBrowser1=/tmp/planted\n");

    QFile log(QString::fromStdString(FailureLogPath()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const std::string logged = log.readAll().toStdString();
    // Searched for rather than compared, as a log entry may hold more than the report itself.
    EXPECT_NE(logged.find(folderReport), std::string::npos) << logged;
    EXPECT_NE(logged.find(fileReport), std::string::npos) << logged;
    SetFailureLogProgram("");
}

TEST(HandWrittenFiles, EachFileIsReadOncePerChange) {
    WriteSettingsText(HKLM, "[Software\\Orvel\\Broker]\nServer=a\n");
    // The counter runs on for the whole process, so the checks use the difference from here.
    const unsigned long before = SettingsFileReads(HKLM);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ReadRegData(HKLM, kBroker, "Server"), "a");
    // The first of the five reads loads the file; the other four are answered from memory.
    EXPECT_EQ(SettingsFileReads(HKLM), before + 1);
    WriteRegData(HKLM, kBroker, "Server", "b");  // what this process wrote needs no reading
    EXPECT_EQ(ReadRegData(HKLM, kBroker, "Server"), "b");
    EXPECT_EQ(SettingsFileReads(HKLM), before + 1);
    // This text is as long as the one it replaces, so a comparison of file sizes alone would miss
    // the change.
    WriteSettingsText(HKLM, "[Software\\Orvel\\Broker]\nServer=c\n");  // changed by someone else
    EXPECT_EQ(ReadRegData(HKLM, kBroker, "Server"), "c");
    EXPECT_EQ(ReadRegData(HKLM, kBroker, "ListenerPort"), "");
    // A name the file lacks is answered from memory too; its absence causes no second read.
    EXPECT_EQ(SettingsFileReads(HKLM), before + 2);
}

// A write killed midway (here by the file size limit, SIGXFSZ, while it writes its new file)
// leaves that file behind; the next write removes it. Files of other names stay.
TEST(HandWrittenFiles, TheNewFileOfAWriteKilledMidwayGoesWithTheNextWrite) {
    // In this style the child starts the test program again and runs this test from the top,
    // instead of going on from a fork. Everything before EXPECT_EXIT therefore runs in both
    // processes.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test afresh, in a settings folder of its own: it is told this one.
    if (qEnvironmentVariableIsEmpty("ORVEL_TEST_KILLED_WRITE_DIR")) qputenv("ORVEL_TEST_KILLED_WRITE_DIR", Folder().toLocal8Bit());
    // The parent set the variable before the child started, so the child finds it filled and keeps
    // the parent's folder. Both then look at the same files.
    const QByteArray folder = qgetenv("ORVEL_TEST_KILLED_WRITE_DIR");
    // Runs only in the child, so neither the file size limit nor the changed folder reaches the
    // parent.
    const auto writeBeyondTheLimit = [&] {
        qputenv("ORVEL_SETTINGS_DIR", folder);
        struct rlimit small {};
        small.rlim_cur = small.rlim_max = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
        // The value alone is far beyond the 4096 bytes allowed, so the write passes the limit and
        // the kernel sends SIGXFSZ, which by default kills the process.
        WriteRegData(HKCU, kJOVR3, "SiteBase", std::string(100000, 'x'));
    };
    EXPECT_EXIT(writeBeyondTheLimit(), testing::KilledBySignal(SIGXFSZ), "");
    const QDir dir(QString::fromLocal8Bit(folder));
    const QStringList left = dir.entryList({"user.ini.new-*"}, QDir::Files);
    ASSERT_EQ(left.size(), 1) << left.join(", ").toStdString();
    // The kernel writes up to the limit before it sends the signal, so the file left behind is
    // exactly 4096 bytes long.
    EXPECT_EQ(QFileInfo(dir.filePath(left[0])).size(), 4096);
    // Begins with user.ini like the leftover but lacks the "new-" part, so a cleanup with too wide
    // a pattern would remove it.
    QFile keep(dir.filePath("user.ini.backup"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();

    qputenv("ORVEL_SETTINGS_DIR", folder);
    WriteRegData(HKCU, kJOVR3, "SiteBase", "http://site");
    // The leftover is gone and the lock file stays after the write. entryList sorts by name, which
    // the expected order relies on.
    EXPECT_EQ(dir.entryList({"user.ini*"}, QDir::Files), (QStringList{"user.ini", "user.ini.backup", "user.ini.lock"}));
    EXPECT_EQ(ReadRegData(HKCU, kJOVR3, "SiteBase"), "http://site");
}

// A settings folder whose name is not UTF-8 is used as the bytes it is, not as another folder.
TEST(HandWrittenFiles, AFolderNamedInLatin1IsThatFolder) {
    const std::string base = QFile::encodeName(Folder()).toStdString();
    // The byte E9 on its own is not valid UTF-8, so a path that passed through a QString could
    // come back as different bytes and name another folder.
    const std::string latin1 = base + "/caf\xE9";  // "café" in Latin-1
    ASSERT_EQ(::mkdir(latin1.c_str(), 0700), 0);
    ::setenv("ORVEL_SETTINGS_DIR", latin1.c_str(), 1);
    EXPECT_EQ(SettingsFilePath(HKCU), latin1 + "/user.ini");
    WriteRegData(HKCU, kJOVR3, "SiteBase", "http://site");
    struct stat st {};
    // Asks the system with the raw bytes, since a check through Qt could go wrong in the same way
    // as the code under test.
    EXPECT_EQ(::stat((latin1 + "/user.ini").c_str(), &st), 0);
    EXPECT_EQ(ReadRegData(HKCU, kJOVR3, "SiteBase"), "http://site");
    // Nothing else was made beside it.
    DIR* folder = ::opendir(base.c_str());
    ASSERT_NE(folder, nullptr);
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(folder))
        if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..") names.push_back(e->d_name);
    ::closedir(folder);
    // Had the name been converted on the way, a second folder with the converted name would be
    // listed here.
    EXPECT_EQ(names, std::vector<std::string>{"caf\xE9"});
    // Qt cannot name it to remove it with the test's folder.
    for (const char* file : {"/user.ini", "/user.ini.lock"}) ::unlink((latin1 + file).c_str());
    ::rmdir(latin1.c_str());
    ::setenv("ORVEL_SETTINGS_DIR", base.c_str(), 1);
}
