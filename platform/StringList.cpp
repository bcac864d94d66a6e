/*
 * Keeps a list of lines while avoiding copies of the text they came from. SetText moves the text
 * into a shared holder, and SplitInto records only where each line starts; the first change to the
 * list turns these starts into entries of place and length. An entry whose Length is kOwned is
 * instead an index into the list's own strings, where added and replaced lines go. Copies of a
 * list share the text holder, which is not altered once split. The line splitter applies the same
 * line breaks to text that arrives in pieces.
 */
#include "StringList.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace orvel {

// The text a list was made from. It holds a reply either as a text or as a byte block, as the
// caller had it, so that neither is copied.
struct TStringList::TText {
    std::string String;
    TByteBuffer Bytes;
    std::string_view View;  // of whichever holds the text
    uint32_t* Starts = nullptr;  // malloc'd: where each line starts, then the end of the text
    // Not copyable, because View points into this object's own text and Starts is freed exactly
    // once.
    TText() = default;
    TText(const TText&) = delete;
    TText& operator=(const TText&) = delete;
    ~TText() { std::free(Starts); }
};

namespace {

// The first CR or LF in [p, end), or end.
const char* FindBreak(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Bit k of the mask stands for byte k, so the lowest set bit is the first break: "ab"
        // followed by CR LF gives bits 2 and 3, and p + 2. Fewer than 16 remaining bytes go
        // through the plain loop, which keeps the load inside the text.
        const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, cr), _mm_cmpeq_epi8(block, lf)));
        if (hits) return p + __builtin_ctz(static_cast<unsigned>(hits));
        p += 16;
    }
#endif
    while (p < end && *p != '\r' && *p != '\n') ++p;
    return p;
}

// Calls line(start, length) for each line of text, in order.
template <class Line>
void ForEachLine(std::string_view text, Line&& line) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    // CR, LF and CR LF each count as one break, and a break at the very end adds no empty line.
    // "a", CR LF, LF, "b" gives (0,1), (3,0) and (4,1).
    for (const char* p = begin; p < end;) {
        const char* b = FindBreak(p, end);
        line(static_cast<size_t>(p - begin), static_cast<size_t>(b - p));
        if (b == end) break;
        p = b + ((*b == '\r' && b + 1 < end && b[1] == '\n') ? 2 : 1);
    }
}

[[noreturn]] void OutOfRange(int i, size_t count) {
    throw std::out_of_range("List index out of bounds (" + std::to_string(i) + "), the list has " +
                            std::to_string(count) + " lines");
}

} // namespace

TStringList::TBody::~TBody() {
    // Only entries from malloc are freed: a capacity of 1 means the single inline entry, and a
    // list by starts has no entries at all.
    if (!ByStarts && Capacity > 1) std::free(Heap);
}

TStringList::TEntry TStringList::TBody::EntryOf(uint32_t k) const {
    if (!ByStarts) return Entries()[k];
    const uint32_t start = Text->Starts[k];
    uint32_t end = Text->Starts[k + 1];
    // A line holds no CR or LF, so what it ends with before the next start is its break.
    const char* text = Text->View.data();
    if (end > start && text[end - 1] == '\n') --end;
    if (end > start && text[end - 1] == '\r') --end;
    return {start, end - start};
}

TStringList::TStringList(std::vector<std::string> lines) {
    ReserveEntries(lines.size());
    for (auto& line : lines) Add(std::move(line));
}

TStringList::TStringList(const TStringList& other) {
    if (other.Empty()) return;
    const TBody& o = *other.FBody;
    // A list still by starts is copied without touching its lines: both lists share the text and
    // its starts.
    if (o.ByStarts) {
        TBody& b = Body();
        b.ByStarts = true;
        b.Count = o.Count;
        b.Text = o.Text;
        return;
    }
    ReserveEntries(o.Count);
    TBody& b = *FBody;
    b.Text = o.Text;
    // The strings keep their order, so the indexes in the copied entries stay right.
    if (o.Owned) b.Owned = std::make_unique<std::vector<std::string>>(*o.Owned);
    std::memcpy(b.Entries(), o.Entries(), o.Count * sizeof(TEntry));
    b.Count = o.Count;
}

TStringList& TStringList::operator=(const TStringList& other) {
    if (this != &other) {
        // The copy is made first, so if it throws, this list is unchanged.
        TStringList copy(other);
        *this = std::move(copy);
    }
    return *this;
}

