// The server list as the programs read it: the value names of the key
// Software\Orvel\Broker\Servers, of the machine and of the user. An entry is the server's address,
// a "," and the listener port (10.1.2.3,9200); the value's data is empty and never read. The
// "Connect To" dialog and orvel-rpc --check both read the list through this.
#pragma once
#include "SettingsTable.h"

#include <string>
#include <vector>

namespace orvel {

inline const std::string ServersKey = kServersKey;
// Written to the machine's list when neither list holds an entry.
inline const std::string DefaultServerEntry = Settings::MachineServers.Default;

// The text before the first ",", and the text between the first and the second ",".
std::string ServerEntryAddress(const std::string& entry);
std::string ServerEntryPort(const std::string& entry);

struct TServerList {
    std::vector<std::string> Entries;  // in list order, each with a port number
    std::vector<std::string> LeftOut;  // the entries whose port is not a number from 1 to 65535
};

// The machine's entries, then each of the user's that the machine's list does not hold (the
// comparison ignores the case of letters). Nothing is written.
TServerList ReadServerList();

}  // namespace orvel
