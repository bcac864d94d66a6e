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

TVQFieldObj* TVQFieldList::Find(const std::string& fieldNumber) const {
    for (const auto& f : FItems)
        if (f->FieldNumber == fieldNumber) return f.get();
    return nullptr;
}

TVQRecordObj& TVQRecordList::Add(std::unique_ptr<TVQRecordObj> record) {
    TVQRecordObj* r = record.get();
    FItems.push_back(std::move(record));
    FByIEN.try_emplace(r->IEN, r);
    return *r;
}

TVQRecordObj* TVQRecordList::Find(const std::string& ien) const {
    auto it = FByIEN.find(ien);
    return it == FByIEN.end() ? nullptr : it->second;
}

void TVQRecordList::Clear() {
    FByIEN.clear();
    FItems.clear();
}

void TVQRecordList::Append(TVQRecordList&& other) {
    FItems.reserve(FItems.size() + other.FItems.size());
    for (auto& r : other.FItems) {
        FByIEN.try_emplace(r->IEN, r.get());
        FItems.push_back(std::move(r));
    }
    other.FItems.clear();
    other.FByIEN.clear();
}