TStringList::~TStringList() = default;

TStringList::TBody& TStringList::Body() {
    if (!FBody) FBody = std::make_unique<TBody>();
    return *FBody;
}

void TStringList::ToEntries() {
    TBody& b = *FBody;
    // At least 2, since a capacity of 1 would mark the entries as inline.
    const size_t capacity = std::max<size_t>(b.Count, 2);
    auto* entries = static_cast<TEntry*>(std::malloc(capacity * sizeof(TEntry)));
    if (!entries) throw std::bad_alloc();
    // EntryOf reads the starts only while ByStarts is set, so the flag changes last. The starts
    // stay with the text, which other lists may share.
    for (uint32_t k = 0; k < b.Count; ++k) entries[k] = b.EntryOf(k);
    b.Heap = entries;
    b.Capacity = static_cast<uint32_t>(capacity);
    b.ByStarts = false;
}

void TStringList::ReserveEntries(size_t n) {
    TBody& b = Body();
    if (b.ByStarts) ToEntries();
    if (b.Capacity - b.Count >= n) return;
    if (n > kOwned - 1 - b.Count) throw std::bad_alloc();
    // Doubles, or takes what is needed if that is more: with 4 of 4 used and 10 wanted, 14 rather
    // than 8. The inline entry is no malloc block, so it is copied instead of reallocated.
    size_t capacity = size_t{b.Capacity} * 2;
    if (capacity < b.Count + n) capacity = b.Count + n;
    if (capacity > kOwned - 1) capacity = kOwned - 1;
    const bool inline_ = b.Capacity == 1;
    void* grown = inline_ ? std::malloc(capacity * sizeof(TEntry)) : std::realloc(b.Heap, capacity * sizeof(TEntry));
    if (!grown) throw std::bad_alloc();
    if (inline_) std::memcpy(grown, &b.Inline, b.Count * sizeof(TEntry));
    b.Heap = static_cast<TEntry*>(grown);
    b.Capacity = static_cast<uint32_t>(capacity);
}

void TStringList::CheckIndex(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= Size()) OutOfRange(i, Size());
}

// Hands out an entry for changing, so a list by starts is converted first. The reference holds
// only until the entries next grow.
TStringList::TEntry& TStringList::EntryAt(int i) {
    CheckIndex(i);
    if (FBody->ByStarts) ToEntries();
    return FBody->Entries()[i];
}

// The view points into the shared text or an owned string, so it must not be used after the list
// changes.
std::string_view TStringList::operator[](int i) const {
    CheckIndex(i);
    const TEntry e = FBody->EntryOf(static_cast<uint32_t>(i));
    if (e.Length == kOwned) return (*FBody->Owned)[e.Start];
    return {FBody->Text->View.data() + e.Start, e.Length};
}

// A line already owned is replaced in its place; any other entry gets a new string at the end, and
// the shared text is left alone. FBody must exist.
void TStringList::StoreOwned(TEntry& e, std::string line) {
    TBody& b = *FBody;
    if (e.Length == kOwned) {
        (*b.Owned)[e.Start] = std::move(line);
        return;
    }
    if (!b.Owned) b.Owned = std::make_unique<std::vector<std::string>>();
    b.Owned->push_back(std::move(line));
    e = {static_cast<uint32_t>(b.Owned->size() - 1), kOwned};
}

// Keeps the owned strings without gaps. With A, B, C owned and A dropped, C moves to index 0, the
// entry that held 2 now holds 0, and two strings remain.
void TStringList::DropOwned(const TEntry& e) {
    TBody& b = *FBody;
    std::vector<std::string>& owned = *b.Owned;
    const uint32_t last = static_cast<uint32_t>(owned.size() - 1);
    if (e.Start != last) {
        // The last owned line moves into the freed place; its entry follows it.
        owned[e.Start] = std::move(owned[last]);
        for (uint32_t k = 0; k < b.Count; ++k)
            if (b.Entries()[k].Length == kOwned && b.Entries()[k].Start == last) {
                b.Entries()[k].Start = e.Start;
                break;
            }
    }
    owned.pop_back();
}

void TStringList::Put(int i, std::string line) { StoreOwned(EntryAt(i), std::move(line)); }

void TStringList::Add(std::string line) { Insert(Count(), std::move(line)); }

