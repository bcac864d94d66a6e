// The installer's custom action (orvel-setup.dll in the package's Binary table), run before
// costing in every installation, upgrade, repair and removal. It reads the site's properties
// (or, for those not given and at removal, the record of the earlier installation), checks
// them, and adds the values they write to the Registry table for this run only: the installer
// then writes them with the product, rolls them back with it, and removes them with it. A
// SERVERS entry that is not address,port fails the installation before anything is written,
// with the reason in the log and in the error message.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include "SetupValues.h"
#include "Utf16.h"

#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <string>
#include <vector>

using namespace orvel;

namespace {

// The component that holds the site's values (packaging/windows/orvel.wxs).
constexpr const wchar_t* kComponent = L"SiteValues";
constexpr int kLocalMachine = 2;  // the Registry table's root of HKEY_LOCAL_MACHINE

std::string Property(MSIHANDLE install, const std::wstring& name) {
    wchar_t none[1] = L"";
    DWORD size = 0;
    const UINT rc = MsiGetPropertyW(install, name.c_str(), none, &size);
    if (rc != ERROR_MORE_DATA) return {};
    std::wstring value(static_cast<size_t>(size) + 1, L'\0');
    size += 1;
    if (MsiGetPropertyW(install, name.c_str(), value.data(), &size) != ERROR_SUCCESS) return {};
    value.resize(size);
    return Utf8(value);
}

// A value of the earlier installation's record (empty when there is none).
std::string Recorded(const char* name) {
    const std::wstring key = Utf16(kSetupKey), value = Utf16(name);
    DWORD bytes = 0;
    const DWORD flags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value.c_str(), flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS ||
        bytes < sizeof(wchar_t))
        return {};
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), value.c_str(), flags, nullptr, text.data(), &bytes) != ERROR_SUCCESS)
        return {};
    text.resize(wcsnlen(text.c_str(), text.size()));
    return Utf8(text);
}

void Tell(MSIHANDLE install, INSTALLMESSAGE kind, const std::string& text) {
    PMSIHANDLE record = MsiCreateRecord(1);
    MsiRecordSetStringW(record, 0, Utf16("ORVEL: " + text).c_str());
    MsiProcessMessage(install, kind, record);
}

// Adds the values to the Registry table for this run; false when the table refuses one.
bool AddRows(MSIHANDLE install, const std::vector<TSiteValue>& values) {
    PMSIHANDLE database = MsiGetActiveDatabase(install);
    PMSIHANDLE view;
    if (MsiDatabaseOpenViewW(database, L"SELECT `Registry`, `Root`, `Key`, `Name`, `Value`, `Component_` FROM `Registry`",
                             &view) != ERROR_SUCCESS ||
        MsiViewExecute(view, 0) != ERROR_SUCCESS)
        return false;
    for (size_t i = 0; i < values.size(); ++i) {
        const TSiteValue& v = values[i];
        PMSIHANDLE row = MsiCreateRecord(6);
        MsiRecordSetStringW(row, 1, (L"OrvelSite" + std::to_wstring(i + 1)).c_str());
        MsiRecordSetInteger(row, 2, kLocalMachine);
        MsiRecordSetStringW(row, 3, Utf16(FormattedLiteral(v.Key)).c_str());
        MsiRecordSetStringW(row, 4, Utf16(FormattedLiteral(v.Name)).c_str());
        MsiRecordSetStringW(row, 5, Utf16(FormattedLiteral(v.Data)).c_str());
        MsiRecordSetStringW(row, 6, kComponent);
        if (MsiViewModify(view, MSIMODIFY_INSERT_TEMPORARY, row) != ERROR_SUCCESS) return false;
    }
    return true;
}

}  // namespace

extern "C" __declspec(dllexport) UINT __stdcall OrvelSiteValues(MSIHANDLE install) {
    const bool removing = Property(install, L"REMOVE") == "ALL";
    TSiteProperties properties;
    for (const TSetupRecordName& r : kSetupRecord) {
        const std::string given = removing ? std::string() : Property(install, Utf16(r.Property));
        properties.*r.Field = !given.empty() ? given : Recorded(r.Name);
    }
    std::vector<TSiteValue> values;
    std::string why;
    if (!SiteValues(properties, values, why)) {
        if (!removing) {
            Tell(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR), why);
            return ERROR_INSTALL_FAILURE;
        }
        // A record changed by hand never stops a removal: the other values still go.
        Tell(install, INSTALLMESSAGE_INFO, why + "; the server list is left as it is");
        properties.Servers.clear();
        SiteValues(properties, values, why);
    }
    if (!AddRows(install, values)) {
        Tell(install, INSTALLMESSAGE(INSTALLMESSAGE_ERROR | MB_OK | MB_ICONERROR),
             "the site's values cannot be added to the Registry table");
        return ERROR_INSTALL_FAILURE;
    }
    Tell(install, INSTALLMESSAGE_INFO,
         std::to_string(values.size()) + (removing ? " site values to remove" : " site values to write"));
    return ERROR_SUCCESS;
}
