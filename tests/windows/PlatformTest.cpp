// The Windows platform layer under Wine (scripts/windows-check.sh): the registry helpers on the
// real registry, programs started with CreateProcessW and through the shell's "open", and the
// failure log in %LOCALAPPDATA%. Each test works below keys and folders of its own in the check's
// private Wine prefix. The starts are recorded by the stand-in (orvel-standin.exe, beside this
// program).
#include "FailureLog.h"
#include "FailureLogWin.h"
#include "ProgramStart.h"
#include "ProgramStartWin.h"
#include "Pzkut1.h"
#include "ShellOpen.h"
#include "Utf16.h"

#include <QUrl>
#include <gtest/gtest.h>

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace orvel;
namespace fs = std::filesystem;

namespace {

// The fixture deletes this whole tree before and after each of its tests, so keys made by those
// tests belong below it, and nothing that has to outlive a test may be kept there.
const std::string kKey = "Software\\OrvelTest";

// The raw registry, to set up and read back what the helpers must leave alone.
struct TRawValue {
    // Stays false when the key cannot be opened or the value cannot be read, which lets a test
    // tell a missing value from one stored with empty text.
    bool Exists = false;
    DWORD Type = 0;
    std::vector<BYTE> Data;
};

// Asks twice: the first query passes no buffer and yields only type and size, the second fills a
// buffer of that size. The bytes come back as stored, with a text's terminating null. The key is
// opened, never created, so looking cannot change what a test then checks.
TRawValue Raw(HKEY root, const std::string& key, const std::string& name) {
    TRawValue v;
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, Utf16(key).c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return v;
    DWORD size = 0;
    if (RegQueryValueExW(k, Utf16(name).c_str(), nullptr, &v.Type, nullptr, &size) == ERROR_SUCCESS) {
        v.Data.resize(size);
        v.Exists = RegQueryValueExW(k, Utf16(name).c_str(), nullptr, &v.Type, v.Data.data(), &size) == ERROR_SUCCESS;
    }
    RegCloseKey(k);
    return v;
}

// Returns void because ASSERT_EQ leaves the function with a plain return. That ends this helper
// only; the calling test goes on after a failure here. RegCreateKeyExW opens an existing key or
// makes it with its parents, and size counts bytes, not characters.
void SetRaw(HKEY root, const std::string& key, const std::string& name, DWORD type, const void* data, DWORD size) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, Utf16(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(k, Utf16(name).c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(k);
}

void SetText(const std::string& key, const std::string& name, const std::wstring& text, DWORD type = REG_SZ) {
    // The terminating null is stored with the text, as the registry expects for its text types:
    // "ab" is (2 + 1) * 2 = 6 bytes.
    SetRaw(HKEY_CURRENT_USER, key, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

bool KeyExists(HKEY root, const std::string& key) {
    HKEY k = nullptr;
    // Opens without creating, because several tests check that a helper left no key behind. An
    // open that fails for another reason, such as refused access, also counts as absent.
    if (RegOpenKeyExW(root, Utf16(key).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// The value names as the registry itself lists them.
std::vector<std::string> RegistryOrder(const std::string& key) {
    std::vector<std::string> names;
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Utf16(key).c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return names;
    wchar_t name[16384];
    for (DWORD i = 0;; ++i) {
        // RegEnumValueW takes the buffer size here and puts the length of the name in its place,
        // without the null. Unless it is reset in each round, a short name would leave too little
        // room for a longer one after it.
        DWORD length = 16384;
        if (RegEnumValueW(k, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.push_back(Utf8(std::wstring_view(name, length)));
    }
    RegCloseKey(k);
    return names;
}

class Registry : public ::testing::Test {
protected:
    // Clearing first as well as last keeps keys left by an interrupted run from reaching the next
    // test. When there is no such tree the call merely returns an error, which is ignored.
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, Utf16(kKey).c_str()); }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, Utf16(kKey).c_str()); }
};

std::string ThisFolder() {
    wchar_t exe[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
    return Utf8(fs::path(std::wstring(exe, n)).parent_path().wstring());
}

// A file of the test's own, in a fresh folder of the temporary folder.
class TempFolder {
public:
    // The process id keeps programs running at the same time apart, and the counter keeps the
    // folders of one process apart: process 1234 gets orvel-test-1234-1, then orvel-test-1234-2.
    // Ids are used again by Windows, so a leftover folder of the same name is emptied first.
    TempFolder() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        FPath = fs::path(temp) / (L"orvel-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                  std::to_wstring(++Count()));
        fs::remove_all(FPath);
        fs::create_directories(FPath);
    }
    ~TempFolder() {
        std::error_code ec;
        // The error_code form does not throw for a file that cannot be deleted, for instance a
        // program still running from this folder; an exception leaving a destructor would end the
        // whole test program.
        fs::remove_all(FPath, ec);
    }
    const fs::path& Path() const { return FPath; }

private:
    static int& Count() {
        static int n = 0;
        return n;
    }
    fs::path FPath;
};

// The stand-in's record of the starts while the object lives.
class StandInRecord {
public:
    StandInRecord() : FFile(FFolder.Path() / L"record.txt") {
        SetEnvironmentVariableW(L"ORVEL_STANDIN_RECORD", FFile.wstring().c_str());
    }
    ~StandInRecord() { SetEnvironmentVariableW(L"ORVEL_STANDIN_RECORD", nullptr); }
    // The recorded lines once there are count of them (within 20 s).
    std::vector<std::string> Lines(size_t count = 1) const {
        std::vector<std::string> lines;
        // The started program writes on its own time, so the file is read afresh up to 200 times,
        // 100 ms apart. When time runs out, the lines found so far are returned and the caller's
        // comparison fails; more lines than asked for are returned too, so a surplus start shows.
        for (int i = 0; i < 200; ++i) {
            lines.clear();
            std::ifstream in(FFile);
            for (std::string line; std::getline(in, line);) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                lines.push_back(line);
            }
            if (lines.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return lines;
    }
    const fs::path& Folder() const { return FFolder.Path(); }

private:
    // Must stay declared before FFile: members are built in this order, and FFile takes its path
    // from this folder.
    TempFolder FFolder;
    fs::path FFile;
};

std::string StandIn() { return ThisFolder() + "\\orvel-standin.exe"; }

}  // namespace

// ---- the registry helpers ------------------------------------------------------------------

TEST_F(Registry, AMissingValueIsReadWithoutMakingItsKeyAndTheDefaultIsWritten) {
    const std::string key = kKey + "\\Fresh";
    EXPECT_EQ(ReadRegData(HKCU, key, "Server"), "");
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, key));
    // Filled beforehand to show that the call empties the list even when the key is missing,
    // instead of leaving the old names in it.
    std::vector<std::string> names{"stale"};
    ReadRegValueNames(HKCU, key, names);
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, key));

    EXPECT_EQ(ReadRegDataDefault(HKCU, key, "Server", "localhost"), "localhost");
    const TRawValue stored = Raw(HKEY_CURRENT_USER, key, "Server");
    EXPECT_EQ(stored.Type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(ReadRegData(HKCU, key, "Server"), "localhost");
    // An empty value is replaced by the default as a missing one is.
    WriteRegData(HKCU, key, "Port", "");
    // Proves that the empty text really is stored, so that the next line tests an empty value and
    // not a missing one.
    EXPECT_TRUE(Raw(HKEY_CURRENT_USER, key, "Port").Exists);
    EXPECT_EQ(ReadRegDataDefault(HKCU, key, "Port", "9200"), "9200");
    EXPECT_EQ(ReadRegData(HKCU, key, "Port"), "9200");
}

TEST_F(Registry, DeletingFromAMissingKeyMakesTheKeyWithoutValues) {
    const std::string key = kKey + "\\Made\\ByDelete";
    // Neither "Made" nor "ByDelete" exists yet, so both levels have to be created by this one
    // call.
    DeleteRegData(HKCU, key, "X");
    ASSERT_TRUE(KeyExists(HKEY_CURRENT_USER, key));
    EXPECT_TRUE(RegistryOrder(key).empty());
    WriteRegData(HKCU, key, "X", "1");
    WriteRegData(HKCU, key, "Y", "2");
    DeleteRegData(HKCU, key, "x");  // names in any case
    EXPECT_EQ(RegistryOrder(key), (std::vector<std::string>{"Y"}));
}

// The names come as RegEnumValueW lists them (Windows: as they were made; Wine: by name without
// regard to case), not sorted by case.
TEST_F(Registry, ValueNamesComeInTheRegistrysOrder) {
    const std::string key = kKey + "\\Servers";
    // The entry itself is the value name, and its data is empty.
    for (const char* entry : {"zeta,9200", "Alpha,9300", "beta,9400", "NOWHERE,1"}) WriteRegData(HKCU, key, entry, "");
    std::vector<std::string> names;
    ReadRegValueNames(HKCU, key, names);
    EXPECT_EQ(names, RegistryOrder(key));
    // By character code capitals come before small letters. Neither order of the registry gives
    // this list: as made it is zeta, Alpha, beta, NOWHERE, and without regard to case Alpha, beta,
    // NOWHERE, zeta. A helper that sorted the names by code would fail here.
    EXPECT_NE(names, (std::vector<std::string>{"Alpha,9300", "NOWHERE,1", "beta,9400", "zeta,9200"}));  // by case
    EXPECT_EQ(names.size(), 4u);
}

TEST_F(Registry, LettersBeyondAsciiRoundTrip) {
    const std::string key = kKey + "\\Caf\xc3\xa9";
    const std::string name = "kaf\xc3\xa9.invalid,9200";
    // Holds UTF-8 sequences of two and of four bytes. The four-byte one becomes a surrogate pair,
    // two wchar_t, in UTF-16, so a conversion that handles only single units would not bring it
    // back.
    const std::string value = "C:\\Program Files\\Brow s\xc3\xa9\\\xd0\x96 \xf0\x9f\x98\x80.exe";
    WriteRegData(HKCU, key, name, value);
    EXPECT_EQ(ReadRegData(HKCU, key, name), value);
    std::vector<std::string> names;
    ReadRegValueNames(HKCU, key, names);
    EXPECT_EQ(names, std::vector<std::string>{name});
    const TRawValue raw = Raw(HKEY_CURRENT_USER, key, name);
    // Reads the stored bytes without the helpers, so that two matching mistakes in writing and
    // reading cannot cancel out. The 1 taken off is the terminating null.
    const std::wstring wide(reinterpret_cast<const wchar_t*>(raw.Data.data()), raw.Data.size() / sizeof(wchar_t) - 1);
    EXPECT_EQ(wide, Utf16(value));
}

// A value that is not text (or far too long) is read as missing, its default is used, and
// neither a write nor the default replaces it.
TEST_F(Registry, AValueThatIsNotTextIsReadAsMissingAndNeverWrittenOver) {
    const DWORD number = 800;
    const BYTE bytes[] = {1, 2, 3};
    // The literal adds a null of its own, which makes the double null that ends a REG_MULTI_SZ:
    // five wchar_t, 10 bytes.
    const wchar_t lines[] = L"a\0b\0";
    const std::wstring huge(600 * 1024, L'x');  // 1.2 MB as UTF-16
    const struct {
        const char* what;
        DWORD type;
        const void* data;
        DWORD size;
    } cases[] = {
        {"REG_DWORD", REG_DWORD, &number, sizeof number},
        {"REG_BINARY", REG_BINARY, bytes, sizeof bytes},
        {"REG_MULTI_SZ", REG_MULTI_SZ, lines, sizeof lines},
        {"REG_SZ over 1 MiB", REG_SZ, huge.c_str(), static_cast<DWORD>((huge.size() + 1) * sizeof(wchar_t))},
    };
    const std::string key = kKey + "\\Signon";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Replaces type and data of the same value name, so each case starts from its own content
        // whatever the case before left.
        SetRaw(HKEY_CURRENT_USER, key, "SignonSiz", c.type, c.data, c.size);
        const TRawValue before = Raw(HKEY_CURRENT_USER, key, "SignonSiz");
        EXPECT_EQ(ReadRegData(HKCU, key, "SignonSiz"), "");
        EXPECT_EQ(ReadRegDataDefault(HKCU, key, "SignonSiz", "0"), "0");
        // The second raw reading comes after both the default and this write, so a change made by
        // either would show in the type or the bytes.
        WriteRegData(HKCU, key, "SignonSiz", "1^800^600");
        const TRawValue after = Raw(HKEY_CURRENT_USER, key, "SignonSiz");
        EXPECT_EQ(after.Type, before.Type);
        EXPECT_EQ(after.Data, before.Data);
    }
    // A write of a text too long for a value writes nothing.
    WriteRegData(HKCU, key, "Long", std::string(1024 * 1024, 'y'));
    // 1,048,576 letters take 2 MiB as UTF-16, plus the null. The value must be absent altogether,
    // not stored cut short.
    EXPECT_FALSE(Raw(HKEY_CURRENT_USER, key, "Long").Exists);
}

TEST_F(Registry, AnExpandableTextIsReadExpandedAndStaysExpandable) {
    // Names in percent signs are expanded from the environment of the process that reads, so the
    // variable has to be set here before the first read.
    SetEnvironmentVariableW(L"ORVEL_TEST_FOLDER", L"C:\\Sites");
    const std::string key = kKey + "\\JOVR3";
    SetText(key, "Browser1", L"%ORVEL_TEST_FOLDER%\\browser.exe", REG_EXPAND_SZ);
    EXPECT_EQ(ReadRegData(HKCU, key, "Browser1"), "C:\\Sites\\browser.exe");
    // The helper has to keep the type it finds. Stored as REG_SZ, the same text would be read back
    // with its percent signs instead of as C:\Sites\other.exe.
    WriteRegData(HKCU, key, "Browser1", "%ORVEL_TEST_FOLDER%\\other.exe");
    EXPECT_EQ(Raw(HKEY_CURRENT_USER, key, "Browser1").Type, static_cast<DWORD>(REG_EXPAND_SZ));
    EXPECT_EQ(ReadRegData(HKCU, key, "Browser1"), "C:\\Sites\\other.exe");
}

// An ordinary user cannot write HKEY_LOCAL_MACHINE: here a key whose access list lets nobody
// write stands for it. The helpers do nothing, and the default is still returned.
TEST_F(Registry, AWriteTheRegistryRefusesDoesNothing) {
    const std::string key = kKey + "\\Locked";
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Utf16(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR readOnly = nullptr;
    // D:P is an access list that takes no entries from the parent key, and its single entry grants
    // everyone read access to the key. With no entry for writing, a request to set values is
    // refused even to the user who made the key.
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;KR;;;WD)", SDDL_REVISION_1, &readOnly,
                                                                     nullptr));
    ASSERT_EQ(RegSetKeySecurity(k, DACL_SECURITY_INFORMATION, readOnly), ERROR_SUCCESS);
    LocalFree(readOnly);
    RegCloseKey(k);
    HKEY probe = nullptr;
    // Where the list is not enforced, the writes below would succeed and the test would fail for a
    // reason outside the helpers, so it is skipped.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Utf16(key).c_str(), 0, KEY_SET_VALUE, &probe) == ERROR_SUCCESS) {
        RegCloseKey(probe);
        GTEST_SKIP() << "this registry does not check the access list of a key";
    }
    WriteRegData(HKCU, key, "Server", "x");
    DeleteRegData(HKCU, key, "Server");
    EXPECT_EQ(ReadRegDataDefault(HKCU, key, "Server", "localhost"), "localhost");
    EXPECT_FALSE(Raw(HKEY_CURRENT_USER, key, "Server").Exists);
}