void TStringList::Insert(int i, std::string line) {
    if (i < 0 || static_cast<size_t>(i) > Size()) OutOfRange(i, Size());
    // Everything that can throw comes before the entries are moved, so a failure leaves the lines
    // as they were. An index equal to the size appends.
    ReserveEntries(1);
    TBody& b = *FBody;
    TEntry e{0, 0};
    StoreOwned(e, std::move(line));
    std::memmove(b.Entries() + i + 1, b.Entries() + i, (b.Count - static_cast<uint32_t>(i)) * sizeof(TEntry));
    b.Entries()[i] = e;
    ++b.Count;
}

void TStringList::Delete(int i) {
    // Taken by value, as the memmove below overwrites the entry.
    const TEntry e = EntryAt(i);
    TBody& b = *FBody;
    std::memmove(b.Entries() + i, b.Entries() + i + 1, (b.Count - static_cast<uint32_t>(i) - 1) * sizeof(TEntry));
    --b.Count;
    if (e.Length == kOwned) DropOwned(e);
    // An emptied list gives up its body, and with it its share of the text.
    if (b.Count == 0) Clear();
}

void TStringList::Clear() { FBody.reset(); }

void TStringList::AddPlace(const std::shared_ptr<const TText>& text, size_t start, size_t length) {
    ReserveEntries(1);
    TBody& b = *FBody;
    TEntry e{0, 0};
    // A list can refer to one text only. It adopts the first it is given; lines from another text
    // are copied into owned strings.
    if (!b.Text) b.Text = text;
    if (b.Text == text)
        e = {static_cast<uint32_t>(start), static_cast<uint32_t>(length)};
    else
        StoreOwned(e, std::string(text->View.substr(start, length)));
    b.Entries()[b.Count++] = e;
}

void TStringList::AddPart(const TStringList& source, std::string_view part) {
    // A place in the source's text is kept as such; anything else is a line of its own.
    if (source.FBody && source.FBody->Text) {
        const std::string_view text = source.FBody->Text->View;
        // Compares addresses, not contents: three bytes at offset 10 of the source's text become
        // the entry {10, 3}.
        if (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size()) {
            AddPlace(source.FBody->Text, static_cast<size_t>(part.data() - text.data()), part.size());
            return;
        }
    }
    Add(std::string(part));
}

void TStringList::AddStrings(const TStringList& other) {
    if (other.Empty()) return;
    if (&other == this) {
        // Adding a list to itself would grow the entries while they are being read, so a copy
        // serves as the source.
        TStringList copy(other);
        AddStrings(std::move(copy));
        return;
    }
    ReserveEntries(other.Size());
    const TBody& o = *other.FBody;
    for (uint32_t k = 0; k < o.Count; ++k) {
        const TEntry e = o.EntryOf(k);
        if (e.Length != kOwned) {
            AddPlace(o.Text, e.Start, e.Length);
        } else {
            TEntry owned{0, 0};
            StoreOwned(owned, (*o.Owned)[e.Start]);
            FBody->Entries()[FBody->Count++] = owned;
        }
    }
}

void TStringList::AddStrings(TStringList&& other) {
    if (Empty() && &other != this) {
        *this = std::move(other);
        return;
    }
    AddStrings(static_cast<const TStringList&>(other));
    other.Clear();
}

int TStringList::IndexOf(std::string_view line) const {
    for (int i = 0; i < Count(); ++i)
        if ((*this)[i] == line) return i;
    return -1;
}

void TStringList::SplitInto(std::shared_ptr<TText> text) {
    Clear();
    const std::string_view view = text->View;
    if (view.empty()) return;
    if (view.size() >= kOwned) {
        // Places in a text this large do not fit an entry: every line is kept on its own.
        ForEachLine(view, [&](size_t start, size_t length) { Add(std::string(view.substr(start, length))); });
        return;
    }
    // Line starts only. A first guess of the number of lines; the block grows without copies
    // when it is short, and pages it never reaches are never touched.
    size_t capacity = view.size() / 32 + 8, count = 0;
    uint32_t* starts = text->Starts = static_cast<uint32_t*>(std::malloc(capacity * sizeof(uint32_t)));
    if (!starts) throw std::bad_alloc();
    ForEachLine(view, [&](size_t start, size_t) {
        // Keeps one slot free for the end mark written after the loop: with 8 slots, the eighth
        // start already makes the block grow.
        if (count + 1 >= capacity) {
            // Lines are never more than the text's bytes, which are below 4 GiB.
            capacity = std::min<size_t>(capacity * 2, size_t{kOwned});
            void* grown = std::realloc(starts, capacity * sizeof(uint32_t));
            if (!grown) throw std::bad_alloc();
            // The holder gets the new address at once. If realloc fails, it still has the old
            // block and frees it.
            starts = text->Starts = static_cast<uint32_t*>(grown);
        }
        starts[count++] = static_cast<uint32_t>(start);
    });
    // The end mark serves as the next start of the last line, so EntryOf needs no special case.
    starts[count] = static_cast<uint32_t>(view.size());
    TBody& b = Body();
    b.ByStarts = true;
    b.Count = static_cast<uint32_t>(count);
    b.Text = std::move(text);
}

