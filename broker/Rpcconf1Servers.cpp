/*
 * Builds one server list from the machine's and the user's settings. ReadServerList turns the
 * stored names into 8-bit text, merges the two lists with the machine's first, and then sorts each
 * entry by its port into Entries or LeftOut.
 */
#include "Rpcconf1Servers.h"

#include "MFunStr.h"
#include "PortNumber.h"

#include <QString>

namespace orvel {

namespace {

// Entries are texts of the server's code page, read as Latin-1.
QString Latin1(const std::string& s) { return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())); }

bool ContainsIgnoringCase(const std::vector<std::string>& list, const std::string& entry) {
    const QString e = Latin1(entry);
    for (const std::string& s : list)
        if (Latin1(s).compare(e, Qt::CaseInsensitive) == 0) return true;
    return false;
}

} // namespace

std::string ServerEntryAddress(const std::string& entry) { return Piece(entry, ",", 1); }
std::string ServerEntryPort(const std::string& entry) { return Piece(entry, ",", 2); }

TServerList ReadServerList() {
    // The settings hold Unicode text; the entries are the broker's 8-bit text.
    const auto entries = [](const TSetting& list) {
        std::vector<std::string> out;
        for (const std::string& e : ReadSettingNames(list))
            out.push_back(QString::fromUtf8(e.data(), static_cast<qsizetype>(e.size())).toLatin1().toStdString());
        return out;
    };
    std::vector<std::string> pairs = entries(Settings::MachineServers);
    // The search covers what this loop has added as well, so an entry repeated within the user's
    // own list is also taken once.
    for (const std::string& entry : entries(Settings::UserServers))
        if (!ContainsIgnoringCase(pairs, entry)) pairs.push_back(entry);
    TServerList list;
    for (std::string& entry : pairs)
        (IsPortNumber(ServerEntryPort(entry)) ? list.Entries : list.LeftOut).push_back(std::move(entry));
    return list;
}

}  // namespace orvel
