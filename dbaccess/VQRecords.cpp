/*
 * Stores records and their display texts, putting off work until a value is asked for. A packed
 * record first holds just a line number and a pointer to the shared source; Make builds its field
 * objects and TakePackedWIDs hands out its identifiers. Records live in heap blocks that keep
 * their addresses when lists grow or merge, so display items can hold plain pointers until the
 * record list is cleared. Const methods fill mutable caches, so threads that share a list need a
 * lock even for reading.
 */
#include "VQRecords.h"

#include "VQReplyLines.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace orvel {

std::string NormalizeIENS(const std::string& iens) {
    if (iens.empty() || iens.back() == ',') return iens;
    return iens + ",";
}

void TVQFieldObj::SetIENS(const std::string& value) { FIENS = NormalizeIENS(value); }

void TVQFieldList::SetPackedLine(const TVQRecordSource* source, uint32_t line) {
    // Must come first: it resets the pending state that the next lines set.
    Clear();
    FSource = source;
    FLine = line;
    FFieldsPending = true;
    FWIDsPending = source->WriteIDs;
}

void TVQFieldList::TakePackedWIDs(TStringList& into) const {
    if (!FWIDsPending) return;
    FWIDsPending = false;
    const TVQRecordSource& source = *FSource;
    const std::string_view line = source.Lines[static_cast<size_t>(FLine)];
    // The pieces after the entry number and the k values.
    size_t at = 0;
    // With two fields, "7^A^B^X^Y" is skipped up to X. A line that ends with its values leaves at
    // as npos, and nothing is added.
    for (size_t skip = source.FieldNumbers.size() + 1; skip > 0 && at != std::string_view::npos; --skip) {
        at = line.find('^', at);
        if (at != std::string_view::npos) ++at;
    }
    // A trailing "^" adds an empty last identifier.
    while (at != std::string_view::npos) {
        const size_t caret = line.find('^', at);
        into.AddPart(source.Lines, line.substr(at, caret == std::string_view::npos ? std::string_view::npos : caret - at));
        at = caret == std::string_view::npos ? caret : caret + 1;
    }
    // This method and Make both read the line through FSource, so whichever finishes last drops
    // it.
    if (!FFieldsPending) FSource = nullptr;
}

void TVQFieldList::Make() const {
    if (!FFieldsPending) return;
    const TVQRecordSource& source = *FSource;
    const std::string_view line = source.Lines[static_cast<size_t>(FLine)];
    const size_t k = source.FieldNumbers.size();
    auto made = std::make_unique<TFields>();
    made->Block = std::make_unique<TVQFieldObj[]>(k);
    made->BlockCount = k;
    // Entry 7 with the file address "3," gives "7,3,".
    const std::string iens = std::string(vqreply::PieceOf(line, 1)) + "," + source.FileIENS;
    // Piece 1 is the entry number, so field f is piece f + 2.
    for (size_t f = 0; f < k; ++f) {
        TVQFieldObj& field = made->Block[f];
        field.FieldNumber = source.FieldNumbers[f];
        field.SetIENS(iens);
        (source.Internal ? field.InternalValue : field.ExternalValue) =
            vqreply::PieceOf(line, static_cast<int>(f) + 2);
    }
    // Stored only when complete: an exception while building leaves the fields pending, and a
    // later call starts again.
    FFields = std::move(made);
    FFieldsPending = false;
    if (!FWIDsPending) FSource = nullptr;
}

TVQFieldList::TFields& TVQFieldList::Fields() {
    // Packed fields are made first, so that added ones come after them.
    Make();
    if (!FFields) FFields = std::make_unique<TFields>();
    return *FFields;
}

// The view points into the source's text while the fields are pending, and into a field object
// afterwards; it must not outlive either. Asking a pending line for the kind of value it does not
// hold gives an empty view, just as the made field would.
std::string_view TVQFieldList::ValueAt(size_t index, bool internal) const {
    if (FFieldsPending) {
        if (internal != FSource->Internal || index >= FSource->FieldNumbers.size()) return {};
        return vqreply::PieceOf(FSource->Lines[static_cast<size_t>(FLine)], static_cast<int>(index) + 2);
    }
    if (index >= static_cast<size_t>(Count())) return {};
    const TVQFieldObj& field = (*this)[static_cast<int>(index)];
    return internal ? field.InternalValue : field.ExternalValue;
}

