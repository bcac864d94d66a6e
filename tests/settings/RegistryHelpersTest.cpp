#include "Pzkut1.h"
#include "SettingsText.h"

#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvel;

const std::string kKey = "Software\\Orvel\\Broker";

// Writes a settings file by hand, as a user with an editor would.
void WriteSettingsFile(TRegRoot root, const char* text) { WriteSettingsText(root, text); }

TEST(Registry, ReadMissingCreatesNothingDefaultCreates) {
    EXPECT_EQ(ReadRegData(HKLM, kKey, "Server"), "");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(SettingsFilePath(HKLM))));
    EXPECT_EQ(ReadRegDataDefault(HKLM, kKey, "Server", "localhost"), "localhost");
    EXPECT_EQ(ReadRegData(HKLM, kKey, "Server"), "localhost");
    EXPECT_EQ(ReadRegData(HKCU, kKey, "Server"), "");  // the roots are separate
}

TEST(Registry, EmptyValueIsReplacedByDefault) {
    WriteRegData(HKCU, kKey, "ListenerPort", "");
    EXPECT_EQ(ReadRegDataDefault(HKCU, kKey, "ListenerPort", "9200"), "9200");
    EXPECT_EQ(ReadRegData(HKCU, kKey, "ListenerPort"), "9200");
}

