// The two sections that every database procedure may append to its data: errors
// ("[BEGIN_xqERRORS]" .. "[END_xqERRORS]") and help texts ("[BEGIN_xqHELP]" .. "[END_xqHELP]"),
// with the objects they become. Reading them is a pure function over the reply lines.
//
// Error block: header "number^n^file^IENS^field^m" (empty counts are 0), then m parameter
// lines, then n message lines. Help block: header "file^field^kind^k", then k text lines.
#pragma once
#include "StringList.h"
#include "VQReplyLines.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace orvel {

class TVQHelpObj;

inline const std::string kBeginErrors = "[BEGIN_xqERRORS]";
inline const std::string kEndErrors = "[END_xqERRORS]";
inline const std::string kBeginHelp = "[BEGIN_xqHELP]";
inline const std::string kEndHelp = "[END_xqHELP]";
inline const std::string kBeginData = "[BEGIN_xqDATA]";
inline const std::string kEndData = "[END_xqDATA]";

class TVQErrorObj {
public:
    TVQErrorObj() = default;
    virtual ~TVQErrorObj() = default;
    // Shows the error in a new error window, modally; its Help button (present only when
    // helpAvailable) shows every help object of helpList in turn. The window comes from the
    // windows library through VQFormHooks (VQFormHooks.h).
    virtual void DisplayError(bool helpAvailable, const std::vector<std::unique_ptr<TVQHelpObj>>& helpList) const;

    std::string ErrorNumber;
    std::string FileNumber;
    std::string FieldNumber;
    std::string IENS;
    TStringList MessageLines;
    TStringList ParameterLines;
};

class TVQHelpObj {
public:
    TVQHelpObj() = default;
    virtual ~TVQHelpObj() = default;
    // Shows HelpText in a new help window, modally (through VQFormHooks, as DisplayError).
    virtual void DisplayHelp() const;

    std::string FileNumber;
    std::string FieldNumber;
    std::string HelpKind;  // carried, not used
    TStringList HelpText;
};

using TVQErrorList = std::vector<std::unique_ptr<TVQErrorObj>>;
using TVQHelpList = std::vector<std::unique_ptr<TVQHelpObj>>;

// The error block whose header is lines[index]; index is left on the block's last line.
std::unique_ptr<TVQErrorObj> ReadErrorBlock(const TStringList& lines, size_t& index);
// The help block whose header is lines[index]; index is left on the block's last line.
std::unique_ptr<TVQHelpObj> ReadHelpBlock(const TStringList& lines, size_t& index);
// The help block of header (file, field, kind and its count k of text lines), whose k text lines
// follow lines[index]; index is left on the last of them.
std::unique_ptr<TVQHelpObj> ReadHelpBlock(const TStringList& lines, size_t& index,
                                          std::string_view header);

// Walks the blocks of the section that starts at lines[beginIndex] up to endMarker or the end
// of the reply, calling block(index of its header, index) which reads one block and leaves
// index on its last line. A block header that is a marker line (another section begins before
// this one has ended) raises EListError.
template <class F>
void WalkSection(const TStringList& lines, size_t beginIndex, const std::string& endMarker, F block) {
    if (lines.Empty()) return;
    size_t index = beginIndex;
    while (index < lines.Size() && lines[index] != endMarker && index + 1 < lines.Size()) {
        ++index;
        if (lines[index] == endMarker) break;
        if (vqreply::IsMarkerLine(lines[index])) vqreply::SectionNeverEnds(lines, beginIndex, endMarker, index);
        block(index);
    }
}

// Whole sections (beginIndex: the line of the section's begin marker).
TVQErrorList ParseErrorSection(const TStringList& lines, size_t beginIndex);
TVQHelpList ParseHelpSection(const TStringList& lines, size_t beginIndex);

// The header line of the help block for one field within the help section, or npos: the header
// whose file and field pieces are fileNumber and fieldNumber and whose kind begins with "?".
size_t FindFieldHelp(const TStringList& lines, const std::string& fileNumber,
                     const std::string& fieldNumber);

}  // namespace orvel