void TStringList::SetText(std::string text) {
    auto t = std::make_shared<TText>();
    t->String = std::move(text);
    // Taken only after the move: a short string's bytes lie inside the string object, so an
    // earlier view would point at the wrong one.
    t->View = t->String;
    SplitInto(std::move(t));
}

void TStringList::SetText(TByteBuffer text) {
    auto t = std::make_shared<TText>();
    t->Bytes = std::move(text);
    t->View = t->Bytes.View();
    SplitInto(std::move(t));
}

std::string TStringList::Text() const {
    size_t size = 0;
    // Every line, the last included, gets CR LF whatever break it had: "ab" and "c" give 7 bytes.
    for (std::string_view line : *this) size += line.size() + 2;
    std::string out;
    out.reserve(size);
    for (std::string_view line : *this) {
        out += line;
        out += "\r\n";
    }
    return out;
}

std::vector<std::string> TStringList::Lines() const {
    std::vector<std::string> lines;
    lines.reserve(Size());
    for (std::string_view line : *this) lines.emplace_back(line);
    return lines;
}

bool TStringList::operator==(const TStringList& other) const {
    if (Size() != other.Size()) return false;
    for (int i = 0; i < Count(); ++i)
        if ((*this)[i] != other[i]) return false;
    return true;
}

// Keeps only a view: the piece must stay alive, and Next must be called until it returns false,
// before the next piece is fed.
void TLineSplitter::Feed(std::string_view piece) { FPiece = piece; }

// A line within one piece is a view of that piece; one that spans pieces is gathered in FCarry.
// Fed "ab", then "c" CR, then LF "d", it yields "abc" from the carry, skips the LF and holds "d"
// for Finish.
bool TLineSplitter::Next(std::string_view& line) {
    if (FCarryOut) {
        // A carry handed out by the previous call is cleared only now, so that line stayed
        // readable until this call.
        FCarry.clear();
        FCarryOut = false;
    }
    // An LF that opens a piece after a closing CR belongs to the same break. An empty piece leaves
    // the question open.
    if (FAfterCr && !FPiece.empty()) {
        if (FPiece.front() == '\n') FPiece.remove_prefix(1);
        FAfterCr = false;
    }
    if (FPiece.empty()) return false;
    const char* const p = FPiece.data();
    const char* const end = p + FPiece.size();
    const char* const b = FindBreak(p, end);
    if (b == end) {
        FCarry.append(p, FPiece.size());
        FCarrying = true;
        FPiece = {};
        return false;
    }
    if (FCarrying) {
        FCarry.append(p, static_cast<size_t>(b - p));
        line = FCarry;
        FCarrying = false;
        FCarryOut = true;
    } else {
        line = std::string_view(p, static_cast<size_t>(b - p));
    }
    const char* next = b + 1;
    if (*b == '\r') {
        if (next == end) FAfterCr = true;
        else if (*next == '\n') ++next;
    }
    FPiece.remove_prefix(static_cast<size_t>(next - p));
    return true;
}

// Gives the last line when the text did not end with a break, otherwise false and an empty line.
// The state is reset, so another text can be fed.
bool TLineSplitter::Finish(std::string_view& line) {
    if (FCarryOut) FCarry.clear();
    const bool last = FCarrying;
    line = last ? std::string_view(FCarry) : std::string_view();
    FPiece = {};
    FCarrying = FCarryOut = FAfterCr = false;
    FCarryOut = last;  // the carry goes at the next call
    return last;
}

std::vector<std::string> TStringList::SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    ForEachLine(text, [&](size_t start, size_t length) { lines.emplace_back(text.substr(start, length)); });
    return lines;
}

}  // namespace orvel
