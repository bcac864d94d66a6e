// orvel-rpc's command line: either a usage error that names what is wrong, or arguments inside
// their bounds (port 1 to 65535, time-out, repeat), with one parameter slot per parameter
// argument at most, which fill a parameter list without fault.
#include "FuzzBudget.h"
#include "RpcArgs.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace orvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16) return 0;
    TFuzzBudget budget;
    std::vector<std::string> args = FuzzArguments(data, size);
    args.erase(args.begin());  // the first piece is no argument: inputs may start with a NUL
    try {
        const RpcArgs a = ParseRpcArgs(args);
        if (a.Port && (*a.Port < 1 || *a.Port > 65535)) std::abort();
        if (a.TimeOut && (*a.TimeOut < 1 || *a.TimeOut > 86400)) std::abort();
        if (a.Repeat < 1 || a.Repeat > 100000000) std::abort();
        if (a.Params.size() > args.size()) std::abort();
        TParams params(nullptr);
        FillParams(a.Params, params);
        for (size_t i = 0; i < a.Params.size(); ++i) {
            const TParamRecord* slot = params.Slot(static_cast<int>(i));
            if (!slot || slot->PType != a.Params[i].Type || slot->Value != a.Params[i].Value) std::abort();
        }
    } catch (const RpcUsageError& e) {
        if (e.Message.empty()) std::abort();
    }
    return 0;
}
