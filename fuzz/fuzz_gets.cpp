// The record reader's reply reading, fed arbitrary replies. A bad reply may raise the list or
// conversion error; nothing else may happen, no value line is read twice, and no field is made
// of an error header or any line outside a data section that begins on line 0 and ends: every
// field has a record address and a field number, and no value of it is a marker line. A field
// number that several fields share is found as the first of them.
#include "Exceptions.h"
#include "StringList.h"
#include "VQReplies.h"
#include "VQReplyLines.h"
#include "VQSections.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

using namespace orvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto lines = TStringList::SplitLines(std::string(reinterpret_cast<const char*>(data), size));
    TVQFieldList fields;
    try {
        ParseGetsReply(lines, fields);
        if (fields.Count() > 0) {
            if (lines[0] != kBeginData) std::abort();
            size_t end = 1;
            while (end < lines.size() && lines[end] != kEndData && lines[end] != kBeginErrors && lines[end] != kBeginHelp)
                ++end;
            if (end == lines.size()) std::abort();  // a section that never ends gave fields
        }
        size_t used = 0;
        std::map<std::string, const TVQFieldObj*> first;
        for (int i = 0; i < fields.Count(); ++i) {
            const TVQFieldObj& f = fields[i];
            first.emplace(f.FieldNumber, &f);
            if (fields.Find(f.FieldNumber) != first[f.FieldNumber]) std::abort();
            used += 1 + static_cast<size_t>(f.VQWPTextLines.Count());
            if (f.IENS().empty() || f.IENS().back() != ',') std::abort();
            if (!vqreply::IsIEN(f.FieldNumber)) std::abort();
            if (vqreply::IsMarkerLine(f.ExternalValue) || vqreply::IsMarkerLine(f.InternalValue)) std::abort();
            for (int t = 0; t < f.VQWPTextLines.Count(); ++t)
                if (vqreply::IsMarkerLine(f.VQWPTextLines[t])) std::abort();
        }
        if (lines.size() > 0 && used > lines.size()) std::abort();
    } catch (const EListError&) {
    } catch (const EConvertError&) {
    }
    return 0;
}
