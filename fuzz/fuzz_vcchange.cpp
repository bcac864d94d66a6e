// The reading of the verify-code change reply ("KVY CVC"): changed exactly when line 0 is "0";
// otherwise the reason is line 1, or empty when there is none. Never raises.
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
    const TVerifyCodeChange v = ReadVerifyCodeChangeReply(reply);
    if (v.Changed != (reply.Size() > 0 && reply[0] == "0")) std::abort();
    if (v.Changed && !v.Reason.empty()) std::abort();
    if (!v.Changed && v.Reason != (reply.Size() >= 2 ? std::string(reply[1]) : std::string())) std::abort();
    return 0;
}