// The file is replaced (a new file renamed into place) only when a value changes: writing what
// it holds already, as a default read again at every start does, leaves the file alone.
TEST(Registry, WritingTheValueTheFileHoldsLeavesTheFileAlone) {
    const std::string file = SettingsFilePath(HKCU), held = file + ".held";
    auto inode = [](const std::string& path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    // Whether write replaces the file; a second name holds the file of before, so that its
    // number cannot be given to the new file.
    auto replaces = [&](auto write) {
        ::unlink(held.c_str());
        const bool existed = ::link(file.c_str(), held.c_str()) == 0;
        write();
        const bool replaced = !existed || inode(file) != inode(held);
        ::unlink(held.c_str());
        return replaced;
    };
    const struct {
        const char* what;
        const char* value;
        bool replaced;
    } steps[] = {{"an empty value, new", "", true},
                 {"the same empty value", "", false},
                 {"a value", "9200", true},
                 {"the same value", "9200", false},
                 {"back to empty", "", true}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(replaces([&] { WriteRegData(HKCU, kKey, "ListenerPort", step.value); }), step.replaced);
        EXPECT_EQ(ReadRegData(HKCU, kKey, "ListenerPort"), step.value);
    }
    // A default read again is written once, when the value is absent.
    EXPECT_TRUE(replaces([] { EXPECT_EQ(ReadRegDataDefault(HKCU, kKey, "Absent", ""), ""); }));
    EXPECT_FALSE(replaces([] { EXPECT_EQ(ReadRegDataDefault(HKCU, kKey, "Absent", ""), ""); }));
}

TEST(Registry, DeleteAndValueNames) {
    std::vector<std::string> names{"stale"};
    ReadRegValueNames(HKLM, kKey + "\\Servers", names);
    EXPECT_TRUE(names.empty());
    WriteRegData(HKLM, kKey + "\\Servers", "alpha,9200", "");
    WriteRegData(HKLM, kKey + "\\Servers", "beta,9300", "");
    ReadRegValueNames(HKLM, kKey + "\\Servers", names);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha,9200", "beta,9300"}));
    DeleteRegData(HKLM, kKey + "\\Servers", "alpha,9200");
    ReadRegValueNames(HKLM, kKey + "\\Servers", names);
    EXPECT_EQ(names, (std::vector<std::string>{"beta,9300"}));
    DeleteRegData(HKLM, "Software\\Nothing", "x");  // no crash, no error
}

// As in the registry, deleting a value of a key that does not exist makes the key, without values;
// a key the file holds already (as a section, a section below it, or a value below it) is left
// as written.
TEST(Registry, DeletingFromAMissingKeyMakesTheKey) {
    const struct {
        const char* what;
        const char* before;  // nullptr: no file
        const char* after;
        size_t names;        // the key's values afterwards
    } cases[] = {
        {"no file", nullptr, "[Software\\Orvel\\New]\n", 0},
        {"another key", "[Software\\Orvel\\Broker]\nServer=m1\n",
         "[Software\\Orvel\\Broker]\nServer=m1\n\n[Software\\Orvel\\New]\n", 0},
        {"the key in another case", "[software\\orvel\\NEW]\n", "[software\\orvel\\NEW]\n", 0},
        {"a key below it", "[Software\\Orvel\\New\\Below]\nA=1\n", "[Software\\Orvel\\New\\Below]\nA=1\n", 0},
        {"a value of a key below it", "[Software]\nOrvel\\New\\Below\\A=1\n", "[Software]\nOrvel\\New\\Below\\A=1\n", 0},
        {"the value itself", "[Software\\Orvel\\New]\nx=1\nY=2\n", "[Software\\Orvel\\New]\nY=2\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(QString::fromStdString(SettingsFilePath(HKCU)));
        if (c.before) WriteSettingsFile(HKCU, c.before);
        DeleteRegData(HKCU, "Software\\Orvel\\New", "X");
        EXPECT_EQ(ReadSettingsText(HKCU), c.after);
        std::vector<std::string> names;
        ReadRegValueNames(HKCU, "Software\\Orvel\\New", names);
        EXPECT_EQ(names.size(), c.names);
    }
}

TEST(Registry, MalformedFileIsHarmless) {
    WriteSettingsFile(HKCU, "[Software\nthis is = = not\x01 ini\n[[[\n");
    EXPECT_EQ(ReadRegData(HKCU, kKey, "Server"), "");
    EXPECT_EQ(ReadRegDataDefault(HKCU, kKey, "Server", "localhost"), "localhost");
}

TEST(Registry, SettingsThatCannotBeWrittenAreLeftAloneSilently) {
    // The settings folder lies below a plain file: no file can be made there, by anybody.
    const QString base = qEnvironmentVariable("ORVEL_SETTINGS_DIR");
    QFile blocker(base + "/blocker");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    qputenv("ORVEL_SETTINGS_DIR", (base + "/blocker/settings").toLocal8Bit());
    WriteRegData(HKLM, kKey, "Server", "x");
    DeleteRegData(HKLM, kKey, "Server");
    EXPECT_EQ(ReadRegData(HKLM, kKey, "Server"), "");
    EXPECT_EQ(ReadRegDataDefault(HKLM, kKey, "Server", "localhost"), "localhost");
    EXPECT_EQ(ReadRegData(HKLM, kKey, "Server"), "");  // the default was not kept
    std::vector<std::string> names{"stale"};
    ReadRegValueNames(HKLM, kKey, names);
    EXPECT_TRUE(names.empty());
    qputenv("ORVEL_SETTINGS_DIR", base.toLocal8Bit());
}

TEST(Registry, HandEditedValueWithCommasStaysText) {
    WriteSettingsFile(HKLM, "[Software]\nOrvel\\Broker\\Server=m1,m2\n");
    EXPECT_EQ(ReadRegData(HKLM, kKey, "Server"), "m1,m2");
    EXPECT_EQ(ReadRegDataDefault(HKLM, kKey, "Server", "localhost"), "m1,m2");  // not replaced
    WriteRegData(HKLM, kKey, "Other", "a,b");
    EXPECT_EQ(ReadRegData(HKLM, kKey, "Other"), "a,b");
}

TEST(Registry, IffAndValidNames) {
    EXPECT_EQ(Iff(true, "a", "b"), "a");
    EXPECT_EQ(Iff(false, "a", "b"), "b");
    EXPECT_TRUE(IsValidRegValueName("server.example,9200"));
    EXPECT_FALSE(IsValidRegValueName(""));
    EXPECT_FALSE(IsValidRegValueName("a\\b,1"));
    EXPECT_TRUE(IsValidRegValueName("kaf\xc3\xa9.invalid,9200"));  // letters beyond ASCII, as UTF-8
    EXPECT_FALSE(IsValidRegValueName("kaf\xe9.invalid,9200"));      // not UTF-8
    EXPECT_FALSE(IsValidRegValueName("a\x7f,1"));
}
