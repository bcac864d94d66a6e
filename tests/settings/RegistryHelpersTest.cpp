#include "Pzkut1.h"
#include "SettingsText.h"

#include <QFile>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvel;

const std::string kKey = "Software\\Orvel\\Broker";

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
        const char* value;
        bool replaced;
    } steps[] = {{"", true}, {"", false}, {"9200", true}, {"9200", false}, {"", true}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.value);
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

// Writes a settings file by hand, as a user with an editor would.
void WriteSettingsFile(TRegRoot root, const char* text) { WriteSettingsText(root, text); }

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
}
