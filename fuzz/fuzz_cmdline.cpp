// The window programs' command lines (key=value arguments, keys in any case) and the reading of
// their port: every key found is an argument's key in upper case, every value an argument's
// text after its first "=", and a port is 1 to 65535 or refused with the conversion error.
#include "FuzzBudget.h"
#include "OrderSite.h"
#include "PortNumber.h"

#include "Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace orvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    TFuzzBudget budget;
    const std::vector<std::string> args = FuzzArguments(data, size);
    const TCommandLine commandLine(args);
    for (const char* key : {"S", "P", "DFN", "DUZ"}) {
        const std::string value = commandLine.Value(key);
        if (value.size() > size) std::abort();
        if (!commandLine.Has(key) && !value.empty()) std::abort();
    }
    for (const std::string& text : {commandLine.Value("P"), args.front()}) {
        int parsed = 0;
        const bool isPort = ParsePortNumber(text, parsed);
        try {
            const int port = StrToPort(text);
            if (!isPort || port != parsed || port < kLowestPort || port > kHighestPort) std::abort();
        } catch (const EConvertError& e) {
            if (isPort || e.Message.find(text) == std::string::npos) std::abort();
        }
    }
    return 0;
}
