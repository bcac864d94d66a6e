#include "StringList.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The text a list was made from. It holds a reply either as a text or as a byte block, as the
// caller had it, so that neither is copied.
struct TStringList::TText {
    std::string String;
    TByteBuffer Bytes;
    std::string_view View;  // of whichever holds the text
};

namespace {

// The first CR or LF in [p, end), or end.
const char* FindBreak(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    while (end - p >= 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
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

TStringList::TStringList(std::vector<std::string> lines) {
    ReserveEntries(lines.size());
    for (auto& line : lines) Add(std::move(line));
}

TStringList::TStringList(const TStringList& other) : FText(other.FText), FOwned(other.FOwned) {
    ReserveEntries(other.FCount);
    if (other.FCount) std::memcpy(FEntries, other.FEntries, other.FCount * sizeof(TEntry));
    FCount = other.FCount;
}

TStringList& TStringList::operator=(const TStringList& other) {
    if (this != &other) {
        TStringList copy(other);
        *this = std::move(copy);
    }
    return *this;
}

TStringList::TStringList(TStringList&& other) noexcept
    : FText(std::move(other.FText)), FEntries(std::exchange(other.FEntries, nullptr)),
      FCount(std::exchange(other.FCount, 0)), FCapacity(std::exchange(other.FCapacity, 0)),
      FOwned(std::move(other.FOwned)) {
    other.FOwned.clear();
}

TStringList& TStringList::operator=(TStringList&& other) noexcept {
    if (this != &other) {
        FreeEntries();
        FText = std::move(other.FText);
        FEntries = std::exchange(other.FEntries, nullptr);
        FCount = std::exchange(other.FCount, 0);
        FCapacity = std::exchange(other.FCapacity, 0);
        FOwned = std::move(other.FOwned);
        other.FOwned.clear();
    }
    return *this;
}

TStringList::~TStringList() { FreeEntries(); }

void TStringList::FreeEntries() {
    std::free(FEntries);
    FEntries = nullptr;
    FCount = FCapacity = 0;
}

void TStringList::ReserveEntries(size_t n) {
    if (FCapacity - FCount >= n) return;
    size_t capacity = FCapacity * 2;
    if (capacity < FCount + n) capacity = FCount + n;
    if (capacity < 8) capacity = 8;
    if (capacity > SIZE_MAX / sizeof(TEntry)) throw std::bad_alloc();
    void* grown = std::realloc(FEntries, capacity * sizeof(TEntry));
    if (!grown) throw std::bad_alloc();
    FEntries = static_cast<TEntry*>(grown);
    FCapacity = capacity;
}

TStringList::TEntry& TStringList::EntryAt(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= FCount) OutOfRange(i, FCount);
    return FEntries[i];
}

std::string_view TStringList::operator[](int i) const {
    const TEntry& e = EntryAt(i);
    if (e.Length == kOwned) return FOwned[e.Start];
    return {FText->View.data() + e.Start, e.Length};
}

void TStringList::StoreOwned(TEntry& e, std::string line) {
    if (e.Length == kOwned) {
        FOwned[e.Start] = std::move(line);
        return;
    }
    FOwned.push_back(std::move(line));
    e = {static_cast<uint32_t>(FOwned.size() - 1), kOwned};
}

void TStringList::DropOwned(const TEntry& e) {
    const uint32_t last = static_cast<uint32_t>(FOwned.size() - 1);
    if (e.Start != last) {
        // The last owned line moves into the freed place; its entry follows it.
        FOwned[e.Start] = std::move(FOwned[last]);
        for (size_t k = 0; k < FCount; ++k)
            if (FEntries[k].Length == kOwned && FEntries[k].Start == last) {
                FEntries[k].Start = e.Start;
                break;
            }
    }
    FOwned.pop_back();
}

void TStringList::Put(int i, std::string line) { StoreOwned(EntryAt(i), std::move(line)); }

void TStringList::Add(std::string line) { Insert(Count(), std::move(line)); }

void TStringList::Insert(int i, std::string line) {
    if (i < 0 || static_cast<size_t>(i) > FCount) OutOfRange(i, FCount);
    if (FOwned.size() >= kOwned) throw std::bad_alloc();
    ReserveEntries(1);
    FOwned.push_back(std::move(line));
    std::memmove(FEntries + i + 1, FEntries + i, (FCount - static_cast<size_t>(i)) * sizeof(TEntry));
    FEntries[i] = {static_cast<uint32_t>(FOwned.size() - 1), kOwned};
    ++FCount;
}

void TStringList::Delete(int i) {
    const TEntry e = EntryAt(i);
    std::memmove(FEntries + i, FEntries + i + 1, (FCount - static_cast<size_t>(i) - 1) * sizeof(TEntry));
    --FCount;
    if (e.Length == kOwned) DropOwned(e);
    if (FCount == 0) Clear();
}

void TStringList::Clear() {
    FreeEntries();
    FText.reset();
    FOwned.clear();
}

void TStringList::AddStrings(const TStringList& other) {
    if (&other == this) {
        TStringList copy(other);
        AddStrings(std::move(copy));
        return;
    }
    // The other list's places in its text hold here too when this list has no text of its own
    // or the same one; otherwise its lines are kept as lines of their own.
    const bool share = other.FText && (!FText || FText == other.FText);
    if (share) FText = other.FText;
    ReserveEntries(other.FCount);
    for (size_t k = 0; k < other.FCount; ++k) {
        const TEntry& e = other.FEntries[k];
        if (share && e.Length != kOwned) {
            FEntries[FCount++] = e;
        } else {
            TEntry owned{0, 0};
            StoreOwned(owned, std::string(other[static_cast<int>(k)]));
            FEntries[FCount++] = owned;
        }
    }
}

void TStringList::AddStrings(TStringList&& other) {
    if (FCount == 0 && &other != this) {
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

void TStringList::SplitInto(std::shared_ptr<const TText> text) {
    Clear();
    const std::string_view view = text->View;
    if (view.empty()) return;
    if (view.size() >= kOwned) {
        // Places in a text this large do not fit an entry: every line is kept on its own.
        ForEachLine(view, [&](size_t start, size_t length) { Add(std::string(view.substr(start, length))); });
        return;
    }
    FText = std::move(text);
    // A first guess of the number of lines; the entries grow without copies when it is short.
    ReserveEntries(view.size() / 32 + 8);
    ForEachLine(view, [&](size_t start, size_t length) {
        if (FCount == FCapacity) ReserveEntries(1);
        FEntries[FCount++] = {static_cast<uint32_t>(start), static_cast<uint32_t>(length)};
    });
}

void TStringList::SetText(std::string text) {
    auto t = std::make_shared<TText>();
    t->String = std::move(text);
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
    lines.reserve(FCount);
    for (std::string_view line : *this) lines.emplace_back(line);
    return lines;
}

bool TStringList::operator==(const TStringList& other) const {
    if (FCount != other.FCount) return false;
    for (int i = 0; i < Count(); ++i)
        if ((*this)[i] != other[i]) return false;
    return true;
}

std::vector<std::string> TStringList::SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    ForEachLine(text, [&](size_t start, size_t length) { lines.emplace_back(text.substr(start, length)); });
    return lines;
}