// ---- programs started through Windows --------------------------------------------------------

TEST(ProgramStart, TheCommandLineQuotesOnlyWhatNeedsIt) {
    const struct {
        const char* what;
        std::vector<std::string> args;
        const wchar_t* line;
    } cases[] = {
        {"no arguments", {}, L""},
        {"an address", {"https://site.test/x?a=1&b=%20"}, L"\"C:\\b\\p.exe\" https://site.test/x?a=1&b=%20"},
        {"blanks", {"a b"}, L"\"C:\\b\\p.exe\" \"a b\""},
        {"an empty one", {""}, L"\"C:\\b\\p.exe\" \"\""},
        {"quotes and backslashes", {"say \"hi\\\"", "C:\\dir\\ x\\\\"}, L"\"C:\\b\\p.exe\" \"say \\\"hi\\\\\\\"\" \"C:\\dir\\ x\\\\\\\\\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WindowsCommandLine({"C:\\b\\p.exe", c.args, 1}), c.line);
    }
}

// The browser: the path in double quotes, one blank and the address, shown maximised; at a path
// with blanks and letters beyond ASCII too.
TEST(ProgramStart, TheBrowserIsStartedWithItsPathQuotedAndMaximised) {
    StandInRecord record;
    const fs::path folder = record.Folder() / Utf16("Brow s\xc3\xa9");
    fs::create_directories(folder);
    const fs::path browser = folder / Utf16("\xd0\x96 in.exe");
    fs::copy_file(Utf16(StandIn()), browser);
    const std::string path = Utf8(browser.wstring());
    const std::string url = "https://site.test/scripts/x.dll?DZ=101&NM=DOE%2CJOHN";
    const ProgramStartOutcome outcome = StartProgramWatched(path, {url}, SW_SHOWMAXIMIZED);
    EXPECT_TRUE(outcome.Started) << outcome.Failure;
    // Flag 0x1 is STARTF_USESHOWWINDOW, without which Windows ignores the show value, and 3 is
    // SW_SHOWMAXIMIZED. The address stands unquoted because it holds no blank.
    EXPECT_EQ(record.Lines(), std::vector<std::string>{"flags=0x1 show=3 line=\"" + path + "\" " + url});
}

// The client agent: no command line of its own, shown without activation, the start-up cursor,
// and the call returns once the program is idle (or has ended).
TEST(ProgramStart, TheClientAgentIsStartedWithoutACommandLine) {
    StandInRecord record;
    const fs::path agent = record.Folder() / L"Quormet.Exe";
    fs::copy_file(Utf16(StandIn()), agent);
    EXPECT_EQ(StartProgram(Utf8(agent.wstring()), {}, SW_SHOWNOACTIVATE), 0);
    // 0x41 is STARTF_USESHOWWINDOW (0x1) with STARTF_FORCEONFEEDBACK (0x40), the busy cursor, and
    // 4 is SW_SHOWNOACTIVATE. The recorded line is the quoted path and nothing more.
    EXPECT_EQ(record.Lines(), std::vector<std::string>{"flags=0x41 show=4 line=\"" + Utf8(agent.wstring()) + "\""});
}

TEST(ProgramStart, AStartThatFailsSaysWhy) {
    TempFolder temp;
    const fs::path notAProgram = temp.Path() / L"text.exe";
    // The temporary stream closes the file at the end of this statement, so it is complete and no
    // longer open when the start is tried.
    std::ofstream(notAProgram) << "not a program";
    const struct {
        const char* what;
        std::string program;
        std::string failure;  // the start of it
    } cases[] = {
        {"missing", Utf8((temp.Path() / L"missing.exe").wstring()), "not found"},
        {"missing folder", "C:\\nowhere\\at all\\browser.exe", "not found"},
        {"no program", Utf8(notAProgram.wstring()), "cannot be run: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ProgramStartOutcome outcome = StartProgramWatched(c.program, {"https://site.test/"}, SW_SHOWMAXIMIZED);
        EXPECT_FALSE(outcome.Started);
        // Searching backwards from position 0 can match only at the beginning, so this tests a
        // prefix; whatever text follows the colon is left open.
        EXPECT_EQ(outcome.Failure.rfind(c.failure, 0), 0u) << outcome.Failure;
        EXPECT_NE(StartProgram(c.program, {}, SW_SHOWNOACTIVATE), 0);
    }
}

// A link or the help file: the shell's "open", in a normally shown window.
TEST(ShellOpen, TheShellOpensTheAddressWithItsProgram) {
    StandInRecord record;
    const std::wstring command = Utf16("\"" + StandIn() + "\" \"%1\"");
    // The presence of a value named "URL Protocol" is what marks a key as an address scheme for
    // the shell; its text may be empty, here the null alone. The command is the unnamed value of
    // the key written next, and the shell puts the address in place of %1.
    SetRaw(HKEY_CLASSES_ROOT, "orveltest", "URL Protocol", REG_SZ, L"", sizeof(wchar_t));
    SetRaw(HKEY_CLASSES_ROOT, "orveltest\\shell\\open\\command", "", REG_SZ, command.c_str(),
           static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    EXPECT_TRUE(ShellOpen(QUrl("orveltest://site.test/help?topic=2"), nullptr));
    const std::vector<std::string> lines = record.Lines();
    ASSERT_EQ(lines.size(), 1u);
    // Show value 1 is SW_SHOWNORMAL. The rest of the line is only searched for the address, since
    // the shell builds the command line here.
    EXPECT_EQ(lines[0].rfind("flags=0x1 show=1 line=", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("orveltest://site.test/help?topic=2"), std::string::npos) << lines[0];
    // The scheme lies outside the tree that the Registry fixture clears, so the test takes it away
    // itself.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, L"orveltest");
}

// ---- the failure log --------------------------------------------------------------------------

// The accounts other than this user and the system that the access list of a file or folder
// lets in (SIDs as text).
std::vector<std::string> OthersWithAccess(const fs::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return {"the access list cannot be read"};
    // A null list is not an empty one: it grants everybody full access, whereas an empty list
    // grants nobody any. It must be reported as access for others.
    if (!dacl) return {"no access list: everybody"};
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    // Receives a TOKEN_USER together with the SID it points to, so the buffer must live as long as
    // the comparisons below. A SID takes at most 68 bytes, so 256 are enough for both.
    std::vector<BYTE> user(256);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size);
    CloseHandle(token);
    std::vector<std::string> others;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        // Entries of other types are passed over; one that denies access, for example, lets nobody
        // in.
        if (!GetAce(dacl, i, &ace) || static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        const PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        if (EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) || IsWellKnownSid(sid, WinLocalSystemSid))
            continue;
        wchar_t* text = nullptr;
        ConvertSidToStringSidW(sid, &text);
        others.push_back(text ? Utf8(text) : "?");
        LocalFree(text);
    }
    // The list points into this descriptor, so it can be freed only after the loop.
    LocalFree(descriptor);
    return others;
}

class WindowsFailureLog : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t saved[MAX_PATH];
        const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", saved, MAX_PATH);
        // When the variable is not set, n is 0 and FSaved stays empty; TearDown then removes the
        // variable instead of setting it to empty text.
        FSaved.assign(saved, n);
        SetEnvironmentVariableW(L"LOCALAPPDATA", FFolder.Path().wstring().c_str());
        SetFailureLogProgram("JOVR3");
    }
    void TearDown() override {
        SetFailureLogProgram("");
        SetEnvironmentVariableW(L"LOCALAPPDATA", FSaved.empty() ? nullptr : FSaved.c_str());
    }
    fs::path Log() const { return FFolder.Path() / L"Orvel" / L"orvel.log"; }
    // Binary mode keeps line ends as they are in the file, so the tests see whether a line ends in
    // a bare \n.
    std::string Text(const fs::path& file) const {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    TempFolder FFolder;
    std::wstring FSaved;
};

TEST_F(WindowsFailureLog, TheLineGoesToLocalAppDataInAFolderOfTheUsersAlone) {
    EXPECT_EQ(FailureLogPath(), Utf8(Log().wstring()));
    TFailureRecord r;
    r.Server = "cpm.example.org";
    r.Port = 9200;
    r.Text = "No browser could be started: C:\\nowhere\\first.exe: not found";
    ASSERT_TRUE(LogFailure(r));
    const std::string text = Text(Log());
    // regex_match must cover the whole text, and the dot does not match a line end, so this also
    // proves that the log holds exactly one line.
    EXPECT_TRUE(std::regex_match(text, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{4} "
                                                  "JOVR3 server=\"cpm.example.org:9200\" .* exit=1\n")))
        << text;

    // The folder and the file: access for the user (and the system) only, where a folder made
    // without its own access list lets everybody read.
    for (const fs::path& p : {Log().parent_path(), Log()}) {
        SCOPED_TRACE(Utf8(p.wstring()));
        EXPECT_EQ(OthersWithAccess(p), std::vector<std::string>{});
    }
    // The counter-check: a folder made the ordinary way must show other accounts. Otherwise the
    // empty lists above might only mean that OthersWithAccess finds nothing.
    const fs::path plain = FFolder.Path() / L"plain";
    fs::create_directories(plain);
    EXPECT_NE(OthersWithAccess(plain), std::vector<std::string>{});
}

