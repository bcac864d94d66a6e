/*
 * Turns the error and help sections of a database reply into owned objects. WalkSection moves from
 * header to header, and the block readers consume the counted lines below each one. Both sides
 * share the index, so a reader must stop on its block's last line. The two Display methods hand an
 * object on to whatever window function VQFormHooks holds.
 */
#include "VQSections.h"

#include "VQFormHooks.h"
#include "VQReplyLines.h"

namespace orvel {

using namespace vqreply;

std::unique_ptr<TVQErrorObj> ReadErrorBlock(const TStringList& lines, size_t& index) {
    const std::string_view header = LineAt(lines, index, "error");
    auto error = std::make_unique<TVQErrorObj>();
    error->ErrorNumber = std::string(PieceOf(header, 1));
    const long long n = Count(PieceOf(header, 2), index, true);
    error->FileNumber = std::string(PieceOf(header, 3));
    error->IENS = std::string(PieceOf(header, 4));
    error->FieldNumber = std::string(PieceOf(header, 5));
    const long long m = Count(PieceOf(header, 6), index, true);
    for (long long i = 0; i < m; ++i) error->ParameterLines.Add(std::string(LineAt(lines, ++index, "error")));
    for (long long i = 0; i < n; ++i) error->MessageLines.Add(std::string(LineAt(lines, ++index, "error")));
    return error;
}

std::unique_ptr<TVQHelpObj> ReadHelpBlock(const TStringList& lines, size_t& index) {
    return ReadHelpBlock(lines, index, LineAt(lines, index, "help"));
}

std::unique_ptr<TVQHelpObj> ReadHelpBlock(const TStringList& lines, size_t& index,
                                          std::string_view header) {
    auto help = std::make_unique<TVQHelpObj>();
    help->FileNumber = std::string(PieceOf(header, 1));
    help->FieldNumber = std::string(PieceOf(header, 2));
    help->HelpKind = std::string(PieceOf(header, 3));
    const long long k = Count(PieceOf(header, 4), index, true);
    for (long long i = 0; i < k; ++i) help->HelpText.Add(std::string(LineAt(lines, ++index, "help")));
    return help;
}

// The walk begins on the line after beginIndex. A beginIndex past the last line, npos included,
// gives an empty list.
TVQErrorList ParseErrorSection(const TStringList& lines, size_t beginIndex) {
    TVQErrorList errors;
    WalkSection(lines, beginIndex, kEndErrors, [&](size_t& index) { errors.push_back(ReadErrorBlock(lines, index)); });
    return errors;
}

TVQHelpList ParseHelpSection(const TStringList& lines, size_t beginIndex) {
    TVQHelpList help;
    WalkSection(lines, beginIndex, kEndHelp, [&](size_t& index) { help.push_back(ReadHelpBlock(lines, index)); });
    return help;
}

size_t FindFieldHelp(const TStringList& lines, const std::string& fileNumber,
                     const std::string& fieldNumber) {
    const size_t begin = FindLine(lines, kBeginHelp);
    if (begin == std::string::npos) return std::string::npos;
    size_t found = std::string::npos;
    WalkSection(lines, begin, kEndHelp, [&](size_t& index) {
        const std::string_view header = lines[index];
        // The first match is kept, but the walk still goes on to the section's end, so a marker
        // line inside the section raises even after a match. An empty kind does not match.
        if (found == std::string::npos && PieceOf(header, 1) == fileNumber && PieceOf(header, 2) == fieldNumber &&
            PieceOf(header, 3).substr(0, 1) == "?")
            found = index;
        ReadHelpBlock(lines, index);  // skips the block's text lines
    });
    return found;
}

// Does nothing while no display function is registered, so code without windows can call it.
void TVQErrorObj::DisplayError(bool helpAvailable, const std::vector<std::unique_ptr<TVQHelpObj>>& helpList) const {
    if (const auto& display = VQFormHooks().DisplayError) display(*this, helpAvailable, helpList);
}

void TVQHelpObj::DisplayHelp() const {
    if (const auto& display = VQFormHooks().DisplayHelp) display(*this);
}

}  // namespace orvel