int TVQFieldList::Count() const {
    if (FFieldsPending) return static_cast<int>(FSource->FieldNumbers.size());
    return FFields ? static_cast<int>(FFields->BlockCount + FFields->Added.size()) : 0;
}

TVQFieldObj& TVQFieldList::operator[](int i) const {
    Make();
    if (i < 0 || i >= Count()) throw std::out_of_range("field index " + std::to_string(i));
    const size_t at = static_cast<size_t>(i);
    // With a block of 3, index 4 is Added[1].
    return at < FFields->BlockCount ? FFields->Block[at] : *FFields->Added[at - FFields->BlockCount];
}

void TVQFieldList::Reserve(size_t n) { Fields().Added.reserve(n); }

void TVQFieldList::Clear() {
    FFieldsPending = false;
    // Identifiers not yet taken stay pending and still need the source.
    if (!FWIDsPending) FSource = nullptr;
    FFields.reset();
}

TVQFieldObj& TVQFieldList::Add(std::unique_ptr<TVQFieldObj> field) {
    TFields& f = Fields();
    f.Added.push_back(std::move(field));
    return *f.Added.back();
}

TVQFieldObj* TVQFieldList::Find(std::string_view fieldNumber) const {
    Make();
    if (!FFields) return nullptr;
    for (size_t f = 0; f < FFields->BlockCount; ++f)
        if (FFields->Block[f].FieldNumber == fieldNumber) return &FFields->Block[f];
    for (const auto& f : FFields->Added)
        if (f->FieldNumber == fieldNumber) return f.get();
    return nullptr;
}

TVQRecordObj& TVQRecordList::Add(std::unique_ptr<TVQRecordObj> record) {
    TBlock block;
    block.One = std::move(record);
    block.First = FCount;
    block.Count = 1;
    FBlocks.push_back(std::move(block));
    ++FCount;
    return *FBlocks.back().One;
}

void TVQRecordList::AddBlock(std::unique_ptr<TVQRecordObj[]> records, size_t count) {
    if (count == 0) return;
    TBlock block;
    block.Many = std::move(records);
    block.First = FCount;
    block.Count = count;
    FBlocks.push_back(std::move(block));
    FCount += count;
}

// Does no range check: i must be below FCount.
TVQRecordObj& TVQRecordList::At(size_t i) const {
    // Mostly one block (a reply), else a few (pages of a list): found by halving.
    size_t b = 0;
    if (FBlocks.size() > 1) {
        size_t lo = 0, hi = FBlocks.size();
        // FBlocks[lo] starts at or before i throughout. With blocks starting at 0, 50 and 80 and i
        // = 60, mid 1 moves lo to 1, then mid 2 moves hi to 2: block 1, its record 10.
        while (hi - lo > 1) {
            const size_t mid = lo + (hi - lo) / 2;
            (FBlocks[mid].First <= i ? lo : hi) = mid;
        }
        b = lo;
    }
    const TBlock& block = FBlocks[b];
    return block.One ? *block.One : block.Many[i - block.First];
}

TVQRecordObj& TVQRecordList::operator[](int i) const {
    if (i < 0 || static_cast<size_t>(i) >= FCount) throw std::out_of_range("record index " + std::to_string(i));
    return At(static_cast<size_t>(i));
}

const TVQRecordSource* TVQRecordList::KeepSource(std::unique_ptr<TVQRecordSource> source) {
    // Held by pointer, so the address returned stays the same when the vector grows or Append
    // moves the source to another list.
    FSources.push_back(std::move(source));
    return FSources.back().get();
}

size_t TVQRecordList::SlotOf(std::string_view ien) const {
    // The mask works because the table size is a power of two. The search ends for a missing ien
    // only because IndexUpTo leaves empty slots.
    const size_t mask = FSlots.size() - 1;
    size_t slot = std::hash<std::string_view>{}(ien) & mask;
    while (FSlots[slot] != 0 && At(FSlots[slot] - 1).IEN != ien) slot = (slot + 1) & mask;
    return slot;
}

void TVQRecordList::IndexUpTo() const {
    if (FIndexed == FCount) return;
    // A slot holds position + 1 in 32 bits.
    if (FCount >= UINT32_MAX) throw std::length_error("too many records");
    // At most three quarters of the slots are in use.
    if (FSlots.size() * 3 < FCount * 4 + 4) {
        // For 100 records, 128 slots are too few (384 < 404), so the size doubles from 16 to 256.
        // A new size changes the mask and so the slots, hence the indexing restarts at 0.
        size_t size = 16;
        while (size < 2 * FCount) size *= 2;
        FSlots.assign(size, 0);
        FIndexed = 0;
    }
    for (; FIndexed < FCount; ++FIndexed) {
        const size_t slot = SlotOf(At(FIndexed).IEN);
        if (FSlots[slot] == 0) FSlots[slot] = static_cast<uint32_t>(FIndexed + 1);  // the first record wins
    }
}

