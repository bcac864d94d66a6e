// The sign-on window's reading of the "KVY AV CODE" reply: a verdict for every reply that has
// its first lines (EListError otherwise), and a greeting never longer than the lines the reply
// holds after its count, whatever the count says.
#include "FuzzBudget.h"
#include "RpcSLogin.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace orvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    TFuzzBudget budget;
    TStringList reply;
    reply.SetText(std::string(reinterpret_cast<const char*>(data), size));
    const size_t after = reply.Size() > 6 ? reply.Size() - 6 : 0;
    const size_t count = GreetingLineCount(reply);
    if (count > after) std::abort();
    try {
        const TSignonWindowVerdict v = ReadSignonWindowReply(reply);
        if (reply.Size() < 2) std::abort();
        using TKind = TSignonWindowVerdict::TKind;
        if (v.Kind != TKind::Accepted && !v.Greeting.empty()) std::abort();
        if (v.Kind == TKind::Accepted) {
            if (v.Greeting.size() != count) std::abort();
            for (size_t i = 0; i < count; ++i)
                if (v.Greeting[i] != reply[6 + i]) std::abort();
        }
    } catch (const EListError&) {
    }
    return 0;
}
