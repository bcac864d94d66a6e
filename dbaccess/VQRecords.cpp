#include "VQRecords.h"

std::string NormalizeIENS(const std::string& iens) {
    if (iens.empty() || iens.back() == ',') return iens;
    return iens + ",";
}

void TVQFieldObj::SetIENS(const std::string& value) { FIENS = NormalizeIENS(value); }

TVQFieldObj& TVQFieldList::Add(std::unique_ptr<TVQFieldObj> field) {
    FItems.push_back(std::move(field));
    return *FItems.back();
}

TVQFieldObj* TVQFieldList::Find(std::string_view fieldNumber) const {
    for (const auto& f : FItems)
        if (f->FieldNumber == fieldNumber) return f.get();
    return nullptr;
}

void TVQRecordList::Reserve(size_t n) { FItems.reserve(n); }

TVQRecordObj& TVQRecordList::Add(std::unique_ptr<TVQRecordObj> record) {
    FItems.push_back(std::move(record));
    return *FItems.back();
}

void TVQRecordList::IndexUpTo() const {
    if (FIndexed == FItems.size()) return;
    if (FIndexed == 0) FByIEN.reserve(FItems.size());
    for (; FIndexed < FItems.size(); ++FIndexed) FByIEN.try_emplace(FItems[FIndexed]->IEN, FIndexed);
}

int TVQRecordList::IndexOf(const std::string& ien) const {
    IndexUpTo();
    auto it = FByIEN.find(ien);
    return it == FByIEN.end() ? -1 : static_cast<int>(it->second);
}

TVQRecordObj* TVQRecordList::Find(const std::string& ien) const {
    const int i = IndexOf(ien);
    return i < 0 ? nullptr : FItems[static_cast<size_t>(i)].get();
}

void TVQRecordList::Clear() {
    FByIEN.clear();
    FIndexed = 0;
    FItems.clear();
}

void TVQRecordList::Append(TVQRecordList&& other) {
    if (FItems.empty()) {
        FItems = std::move(other.FItems);
        FByIEN = std::move(other.FByIEN);
        FIndexed = other.FIndexed;
    } else {
        // Positions of other's index would be off by the records already here: index anew.
        FItems.reserve(FItems.size() + other.FItems.size());
        for (auto& r : other.FItems) FItems.push_back(std::move(r));
    }
    other.FItems.clear();
    other.FByIEN.clear();
    other.FIndexed = 0;
}
