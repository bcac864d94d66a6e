// The finder's reply reading, fed arbitrary replies. A bad reply may raise the list or
// conversion error; nothing else may happen, and every record is an entry number read once,
// never a marker, error or help line.
#include "Exceptions.h"
#include "StringList.h"
#include "VQReplies.h"
#include "VQReplyLines.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace orvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto lines = TStringList::SplitLines(std::string(reinterpret_cast<const char*>(data), size));
    TVQListerReplyOptions options;
    options.FieldNumbers = {".01"};
    options.Finder = true;
    try {
        const TVQListerReply reply = ParseUnpackedReply(lines, options);
        if (!reply.From.empty() || !reply.FromIEN.empty() || reply.IXCount != 0) std::abort();
        for (int i = 0; i < reply.Records.Count(); ++i) {
            const TVQRecordObj& r = reply.Records[i];
            if (reply.Records.Find(r.IEN) != &r || !vqreply::IsIEN(r.IEN)) std::abort();
            if (!r.VQIXExternalValues.Empty() || !r.VQIXInternalValues.Empty()) std::abort();
            for (int f = 0; f < r.VQFLDValues.Count(); ++f)
                if (!r.VQFLDValues[f].InternalValue.empty()) std::abort();
        }
    } catch (const EListError&) {
    } catch (const EConvertError&) {
    }
    return 0;
}
