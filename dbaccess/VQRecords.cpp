#include "VQRecords.h"

#include "VQReplyLines.h"

#include <functional>
#include <stdexcept>

namespace orvel {

std::string NormalizeIENS(const std::string& iens) {
    if (iens.empty() || iens.back() == ',') return iens;
    return iens + ",";
}

void TVQFieldObj::SetIENS(const std::string& value) { FIENS = NormalizeIENS(value); }

void TVQFieldList::SetPackedLine(const TVQRecordSource* source, uint32_t line) {
    Clear();
    FSource = source;
    FLine = line;
}

void TVQFieldList::Make() const {
    if (!FSource) return;
    const TVQRecordSource& source = *FSource;
    const std::string_view line = source.Lines[static_cast<size_t>(FLine)];
    const size_t k = source.FieldNumbers.size();
    auto made = std::make_unique<TFields>();
    made->Block = std::make_unique<TVQFieldObj[]>(k);
    made->BlockCount = k;
    const std::string iens = std::string(vqreply::PieceOf(line, 1)) + "," + source.FileIENS;
    for (size_t f = 0; f < k; ++f) {
        TVQFieldObj& field = made->Block[f];
        field.FieldNumber = source.FieldNumbers[f];
        field.SetIENS(iens);
        (source.Internal ? field.InternalValue : field.ExternalValue) =
            vqreply::PieceOf(line, static_cast<int>(f) + 2);
    }
    FFields = std::move(made);
    FSource = nullptr;
}

TVQFieldList::TFields& TVQFieldList::Fields() {
    Make();
    if (!FFields) FFields = std::make_unique<TFields>();
    return *FFields;
}

std::string_view TVQFieldList::ValueAt(size_t index, bool internal) const {
    if (FSource) {
        if (internal != FSource->Internal || index >= FSource->FieldNumbers.size()) return {};
        return vqreply::PieceOf(FSource->Lines[static_cast<size_t>(FLine)], static_cast<int>(index) + 2);
    }
    if (index >= static_cast<size_t>(Count())) return {};
    const TVQFieldObj& field = (*this)[static_cast<int>(index)];
    return internal ? field.InternalValue : field.ExternalValue;
}

int TVQFieldList::Count() const {
    if (FSource) return static_cast<int>(FSource->FieldNumbers.size());
    return FFields ? static_cast<int>(FFields->BlockCount + FFields->Added.size()) : 0;
}

TVQFieldObj& TVQFieldList::operator[](int i) const {
    Make();
    if (i < 0 || i >= Count()) throw std::out_of_range("field index " + std::to_string(i));
    const size_t at = static_cast<size_t>(i);
    return at < FFields->BlockCount ? FFields->Block[at] : *FFields->Added[at - FFields->BlockCount];
}

void TVQFieldList::Reserve(size_t n) { Fields().Added.reserve(n); }

void TVQFieldList::Clear() {
    FSource = nullptr;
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

void TVQRecordList::Reserve(size_t n) { FItems.reserve(n); }

TVQRecordObj& TVQRecordList::Add(std::unique_ptr<TVQRecordObj> record) {
    FItems.push_back(std::move(record));
    return *FItems.back();
}

const TVQRecordSource* TVQRecordList::KeepSource(std::unique_ptr<TVQRecordSource> source) {
    FSources.push_back(std::move(source));
    return FSources.back().get();
}

size_t TVQRecordList::SlotOf(std::string_view ien) const {
    const size_t mask = FSlots.size() - 1;
    size_t slot = std::hash<std::string_view>{}(ien) & mask;
    while (FSlots[slot] != 0 && FItems[FSlots[slot] - 1]->IEN != ien) slot = (slot + 1) & mask;
    return slot;
}

void TVQRecordList::IndexUpTo() const {
    if (FIndexed == FItems.size()) return;
    if (FItems.size() >= UINT32_MAX) throw std::length_error("too many records");
    // At most three quarters of the slots are in use.
    if (FSlots.size() * 3 < FItems.size() * 4 + 4) {
        size_t size = 16;
        while (size < 2 * FItems.size()) size *= 2;
        FSlots.assign(size, 0);
        FIndexed = 0;
    }
    for (; FIndexed < FItems.size(); ++FIndexed) {
        const size_t slot = SlotOf(FItems[FIndexed]->IEN);
        if (FSlots[slot] == 0) FSlots[slot] = static_cast<uint32_t>(FIndexed + 1);  // the first record wins
    }
}

int TVQRecordList::IndexOf(std::string_view ien) const {
    IndexUpTo();
    if (FSlots.empty()) return -1;
    const uint32_t at = FSlots[SlotOf(ien)];
    return at == 0 ? -1 : static_cast<int>(at - 1);
}

TVQRecordObj* TVQRecordList::Find(std::string_view ien) const {
    const int i = IndexOf(ien);
    return i < 0 ? nullptr : FItems[static_cast<size_t>(i)].get();
}

void TVQRecordList::Clear() {
    FSlots.clear();
    FIndexed = 0;
    FItems.clear();
    FSources.clear();
}

void TVQRecordList::Append(TVQRecordList&& other) {
    if (FItems.empty()) {
        FItems = std::move(other.FItems);
        FSlots = std::move(other.FSlots);
        FIndexed = other.FIndexed;
    } else {
        // Positions of other's index would be off by the records already here: index anew.
        FItems.reserve(FItems.size() + other.FItems.size());
        for (auto& r : other.FItems) FItems.push_back(std::move(r));
    }
    for (auto& s : other.FSources) FSources.push_back(std::move(s));
    other.FItems.clear();
    other.FSlots.clear();
    other.FIndexed = 0;
    other.FSources.clear();
}

}  // namespace orvel
