// The installer's reading of the SERVERS property (packaging/windows/SetupValues), as a site
// types it on msiexec's command line: whatever comes, the answer is found in time linear in the
// text; a refused list names an entry the text holds; an accepted one gives entries that each
// are address,port with a port from 1 to 65535, hold no ";" and stand in the text in order.
#include "FuzzBudget.h"
#include "PortNumber.h"
#include "SetupValues.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace orvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    TFuzzBudget budget;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> entries;
    std::string why;
    if (!ParseServersProperty(text, entries, why)) {
        if (!entries.empty()) std::abort();
        const size_t open = why.find('"'), close = why.rfind("\" is not");
        if (open == std::string::npos || close == std::string::npos || close < open) std::abort();
        if (text.find(why.substr(open + 1, close - open - 1)) == std::string::npos) std::abort();
        return 0;
    }
    size_t at = 0;
    for (const std::string& e : entries) {
        const size_t comma = e.find(',');
        if (comma == 0 || comma == std::string::npos || e.find(';') != std::string::npos) std::abort();
        if (!IsPortNumber(std::string_view(e).substr(comma + 1))) std::abort();
        at = text.find(e, at);
        if (at == std::string::npos) std::abort();
        at += e.size();
    }
    return 0;
}
