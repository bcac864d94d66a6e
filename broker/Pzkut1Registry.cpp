// The registry helpers on Windows: the registry itself, through its API (the INI files of
// Pzkut1.cpp are the store elsewhere). Each helper opens the key it needs and closes it before
// it returns.
//
// Text values are REG_SZ, and REG_EXPAND_SZ read with its environment variables expanded. A
// value of another kind (a REG_DWORD an administrator wrote, ...) or longer than
// kMaxRegValueBytes is read as missing and never written over. Keys and names are UTF-8 here,
// UTF-16 in the registry. A write that the registry refuses (an ordinary user and
// HKEY_LOCAL_MACHINE) does nothing.
#ifdef _WIN32
#include "Pzkut1.h"

#include "Utf16.h"

#include <windows.h>

#include <string>
#include <vector>

namespace orvel {

namespace {

// The longest text value read or written: far beyond any setting, and what the registry's
// guidelines give as the most a value should hold.
constexpr DWORD kMaxRegValueBytes = 1024 * 1024;
// The registry's limit of a value name, in UTF-16 units.
constexpr DWORD kMaxRegValueName = 16383;

// "Software/Orvel//Broker\" -> L"Software\Orvel\Broker"
std::wstring KeyPath(const std::string& key) {
    std::string path;
    path.reserve(key.size());
    for (const char c : key) {
        if (c != '\\' && c != '/') path += c;
        else if (!path.empty() && path.back() != '\\') path += '\\';
    }
    if (!path.empty() && path.back() == '\\') path.pop_back();
    return Utf16(path);
}

HKEY RootKey(TRegRoot root) { return root == HKLM ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// One open key, closed with the object.
class TKey {
public:
    TKey() = default;
    TKey(const TKey&) = delete;
    TKey& operator=(const TKey&) = delete;
    ~TKey() {
        if (FKey) RegCloseKey(FKey);
    }
    // Opens the key for reading; false when it is missing or cannot be read.
    bool OpenForReading(TRegRoot root, const std::string& key) {
        return RegOpenKeyExW(RootKey(root), KeyPath(key).c_str(), 0, KEY_QUERY_VALUE, &FKey) == ERROR_SUCCESS;
    }
    // Opens the key for writing, creating it when it is missing; false when that is refused.
    bool OpenForWriting(TRegRoot root, const std::string& key) {
        return RegCreateKeyExW(RootKey(root), KeyPath(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                               KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &FKey, nullptr) == ERROR_SUCCESS;
    }
    HKEY Get() const { return FKey; }

private:
    HKEY FKey = nullptr;
};

enum class TValueKind { Missing, Text, Other };

struct TValue {
    TValueKind Kind = TValueKind::Missing;
    DWORD Type = REG_SZ;
    std::wstring Text;
};

std::wstring Expanded(const std::wstring& text) {
    const DWORD size = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (size == 0 || size > kMaxRegValueBytes / sizeof(wchar_t)) return text;
    std::wstring out(size, L'\0');
    const DWORD written = ExpandEnvironmentStringsW(text.c_str(), out.data(), size);
    if (written == 0 || written > size) return text;
    out.resize(written - 1);
    return out;
}

TValue QueryValue(HKEY key, const std::wstring& name) {
    TValue value;
    DWORD type = 0, size = 0;
    LONG result = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    if (result == ERROR_FILE_NOT_FOUND) return value;
    value.Kind = TValueKind::Other;
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size > kMaxRegValueBytes)
        return value;
    // The value may change between the two reads: read again while it grows, within the limit.
    std::vector<wchar_t> buffer;
    for (int attempt = 0; attempt < 4; ++attempt) {
        buffer.assign((size + sizeof(wchar_t) - 1) / sizeof(wchar_t) + 1, L'\0');  // an odd size rounds up
        DWORD got = static_cast<DWORD>((buffer.size() - 1) * sizeof(wchar_t));
        result = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &got);
        if (result == ERROR_MORE_DATA && got <= kMaxRegValueBytes) {
            size = got;
            continue;
        }
        if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return value;
        // The text ends at its first NUL (a stored terminator, or none).
        size_t length = got / sizeof(wchar_t);
        for (size_t i = 0; i < length; ++i)
            if (buffer[i] == L'\0') length = i;
        value.Kind = TValueKind::Text;
        value.Type = type;
        value.Text.assign(buffer.data(), length);
        if (type == REG_EXPAND_SZ) value.Text = Expanded(value.Text);
        return value;
    }
    return value;
}

} // namespace

std::string ReadRegData(TRegRoot root, const std::string& key, const std::string& name) {
    TKey k;
    if (!k.OpenForReading(root, key)) return {};
    const TValue value = QueryValue(k.Get(), Utf16(name));
    return value.Kind == TValueKind::Text ? Utf8(value.Text) : std::string();
}

void WriteRegData(TRegRoot root, const std::string& key, const std::string& name, const std::string& value) {
    const std::wstring text = Utf16(value);
    if ((text.size() + 1) * sizeof(wchar_t) > kMaxRegValueBytes) return;
    TKey k;
    if (!k.OpenForWriting(root, key)) return;
    const std::wstring wideName = Utf16(name);
    const TValue current = QueryValue(k.Get(), wideName);
    if (current.Kind == TValueKind::Other) return;  // not ours to replace
    if (current.Kind == TValueKind::Text && current.Text == text) return;  // nothing to change
    // An expandable text stays expandable.
    const DWORD type = current.Kind == TValueKind::Text ? current.Type : REG_SZ;
    RegSetValueExW(k.Get(), wideName.c_str(), 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void DeleteRegData(TRegRoot root, const std::string& key, const std::string& name) {
    TKey k;
    if (!k.OpenForWriting(root, key)) return;
    RegDeleteValueW(k.Get(), Utf16(name).c_str());
}

void ReadRegValueNames(TRegRoot root, const std::string& key, std::vector<std::string>& names) {
    names.clear();
    TKey k;
    if (!k.OpenForReading(root, key)) return;
    std::vector<wchar_t> name(kMaxRegValueName + 1);
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(name.size());
        const LONG result = RegEnumValueW(k.Get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS) break;
        // The key's unnamed default value is no entry.
        if (length > 0) names.push_back(Utf8(std::wstring_view(name.data(), length)));
    }
}

}  // namespace orvel
#endif
