// The error and help sections, fed arbitrary replies, through the pure readers and through a
// component's ParseHelpErrors. A bad section may raise the list or conversion error; nothing
// else may happen, and no error or help block is made of a marker line.
#include "Exceptions.h"
#include "StringList.h"
#include "VQLister.h"
#include "VQReplyLines.h"
#include "VQSections.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace orvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto lines = TStringList::SplitLines(std::string(reinterpret_cast<const char*>(data), size));
    try {
        const size_t e = vqreply::FindLine(lines, kBeginErrors);
        if (e != std::string::npos) {
            const auto errors = ParseErrorSection(lines, e);
            if (errors.size() > lines.size()) std::abort();
            WalkSection(lines, e, kEndErrors, [&](size_t& i) {
                if (vqreply::IsMarkerLine(lines[i])) std::abort();  // no block from a marker line
                ReadErrorBlock(lines, i);
            });
        }
    } catch (const EListError&) {
    } catch (const EConvertError&) {
    }
    try {
        const size_t h = vqreply::FindLine(lines, kBeginHelp);
        if (h != std::string::npos) {
            const auto help = ParseHelpSection(lines, h);
            if (help.size() > lines.size()) std::abort();
            WalkSection(lines, h, kEndHelp, [&](size_t& i) {
                if (vqreply::IsMarkerLine(lines[i])) std::abort();
                ReadHelpBlock(lines, i);
            });
        }
        const size_t found = FindFieldHelp(lines, "200", ".01");
        if (found != std::string::npos && found >= lines.size()) std::abort();
    } catch (const EListError&) {
    } catch (const EConvertError&) {
    }
    TVQLister lister(nullptr);
    try {
        lister.ParseHelpErrors(lines);
    } catch (const EListError&) {
    } catch (const EConvertError&) {
    }
    return 0;
}
