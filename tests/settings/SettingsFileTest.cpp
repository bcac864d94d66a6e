// Settings files as an administrator writes them with an editor: read whole, kept as written
// when the programs store a value, unreadable lines reported once.
#include "Pzkut1.h"
#include "SettingsText.h"

#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

using namespace orvel;

namespace {

const std::string kJOVR3 = "Software\\Orvel\\JOVR3";
// Ten alphabets of ten characters, joined by semicolons. The fifth, a,b;c=d#eF, has a semicolon of
// its own, so the value cannot be cut at each one. It also holds the comma, = and #, which INI
// readers often take for a list, a separator or a comment.
const std::string kTenAlphabets = "lenwbctdmk;qpoaixzfgs;0123456789;ABCDEFGHIJ;a,b;c=d#eF;KLMNOPQRST;"
                                  "UVWXYZabcd;efghijklmn;opqrstuvwx;yz!$%&()*+";

QString FileOf(TRegRoot root) { return QString::fromStdString(SettingsFilePath(root)); }
void WriteFile(TRegRoot root, const std::string& text) { WriteSettingsText(root, text); }
std::string ReadFile(TRegRoot root) { return ReadSettingsText(root); }

} // namespace

TEST(SettingsFile, AValueIsTheTextAfterTheEqualsSignToTheEndOfTheLine) {
    struct Case {
        const char* what;
        std::string file, key, value, want;
    } cases[] = {
        {"alphabets joined by ;", "[Software\\Orvel\\JOVR3]\nScrambleAlphabets=" + kTenAlphabets + "\n", kJOVR3,
         "ScrambleAlphabets", kTenAlphabets},
        {"quoted", "[Software\\Orvel\\JOVR3]\nScrambleAlphabets=\"" + kTenAlphabets + "\"\n", kJOVR3,
         "ScrambleAlphabets", kTenAlphabets},
        {"blanks around = and at the end", "[Software\\Orvel\\Broker]\nServer =  m1,m2 ; not a comment  \n",
         "Software\\Orvel\\Broker", "Server", "m1,m2 ; not a comment"},
        {"backslashes as written", "[Software\\Orvel\\Broker]\nBrokerDr=C:\\Orvel\\Broker\n",
         "Software\\Orvel\\Broker", "BrokerDr", "C:\\Orvel\\Broker"},
        {"escapes inside quotes", "[Software\\Orvel\\Broker]\nBrokerDr=\"C:\\\\Orvel \\\"x\\\"\"\n",
         "Software\\Orvel\\Broker", "BrokerDr", "C:\\Orvel \"x\""},
        {"CR LF lines and comments", "; machine settings\r\n# by hand\r\n[Software\\Orvel\\JOVR3]\r\nSiteBase=http://h/a;b\r\n",
         kJOVR3, "SiteBase", "http://h/a;b"},
        {"the key below the section as QSettings writes it", "[Software]\nOrvel\\JOVR3\\Browser1=/opt/b,1\n", kJOVR3,
         "Browser1", "/opt/b,1"},
        {"no section", "Software\\Orvel\\JOVR3\\Browser1=/opt/b\n", kJOVR3, "Browser1", "/opt/b"},
        {"the later line counts", "[Software\\Orvel\\JOVR3]\nBrowser1=a\nBrowser1=b\n", kJOVR3, "Browser1", "b"},
        {"UTF-8 text", "[Software\\Orvel\\JOVR3]\nX=M\xC3\x9CLLER\n", kJOVR3, "X", "M\xC3\x9CLLER"},
        {"Latin-1 text", "[Software\\Orvel\\JOVR3]\nX=M\xDCLLER\n", kJOVR3, "X", "M\xC3\x9CLLER"},
        {"byte order mark", "\xEF\xBB\xBF[Software\\Orvel\\JOVR3]\nX=1\n", kJOVR3, "X", "1"},
        {"a name in %XX as QSettings writes it", "[Software\\Orvel\\Broker\\Servers]\nhost%20a%2C9200=x\n",
         "Software\\Orvel\\Broker\\Servers", "host a,9200", "x"},
        {"no line break at the end", "[Software\\Orvel\\JOVR3]\nX=last", kJOVR3, "X", "last"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(HKLM, c.file);
        EXPECT_EQ(ReadRegData(HKLM, c.key, c.value), c.want) << c.what;
    }
}

TEST(SettingsFile, StoringAValueKeepsEveryOtherLineAsWritten) {
    const std::string before = "; set up by the site's administrator\n"
                               "[Software\\Orvel\\JOVR3]\n"
                               "ScrambleAlphabets=" + kTenAlphabets + "\n"
                               "this line is not a setting\n"
                               "\n"
                               "[Software\\Orvel\\Broker]\n"
                               "Server=orvel.example\n";
    WriteFile(HKLM, before);
    // SiteBase is new, so it goes behind the last value of its section. That is ahead of the
    // unreadable line, which keeps its place and wording.
    WriteRegData(HKLM, kJOVR3, "SiteBase", "http://127.0.0.1:8080");
    WriteRegData(HKLM, "Software\\Orvel\\Broker", "Server", "other.example");
    // There is no section for Servers, so the entry goes into the section of the key above it,
    // with the rest of the key in front of the name. The value is empty because the name carries
    // the host and the port.
    WriteRegData(HKLM, "Software\\Orvel\\Broker\\Servers", "other.example,9200", "");
    EXPECT_EQ(ReadFile(HKLM), "; set up by the site's administrator\n"
                              "[Software\\Orvel\\JOVR3]\n"
                              "ScrambleAlphabets=" + kTenAlphabets + "\n"
                              "SiteBase=http://127.0.0.1:8080\n"
                              "this line is not a setting\n"
                              "\n"
                              "[Software\\Orvel\\Broker]\n"
                              "Server=other.example\n"
                              "Servers\\other.example,9200=\n");
    EXPECT_EQ(ReadRegData(HKLM, kJOVR3, "ScrambleAlphabets"), kTenAlphabets);
    // Takes out the line added above, so the listing of this key must come back to the one name it
    // began with. The unreadable line never counts as a name.
    DeleteRegData(HKLM, kJOVR3, "SiteBase");
    std::vector<std::string> names;
    ReadRegValueNames(HKLM, "Software\\Orvel\\Broker\\Servers", names);
    EXPECT_EQ(names, std::vector<std::string>{"other.example,9200"});
    // names still holds the server entry of the call before; the list is replaced, not added to.
    ReadRegValueNames(HKLM, kJOVR3, names);
    EXPECT_EQ(names, std::vector<std::string>{"ScrambleAlphabets"});
}

TEST(SettingsFile, WrittenValuesReadBackHereAndThroughQSettings) {
    const std::string values[] = {kTenAlphabets, "m1,m2", "C:\\Program Files\\x.exe", "say \"hi\"", " lead",
                                  "tail ",        "tab\there", "@at",  "M\xC3\x9CLLER",  "a=b#c", "", "plain"};
    int n = 0;
    for (const auto& v : values) WriteRegData(HKCU, kJOVR3, 'V' + std::to_string(n++), v);
    // Has to come after the writes, since it loads the file as it then stands.
    QSettings qt(FileOf(HKCU), QSettings::IniFormat);
    n = 0;
    for (const auto& v : values) {
        const std::string name = 'V' + std::to_string(n++);
        EXPECT_EQ(ReadRegData(HKCU, kJOVR3, name), v);
        // Compared as text: a value such as "m1,m2" written without quotes would be a list to
        // QSettings, and its toString would be empty.
        EXPECT_EQ(qt.value(QString::fromStdString("Software/Orvel/JOVR3/" + name)).toString(),
                  QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size())))
            << v;
    }
    const std::string text = ReadFile(HKCU);
    // The number in a name is the position in values: V0 is the alphabets, quoted for their
    // special signs, V8 the name with the umlaut and V11 the plain word, both without quotes.
    EXPECT_NE(text.find("[Software\\Orvel\\JOVR3]\nV0=\"" + kTenAlphabets + "\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nV8=M\xC3\x9CLLER\n"), std::string::npos) << text;  // UTF-8, as people read it
    EXPECT_NE(text.find("\nV11=plain\n"), std::string::npos) << text;
}

