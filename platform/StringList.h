// The platform's list of text lines, where the system relies on its behaviour: setting the
// text splits it into lines at CR, LF or CR LF; reading the text joins the lines, each
// followed by CR LF.
//
// A list made from a text (a whole reply) keeps the text's bytes once and its lines as places
// in it; lines are handed out as views without a copy. Lines that callers add or change are
// kept as they come. Copies of a list share the text, which nobody changes. Zero bytes and
// 8-bit bytes are kept as they are.
#pragma once
#include "ByteBuffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvel {

class TStringList {
public:
    TStringList() = default;
    // The lines as they are (no splitting).
    TStringList(std::vector<std::string> lines);
    TStringList(const TStringList& other);
    TStringList& operator=(const TStringList& other);
    TStringList(TStringList&& other) noexcept = default;
    TStringList& operator=(TStringList&& other) noexcept = default;
    ~TStringList();

    int Count() const { return static_cast<int>(Size()); }
    size_t Size() const { return FBody ? FBody->Count : 0; }
    bool Empty() const { return Size() == 0; }
    // Line i; an index outside the list raises std::out_of_range. The view holds until the
    // list changes.
    std::string_view operator[](int i) const;
    std::string_view operator[](size_t i) const { return (*this)[static_cast<int>(std::min<size_t>(i, INT32_MAX))]; }
    // Line i as a text of its own.
    std::string Strings(int i) const { return std::string((*this)[i]); }
    // Replaces line i.
    void Put(int i, std::string line);
    void Add(std::string line);
    // Adds part, a part of a line of source: kept as a place in source's text when it lies in
    // it (no copy), else as a line of its own.
    void AddPart(const TStringList& source, std::string_view part);
    // Inserts line before line i (i == Count() appends).
    void Insert(int i, std::string line);
    void Delete(int i);
    void Clear();
    // Appends the lines of other (which is left empty when it was moved from).
    void AddStrings(const TStringList& other);
    void AddStrings(TStringList&& other);
    // The first line equal to line, or -1.
    int IndexOf(std::string_view line) const;

    // Replaces the lines by those of text, split at CR, LF or CR LF; the list keeps the text.
    void SetText(std::string text);
    void SetText(TByteBuffer text);
    // The lines, each followed by CR LF.
    std::string Text() const;
    // Copies of the lines.
    std::vector<std::string> Lines() const;

    bool operator==(const TStringList& other) const;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;
        const_iterator() = default;
        const_iterator(const TStringList* list, int i) : FList(list), FIndex(i) {}
        std::string_view operator*() const { return (*FList)[FIndex]; }
        const_iterator& operator++() {
            ++FIndex;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++FIndex;
            return before;
        }
        bool operator==(const const_iterator& other) const { return FIndex == other.FIndex; }

    private:
        const TStringList* FList = nullptr;
        int FIndex = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, Count()}; }

    // Splits at CR, LF or CR LF; a text that ends with a line break has no empty last line.
    static std::vector<std::string> SplitLines(std::string_view text);

private:
    // One line: a place in the shared text, or (Length == kOwned) the index of a line kept on
    // its own.
    struct TEntry {
        uint32_t Start;
        uint32_t Length;
    };
    static constexpr uint32_t kOwned = UINT32_MAX;
    struct TText;
    // Everything but an empty list: a list of one line (a record's value) is one small block.
    //
    // A list filled from one text below 4 GiB keeps only where each line starts: the text holds
    // the line starts and the end (4 bytes a line), shared by the copies of the list; a line ends
    // before the break that precedes the next start. The first change of such a list turns it
    // into entries.
    struct TBody {
        std::shared_ptr<const TText> Text;
        uint32_t Count = 0;
        uint32_t Capacity = 1;  // 1: the entry is inline; more: malloc'd, grown with realloc
        bool ByStarts = false;  // the text's line starts are the lines (no entries)
        std::unique_ptr<std::vector<std::string>> Owned;
        union {
            TEntry Inline;
            TEntry* Heap;
        };
        TBody() : Inline{0, 0} {}
        TBody(const TBody&) = delete;
        TBody& operator=(const TBody&) = delete;
        ~TBody();
        TEntry* Entries() { return Capacity == 1 ? &Inline : Heap; }
        const TEntry* Entries() const { return Capacity == 1 ? &Inline : Heap; }
        // Entry k, in either form.
        TEntry EntryOf(uint32_t k) const;
    };

    TBody& Body();
    // Entry i, to be changed: a list kept by line starts turns into entries first.
    TEntry& EntryAt(int i);
    void CheckIndex(int i) const;
    // Turns a list kept by line starts into entries.
    void ToEntries();
    // Room for n more entries.
    void ReserveEntries(size_t n);
    // An owned line at entry e (which is not yet owned, or already owned and kept in place).
    void StoreOwned(TEntry& e, std::string line);
    // Forgets the owned line of entry e, keeping the owned lines in one block without holes.
    void DropOwned(const TEntry& e);
    // Appends an entry for text[start, start + length) of text (shared from now on), or an
    // owned copy when this list holds another text.
    void AddPlace(const std::shared_ptr<const TText>& text, size_t start, size_t length);
    void SplitInto(std::shared_ptr<TText> text);

    std::unique_ptr<TBody> FBody;
};

// The lines of a text that arrives in pieces (a reply read as a stream), cut as TStringList cuts
// a whole text: a line ends with CR LF, LF or CR, and a text that ends with a line end has no
// empty line after it. Feed a piece, take its lines with Next until it returns false, then feed
// the next piece; after the last piece, Finish hands on the last line when it has no line end.
// A line cut by the end of a piece is kept until its end arrives; nothing else is copied.
class TLineSplitter {
public:
    // The piece is read in place: it must stay as it is until Next returns false.
    void Feed(std::string_view piece);
    // The next whole line, without its line end; the view holds until the next call.
    bool Next(std::string_view& line);
    // The last line, when the text ended without a line end; the splitter starts afresh.
    bool Finish(std::string_view& line);

private:
    std::string_view FPiece;  // what is left of the piece fed
    std::string FCarry;       // the start of a line that the end of a piece cut
    bool FCarrying = false;   // FCarry holds such a start
    bool FCarryOut = false;   // a line handed on was FCarry: it goes at the next call
    bool FAfterCr = false;    // the text so far ends with CR: a LF that comes next belongs to it
};

}  // namespace orvel
