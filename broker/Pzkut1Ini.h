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
// others quoted.
//
// The text is kept as it was read, and beside it only an index of the last line of each value's
// path (6 bytes a slot) and the place of each section that holds values: a file costs little more
// than its size, whatever its lines (blank lines, comments and lines that cannot be read cost
// nothing). Reading, looking up and listing take time linear in the file; a change writes the
// text anew and indexes it again.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

class TIniText {
public:
    // The lines that cannot be read: how many, and the first of them.
    struct TProblems {
        int Count = 0;
        int FirstLine = 0;  // from 1
        std::string FirstReason;
    };

    TIniText() = default;
    // fileText: below 4 GiB (settings files are refused long before).
    explicit TIniText(std::string fileText);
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

    // The whole file (UTF-8 where it was changed), every line not changed as it was read.
    std::string Text() const;
    const TProblems& Problems() const { return FProblems; }

    // How SetValue writes a value after "=".
    static std::string EncodeValue(const std::string& value);

private:
    struct TFound {
        std::optional<size_t> At;  // the last line of the path
        bool Collided = false;     // another path of the same hash holds its slot
    };

    void Index();
    size_t SlotOf(uint64_t hash, uint16_t& tag) const;
    void Insert(uint64_t hash, size_t at);
    TFound Find(const std::string& folded) const;
    // The hash of the path of the value line at at, and its folded path.
    uint64_t HashAt(size_t at) const;
    std::string FoldedPathAt(size_t at) const;
    // The hash with which the paths of the section at at begin ("section/").
    uint64_t SectionHash(size_t at) const;
    // Every value line in file order: at, its section's decoded key path, the line's decoded name.
    template <class Visit> void EachValue(Visit visit) const;
    void Rewrite(std::string text);

    std::string FFile;                   // the text as read (or as changed)
    std::vector<uint32_t> FSectionAt;    // the section lines that hold values, in file order
    std::vector<uint64_t> FSectionHash;  // and the hash with which their values' paths begin
    // The last line of each path, open addressing by the path's hash: where the line begins plus
    // one (0: an empty slot), and 16 bits of the hash that tell most other paths apart at once.
    std::vector<uint32_t> FSlotAt;
    std::vector<uint16_t> FSlotTag;
    TProblems FProblems;
};

}  // namespace orvel
