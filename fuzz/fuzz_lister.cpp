// The lister's reply reading (packed and unpacked), fed arbitrary replies with settings taken
// from the input's first byte. A bad reply may raise the list or conversion error; nothing
// else may happen, and what is read must hang together: every record is an entry number read
// once, never a marker, error or help line, and a packed reply has records only between its
// data markers.
#include "Exceptions.h"
#include "StringList.h"
#include "VQReplies.h"
#include "VQReplyLines.h"
#include "VQSections.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace orvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[0];
    const auto lines = TStringList::SplitLines(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    TVQListerReplyOptions options;
    for (int i = 0; i < (mode & 3); ++i) options.FieldNumbers.push_back(i == 0 ? ".01" : std::to_string(i));
    options.Internal = mode & 4;
    options.WriteIDs = mode & 8;
    options.IENS = (mode & 16) ? "3," : "";
    try {
        const TVQListerReply reply =
            (mode & 32) ? ParsePackedListerReply(lines, options) : ParseUnpackedReply(lines, options);
        if (static_cast<size_t>(reply.Records.Count()) > lines.size()) std::abort();
        if (reply.More != (!lines.empty() && lines[0] == "[Misc]")) std::abort();
        if (reply.Records.Count() > 0 && (mode & 32)) {
            const size_t marker = reply.More ? 2 : 0;
            if (lines[marker] != kBeginData || vqreply::FindLine(lines, kEndData, marker + 1) == std::string::npos)
                std::abort();
        }
        // The display text from display fields found once per reply is the text by field
        // numbers (which makes the fields of a packed record).
        const TStringList display{{".01", "1"}};
        const std::vector<size_t> indexes = DisplayIndexes(display, reply.RecordFields);
        for (int i = 0; i < reply.Records.Count(); ++i) {
            const TVQRecordObj& r = reply.Records[i];
            if (reply.Records.Find(r.IEN) != &r) std::abort();  // each entry once
            if (!vqreply::IsIEN(r.IEN) || vqreply::IsMarkerLine(r.IEN)) std::abort();
            const std::string byIndex = DisplayText(r, indexes, options.Internal);
            if (byIndex != DisplayText(r, display, options.Internal)) std::abort();
        }
    } catch (const EListError&) {
    } catch (const EConvertError&) {
    }
    return 0;
}
