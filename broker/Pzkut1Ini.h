// The text of one INI settings file, read the way an administrator writes it and changed
// line by line, so that what the file says stays as it was written.
//
// Lines (leading and trailing blanks do not count):
//   [Software\Orvel\Broker]      a section: the key path of the lines below ("[General]": none)
//   Server=orvel.example         a value: the name before the first "=", the value the text after
//                                it to the end of the line, ";" and "," included
//   Name="text"                  a quoted value: the text between the quotes, where \\ \" \t \n
//                                \r stand for a backslash, a quote, a tab, a line feed, a return
//   ; comment   # comment        comments; blank lines
// Names may hold "\" (a key separator, as "/") and %XX (a byte in hex), as QSettings writes
// them; a value that begins with "@@" stands for one beginning with "@", as in QSettings.
// Anything else is a line that cannot be read: it is kept and listed in Problems.
//
// Values and names are the system's 8-bit text (Latin-1); the file is UTF-8, and a line that is
// not valid UTF-8 is read as Latin-1. What SetValue writes reads back unchanged here and through
// QSettings: plain values as they are, others quoted.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace orvel {

class TIniText {
public:
    struct TProblem {
        int Line = 0;  // from 1
        std::string Reason;
    };

    TIniText() = default;
    explicit TIniText(const std::string& fileText);

    // The value of path ("Software/Orvel/Broker/Server"); the last line of a path counts.
    std::optional<std::string> Value(const std::string& path) const;
    // The names of the values directly under group ("Software/Orvel/Broker/Servers"), each once,
    // sorted as QSettings lists them.
    std::vector<std::string> Names(const std::string& group) const;
    // The path of every value line, in file order, each once.
    std::vector<std::string> ValuePaths() const;
    // Changes the last line of path, or adds one in the section that holds group best (a new
    // section at the end when none does).
    void SetValue(const std::string& path, const std::string& value);
    // Removes every line of path; false when there was none.
    bool Remove(const std::string& path);

    // The whole file (UTF-8), every line not changed as it was read.
    std::string Text() const;
    const std::vector<TProblem>& Problems() const { return FProblems; }

    // How SetValue writes a value after "=".
    static std::string EncodeValue(const std::string& value);

private:
    struct TLine {
        std::string Raw;         // the line as in the file, without its line end
        std::string End;         // "\r" of a CR LF line end, else empty
        bool Utf8 = true;        // Raw is UTF-8 (else Latin-1)
        bool IsValue = false;
        bool IsSection = false;
        std::string Path;        // value: its full path; section: its key path
        std::string Value;
    };
    size_t InsertPosition(const std::string& path, std::string& name) const;

    std::vector<TLine> FLines;
    std::vector<TProblem> FProblems;
    bool FCRLF = false;        // the file's first line ends with CR LF: so do new lines
    bool FFinalBreak = true;   // the last line ends with a line break
};

}  // namespace orvel
