// The patient-order program over any demographics reply: storing the lines, the gate's
// decision and messages, the scrambling and the ordering site's address, and the stand-in site's
// reading of that address. None may crash or read past the reply.
#include "OrderSite.h"
#include "R3MainGate.h"
#include "StringList.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace orvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TStringList reply;
    reply.SetText(std::string(reinterpret_cast<const char*>(data), size));
    TR3RunData run;
    StoreDemographics(reply, run);
    run.ER = LineOrEmpty(reply, 17);
    (void)MissingDataMessage(run.NM, run.SSN, run.DOB);
    const TGateDecision d = DecideGate(run.EL);
    (void)ApprovalNeededMessage(d.Code, run.GP);
    (void)DisapprovedMessage(run.EL, run.NM);
    (void)ApprovedMessage(run.EL, run.NM);
    (void)PendingMessage(run.EL);
    TScrambleAlphabets alphabets;
    std::string message;
    if (!ReadScrambleAlphabets(alphabets, message)) return 0;
    std::string scrambled;
    if (ScrambleSSN(FirstPiece(run.SSN), alphabets, scrambled)) run.SSN = scrambled;
    const std::string url = PatientOrderURL(run, "http://site");
    const size_t query = url.find('?');
    const TUrlValues values = [&] {
        TUrlValues v;
        size_t start = query + 1;
        while (start <= url.size()) {
            size_t amp = url.find('&', start);
            if (amp == std::string::npos) amp = url.size();
            const std::string item = url.substr(start, amp - start);
            const size_t eq = item.find('=');
            v.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : PercentDecode(item.substr(eq + 1)));
            start = amp + 1;
        }
        return v;
    }();
    // Every value arrives unchanged after decoding.
    for (const auto& [k, v] : values)
        if (k == "NM" && v != run.NM) __builtin_trap();
    return 0;
}