TEST_F(WindowsFailureLog, AFullLogIsMovedToOrvelLog1) {
    fs::create_directories(Log().parent_path());
    // The file holds FAILURE_LOG_LIMIT - 10 letters and one line end, FAILURE_LOG_LIMIT - 9 bytes
    // in all. It is still below the limit, but a record needs more than the 9 bytes left. The same
    // size found later in orvel.log.1 shows that the old log was moved whole, without the new
    // line.
    std::ofstream(Log(), std::ios::binary) << std::string(FAILURE_LOG_LIMIT - 10, 'a') << "\n";
    TFailureRecord r;
    r.Text = "the second";
    ASSERT_TRUE(LogFailure(r));
    EXPECT_EQ(fs::file_size(Log().parent_path() / L"orvel.log.1"), FAILURE_LOG_LIMIT - 9);
    EXPECT_NE(Text(Log()).find("text=\"the second\""), std::string::npos);
    EXPECT_EQ(Text(Log()).find("aaaa"), std::string::npos);
}

TEST_F(WindowsFailureLog, WithoutAnAbsoluteLocalAppDataNothingIsWritten) {
    // "C:" names a drive without a root, which Windows takes relative to the current folder of
    // that drive, so it is no more absolute than the second value. The empty text stands for a
    // variable that is not set.
    for (const wchar_t* value : {L"", L"relative\\folder", L"C:"}) {
        SCOPED_TRACE(Utf8(value));
        SetEnvironmentVariableW(L"LOCALAPPDATA", *value ? value : nullptr);
        EXPECT_EQ(FailureLogPath(), "");
        TFailureRecord r;
        r.Text = "nowhere";
        EXPECT_FALSE(LogFailure(r));
    }
}

TEST(WindowsLogTime, TheLocalTimeWithItsOffset) {
    // Time 0 is midnight UTC on 1 January 1970, so the local year depends on the zone: at -0500 it
    // is 1969-12-31T19:00:00, at +0100 it is 1970-01-01T01:00:00. The pattern accepts both, so the
    // test does not depend on the zone of the machine.
    EXPECT_TRUE(std::regex_match(WindowsLogTime(0), std::regex("19(69|70)-[0-9]{2}-[0-9]{2}T[0-9:]{8}[+-][0-9]{4}")))
        << WindowsLogTime(0);
}
