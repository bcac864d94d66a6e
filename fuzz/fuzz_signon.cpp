// The reading of the sign-on and division replies, fed arbitrary reply texts. Bad replies
// may raise the platform's list or conversion error; nothing else may happen.
#include "RpcSLogin.h"
#include "SelDiv.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace orvel;

// Turns the input into one reply and passes it through the setup, access-code, user and division
// readers in turn, aborting when a result does not agree with the lines it came from. Only the
// list and conversion errors around the code and count readers are caught; an exception from
// another reader ends the run as a finding.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TStringList reply;
    reply.SetText(std::string(reinterpret_cast<const char*>(data), size));

    ReadSignonSetupReply(reply);
    for (bool numeric : {false, true}) {
        try {
            const TAVCodeVerdict v = ReadAVCodeReply(reply, numeric);
            if (v.Accepted && v.DUZ != reply[0]) std::abort();
            if (v.Accepted && !v.ErrorText.empty()) std::abort();
        } catch (const EListError&) {
        } catch (const EConvertError&) {
        }
    }
    TOrvelUser user;
    ReadUserInfoReply(reply, user);
    if (reply.Count() >= 9 && user.Vpid != reply[8]) std::abort();

    int count = 0;
    try {
        count = DivisionCount(reply);
    } catch (const EConvertError&) {
        count = reply.Count();  // still list what is there
    }
    const TDivisionListing listing = ListDivisions(reply, count);
    // A reply of 4 lines may give at most 3 entries. For an empty reply max turns -1 into 0, as
    // the cast to size_t would make -1 a huge bound.
    if (listing.Entries.size() > static_cast<size_t>(std::max(0, reply.Count() - 1))) std::abort();
    if (!std::is_sorted(listing.Entries.begin(), listing.Entries.end())) std::abort();
    if (!listing.Default.empty() &&
        std::find(listing.Entries.begin(), listing.Entries.end(), listing.Default) == listing.Entries.end())
        std::abort();
    for (const std::string& entry : listing.Entries) {
        const std::string id = DivisionOfEntry(entry);
        if (id.size() > entry.size()) std::abort();
    }
    return 0;
}