// Lines that cannot be read are counted and reported once per file, with the first one's number
// and why it cannot be read: a file of a million such lines writes one line, not a million.
TEST(SettingsFile, LinesThatCannotBeReadAreReportedOnceWithTheFirstLine) {
    const std::string file = SettingsFilePath(HKLM);
    const struct {
        const char* what;
        std::string text, said;
    } cases[] = {
        {"one line", "[Software\\Orvel\\JOVR3]\nSiteBase=http://h\nSiteBase is http://other\n",
         file + ":3: this settings line cannot be read and is ignored (neither a [section], a name=value line nor a "
                "comment)\n"},
        {"three kinds", "[Software\\Orvel\\JOVR3]\nSiteBase=http://h\n[Software\n=x\nSiteBase is http://other\n",
         file + ":3: 3 settings lines cannot be read and are ignored, the first of them here (a section line without "
                "its closing \"]\")\n"},
        {"a hundred thousand", "[Software\\Orvel\\JOVR3]\nSiteBase=http://h\n" + std::string(100000, '\x01') + "\n" +
                                   [] {
                                       std::string lines;
                                       for (int i = 0; i < 100000; ++i) lines += "x\n";
                                       return lines;
                                   }(),
         file + ":3: 100001 settings lines cannot be read and are ignored, the first of them here (neither a "
                "[section], a name=value line nor a comment)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(HKLM, c.text);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ReadRegData(HKLM, kJOVR3, "SiteBase"), "http://h");
        EXPECT_EQ(ReadRegData(HKLM, kJOVR3, "Browser1"), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.said);
    }
}