int TVQRecordList::IndexOf(std::string_view ien) const {
    IndexUpTo();
    // No record has been indexed, and SlotOf needs a table.
    if (FSlots.empty()) return -1;
    const uint32_t at = FSlots[SlotOf(ien)];
    return at == 0 ? -1 : static_cast<int>(at - 1);
}

TVQRecordObj* TVQRecordList::Find(std::string_view ien) const {
    const int i = IndexOf(ien);
    return i < 0 ? nullptr : &At(static_cast<size_t>(i));
}

// Ends the life of the records: pointers from Find and display items made from them must not be
// used afterwards.
void TVQRecordList::Clear() {
    FSlots.clear();
    FIndexed = 0;
    FBlocks.clear();
    FCount = 0;
    FSources.clear();
}

// Moves blocks, not single records, so record addresses hold. AppendRecords relies on this: it
// puts the pointers into the display list before the move.
void TVQRecordList::Append(TVQRecordList&& other) {
    if (FCount == 0) {
        FBlocks = std::move(other.FBlocks);
        FCount = other.FCount;
        FSlots = std::move(other.FSlots);
        FIndexed = other.FIndexed;
    } else {
        // Positions of other's index would be off by the records already here: indexed anew
        // from here on.
        for (auto& b : other.FBlocks) {
            // With 50 records already here, a block that started at 0 now starts at 50.
            b.First += FCount;
            FBlocks.push_back(std::move(b));
        }
        FCount += other.FCount;
    }
    for (auto& s : other.FSources) FSources.push_back(std::move(s));
    other.FBlocks.clear();
    other.FCount = 0;
    other.FSlots.clear();
    other.FIndexed = 0;
    other.FSources.clear();
}

void TVQDisplayList::AddObject(std::string text, TVQRecordObj* object) {
    if (FRuns.empty() || FRuns.back().Maker != kGiven) FRuns.push_back({FItems.size(), kGiven});
    // The key is the position the item gets in the push_back below.
    FTexts[FItems.size()] = std::move(text);
    FItems.push_back(object);
}

size_t TVQDisplayList::AddMaker(TTextMaker maker) {
    FMakers.push_back(std::move(maker));
    return FMakers.size() - 1;
}

void TVQDisplayList::AddMade(TVQRecordObj* object, size_t maker) {
    // A run starts only when the maker changes, so a whole batch adds one. maker must be a number
    // from AddMaker since the last Clear.
    if (FRuns.empty() || FRuns.back().Maker != maker) FRuns.push_back({FItems.size(), maker});
    FItems.push_back(object);
}

void TVQDisplayList::Clear() {
    FItems.clear();
    FMakers.clear();
    FRuns.clear();
    FTexts.clear();
}

size_t TVQDisplayList::CheckedIndex(int i) const {
    if (i < 0 || static_cast<size_t>(i) >= FItems.size()) throw std::out_of_range("display index " + std::to_string(i));
    return static_cast<size_t>(i);
}

// For runs starting at 0 and 50, item 60 finds no run beyond it and steps back to the one at 50.
// The first item opens a run at 0, so there is a run to step back to.
const std::string& TVQDisplayList::Text(int i) const {
    const size_t at = CheckedIndex(i);
    if (const auto made = FTexts.find(at); made != FTexts.end()) return made->second;
    // The run the item is in (runs are in order of their first item).
    const auto run = std::upper_bound(FRuns.begin(), FRuns.end(), at, [](size_t a, const TRun& r) { return a < r.First; }) - 1;
    // Given texts were found in FTexts above, so the run's maker is a real one here. It reads the
    // record, which must still exist.
    return FTexts.emplace(at, FMakers[run->Maker](*FItems[at])).first->second;
}

std::vector<std::string> TVQDisplayList::Texts() const {
    std::vector<std::string> texts;
    texts.reserve(FItems.size());
    // Makes and keeps each text not yet made.
    for (int i = 0; i < Count(); ++i) texts.push_back(Text(i));
    return texts;
}

}  // namespace orvel
