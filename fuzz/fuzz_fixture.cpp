// The simulated server's fixture (its JSON file): any text is either refused with an Exception
// that says why, or makes a server whose procedure groups have read their sections. Numbers
// in the fixture are bounded (the generated database entries), so no text makes the server
// build without end.
#include "FuzzBudget.h"
#include "MServer.h"
#include "ProcedureGroups.h"

#include "Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace orvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    TFuzzBudget budget(std::chrono::milliseconds(5000));  // the largest database it may generate
    try {
        MServer server(ParseFixture(std::string(reinterpret_cast<const char*>(data), size)), ProcedureGroups());
        if (!server.HasProcedure("KVY AV CODE") || !server.HasProcedure("ZUB LISTER")) std::abort();
    } catch (const Exception& e) {
        if (e.Message.empty()) std::abort();
    }
    return 0;
}
