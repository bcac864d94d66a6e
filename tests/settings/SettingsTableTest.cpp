// The one table of every setting, and the two documents that list the settings for people: the
// README's settings table and packaging/machine.ini.example hold every value of the table and
// nothing else.
#include "Pzkut1Ini.h"
#include "SettingsTable.h"
#include "SetupValues.h"
#include "WsockcReply.h"
#include "StoredSettings.h"

#include <QFile>
#include <QString>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

using namespace orvel;

namespace {

// A file that cannot be opened gives an empty string, not an error of its own. The README test
// then stops at its missing heading, and the example test at the first setting it looks for.
std::string SourceFile(const char* name) {
    QFile f(QString(ORVEL_SOURCE_DIR) + "/" + name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll().toStdString();
}

// The words match the README's Kind column letter for letter. A value outside the enumeration
// gives "?", which then shows up as a differing row.
const char* KindWord(TSettingKind kind) {
    switch (kind) {
    case TSettingKind::Text: return "text";
    case TSettingKind::Number: return "number";
    case TSettingKind::Choice: return "choice";
    case TSettingKind::Path: return "path";
    case TSettingKind::List: return "list";
    }
    return "?";
}

// root, key, name, default, kind
using TRow = std::tuple<std::string, std::string, std::string, std::string, std::string>;

// Turns a README cell into the table's form: outer spaces go, then one pair of backquotes. A bare
// none or entries means an empty string, while `none` in backquotes stays the literal word,
// because the backquote case returns first.
std::string Cell(std::string text) {
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    while (!text.empty() && text.back() == ' ') text.pop_back();
    if (text.size() >= 2 && text.front() == '`' && text.back() == '`') return text.substr(1, text.size() - 2);
    return text == "none" || text == "entries" ? std::string() : text;
}

// Builds the rows as the README should show them. Being a set, it makes the comparison independent
// of the order in either place.
std::set<TRow> TableRows() {
    std::set<TRow> rows;
    for (const TSetting* s : SettingsTable())
        rows.insert({s->Root == HKLM ? "machine" : "user", s->Key, s->Name, s->Default, KindWord(s->Kind)});
    return rows;
}

// The cells of each row of the README's table whose header line begins with header; none when
// there is no such table.
std::vector<std::vector<std::string>> ReadmeTable(const std::string& header) {
    std::istringstream readme(SourceFile("README.md"));
    std::string line;
    while (std::getline(readme, line) && line.rfind(header, 0) != 0) {
    }
    std::vector<std::vector<std::string>> rows;
    if (readme.eof()) return rows;
    std::getline(readme, line);  // |---|...
    while (std::getline(readme, line) && line.rfind("|", 0) == 0) {
        std::vector<std::string> cells;
        std::istringstream in(line.substr(1));
        for (std::string cell; std::getline(in, cell, '|');) cells.push_back(Cell(cell));
        rows.push_back(std::move(cells));
    }
    return rows;
}

} // namespace

TEST(SettingsTable, ReadmeTableListsEveryValueOfTheTableAndNothingElse) {
    const auto table = ReadmeTable("| Root | Key | Value | Default | Kind |");
    ASSERT_FALSE(table.empty()) << "the README has no settings table";
    std::set<TRow> rows;
    for (const auto& cells : table) {
        ASSERT_GE(cells.size(), 5u);
        EXPECT_TRUE(rows.insert({cells[0], cells[1], cells[2], cells[3], cells[4]}).second) << "twice: " << cells[2];
    }
    EXPECT_EQ(rows, TableRows());
}

// The Windows sites' table (what Group Policy pushes) names the same values, with the registry's
// root names, and the installer's property of each value the installer writes.
TEST(SettingsTable, ReadmeGroupPolicyTableListsEveryValueOfTheTable) {
    const auto table = ReadmeTable("| Registry key | Value name | Type | Installer property |");
    ASSERT_FALSE(table.empty()) << "the README has no Group Policy table";
    using TKey = std::tuple<std::string, std::string, std::string>;
    std::set<TKey> listed, expected;
    std::set<std::string> properties;
    for (const auto& cells : table) {
        ASSERT_GE(cells.size(), 4u);
        const std::string& key = cells[0];
        const size_t slash = key.find('\\');
        ASSERT_NE(slash, std::string::npos) << key;
        const std::string root = key.substr(0, slash) == "HKEY_LOCAL_MACHINE" ? "machine"
                                 : key.substr(0, slash) == "HKEY_CURRENT_USER" ? "user"
                                                                                : key.substr(0, slash);
        EXPECT_TRUE(listed.insert({root, key.substr(slash + 1), cells[1]}).second) << "twice: " << key << " " << cells[1];
        EXPECT_EQ(cells[2], "REG_SZ");
        if (!cells[3].empty()) properties.insert(cells[3] + "=" + key + "\\" + cells[1]);
    }
    for (const TRow& row : TableRows()) expected.insert({std::get<0>(row), std::get<1>(row), std::get<2>(row)});
    EXPECT_EQ(listed, expected);
    // What the installer writes for each property alone.
    std::set<std::string> written;
    for (const TSetupRecordName& r : kSetupRecord) {
        TSiteProperties given;
        given.*r.Field = "m1.example.org,9200";
        std::vector<TSiteValue> values;
        std::string why;
        ASSERT_TRUE(SiteValues(given, values, why)) << why;
        for (const TSiteValue& v : values)
            if (v.Key != kSetupKey)
                written.insert(std::string(r.Property) + "=HKEY_LOCAL_MACHINE\\" + v.Key + "\\" +
                               (v.Key == kServersKey ? "" : v.Name));
    }
    EXPECT_EQ(properties, written);
}

TEST(SettingsTable, ExampleFileHoldsEveryValueOfTheTableWithItsDefaultAndNothingElse) {
    // The example's values are commented out: ";Server=localhost", ";[Software\Orvel\Signon]".
    std::istringstream example(SourceFile("packaging/machine.ini.example"));
    std::string text;
    for (std::string line; std::getline(example, line);) {
        const bool setting = line.size() > 1 && line[0] == ';' && (line[1] == '[' || std::isalnum(static_cast<unsigned char>(line[1])));
        text += (setting ? line.substr(1) : line) + "\n";
    }
    const TIniText ini(text);
    EXPECT_EQ(ini.Problems().Count, 0) << ini.Problems().FirstLine << ": " << ini.Problems().FirstReason;
    auto Path = [](const std::string& key) {
        std::string p = key;
        for (char& c : p)
            if (c == '\\') c = '/';
        return p;
    };
    std::set<std::string> listed;
    for (const TSetting* s : SettingsTable()) {
        if (s->Kind == TSettingKind::List) {
            const auto entries = ini.Names(Path(s->Key));
            EXPECT_FALSE(entries.empty()) << s->Key;
            if (*s->Default) {
                EXPECT_NE(std::find(entries.begin(), entries.end(), s->Default), entries.end()) << s->Key;
            }
            for (const auto& e : entries) listed.insert(Path(s->Key) + "/" + e);
            continue;
        }
        const std::string path = Path(s->Key) + "/" + s->Name;
        listed.insert(path);
        const auto value = ini.Value(path);
        ASSERT_TRUE(value.has_value()) << path;
        if (*s->Default) {
            EXPECT_EQ(*value, s->Default) << path;
        }
    }
    for (const std::string& p : ini.ValuePaths()) EXPECT_TRUE(listed.count(p)) << "not a setting: " << p;
}

TEST(SettingsTable, NamesAreUniqueAndDefaultsAgreeWithTheirReaders) {
    std::set<std::tuple<TRegRoot, std::string, std::string>> seen;
    for (const TSetting* s : SettingsTable())
        EXPECT_TRUE(seen.insert({s->Root, s->Key, s->Name}).second) << SettingFullName(*s);
    // The default exists twice, as text in the table and as a number for the reply reader; the two
    // must be changed together.
    EXPECT_EQ(std::stoull(Settings::MaxReplySize.Default), kDefaultMaxReplySize);
}

TEST(SettingsTable, ReadingGivesTheDefaultAndWritesNothing) {
    EXPECT_EQ(ReadSetting(Settings::ClientAgent), "Quormet.Exe");
    EXPECT_EQ(StoredSetting(Settings::ClientAgent), "");
    EXPECT_EQ(ReadSetting(Settings::ListenerPort), "9200");
    EXPECT_EQ(StoredSetting(Settings::ListenerPort), "");  // the machine's file is the administrator's
    // The user's file holds only what the user set: no empty values, not the read-only scheme.
    for (const TSetting* s : SettingsTable()) {
        SCOPED_TRACE(SettingFullName(*s));
        if (s->Kind != TSettingKind::List) ReadSetting(*s);
    }
    EXPECT_FALSE(QFile::exists(QFile::decodeName(SettingsFilePath(HKCU).c_str())));
    WriteSetting(Settings::ClientAgent, "/opt/caf\xC3\xA9/agent");
    EXPECT_EQ(ReadSetting(Settings::ClientAgent), "/opt/caf\xC3\xA9/agent");
    EXPECT_EQ(ReadSettingFileName(Settings::ClientAgent), QFile::encodeName(QString::fromUtf8("/opt/café/agent")).toStdString());
    DeleteSetting(Settings::ClientAgent);
    EXPECT_EQ(StoredSetting(Settings::ClientAgent), "");
}
