// The text of one INI settings file, read the way an administrator writes it and changed
// line by line, so that what the file says stays as it was written.
//
// Lines (leading and trailing blanks do not count):
//   [Software\Orvel\Broker]      a section: the key path of the lines below ("[General]": none)
//   Server=orvel.example         a value: the name before the first "=", the value the text after
//                                it to the end of the line, ";" and "," included
//   Name="text"                  a quoted value: the text between the quotes
//   ; comment   # comment        comments; blank lines
// In values, quoted or not, the escapes that QSettings writes stand for what it meant: \\ \" a
// backslash and a quote, \a \b \f \n \r \t \v those control characters, \xHH and \0 the
// character with that code; a backslash before anything else is itself (C:\Orvel stays).
// Names may hold "\" (a key separator, as "/"), %XX (the character U+00XX) and %UXXXX (any
// character), as QSettings writes them; a value that begins with "@@" stands for one beginning
// with "@", as in QSettings. Anything else is a line that cannot be read: it is kept and listed
// in Problems.
//
// Key paths and value names are matched in any case, as in the registry. Text is Unicode, held
// as UTF-8: the file is UTF-8, and a line that is not valid UTF-8 is read as Latin-1. What
// SetValue writes reads back unchanged here and through QSettings: plain values as they are,
// others quoted. Reading, looking up and listing take time linear in the file.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvel {

class TIniText {
public:
    struct TProblem {
        int Line = 0;  // from 1
        std::string Reason;
    };

    TIniText() = default;
    explicit TIniText(std::string_view fileText);

    // The value of path ("Software/Orvel/Broker/Server", in any case); the last line of a path counts.
    std::optional<std::string> Value(std::string_view path) const;
    // The names of the values directly under group ("Software/Orvel/Broker/Servers"), in the
    // order of the file, each once (as its first line spells it).
    std::vector<std::string> Names(std::string_view group) const;
    // The path of every value, in the order of the file, each once.
    std::vector<std::string> ValuePaths() const;
    // Changes the last line of path, keeping its name as written, or, when no line holds the
    // path, adds one in the section that holds the path best (a new section at the end when none does).
    void SetValue(std::string_view path, const std::string& value);
    // Removes every line of path; false when there was none.
    bool Remove(std::string_view path);
    // Adds an empty section for the key path group ("Software/Orvel/Signon") unless the file
    // holds that key already: a section of it or of a key below it, or a value below it. False
    // when it holds it (the file's top level always exists).
    bool AddKey(std::string_view group);

    // The whole file (UTF-8), every line not changed as it was read.
    std::string Text() const;
    const std::vector<TProblem>& Problems() const { return FProblems; }

    // How SetValue writes a value after "=".
    static std::string EncodeValue(const std::string& value);

private:
    struct TLine {
        size_t At = 0, Length = 0;          // the line in FFile, without its line end
        std::optional<std::string> Written; // the line as changed or added
        bool CR = false;         // the line ended with CR LF
        bool Utf8 = true;        // the line is UTF-8 (else Latin-1)
        bool IsValue = false;
        bool IsSection = false;
        std::string Path;        // value: its full path; section: its key path
        std::string Fold;        // Path in the case that matching uses
        std::string Value;
    };
    void Reindex();
    // A new section header for group at the end, after a blank line.
    void AppendSection(const std::string& group);
    std::string_view RawOf(const TLine& line) const {
        return line.Written ? std::string_view(*line.Written) : std::string_view(FFile).substr(line.At, line.Length);
    }

    std::string FFile;  // the text as read
    std::vector<TLine> FLines;
    std::vector<TProblem> FProblems;
    std::unordered_map<std::string, size_t> FIndex;  // folded path -> its last value line
    bool FCRLF = false;        // the file's first line ends with CR LF: so do new lines
    bool FFinalBreak = true;   // the last line ends with a line break
};

}  // namespace orvel
