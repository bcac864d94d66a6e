// Records and fields as the database-access components hand them out: a field object (one
// field of one record: external and internal value, word-processing lines), a record object
// (entry number, index values, field objects, write-identifier values), and the ordered lists
// that hold them.
#pragma once
#include "StringList.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// A record address (IENS) always ends with ",": a value that is not empty and does not end
// with "," gets one appended.
std::string NormalizeIENS(const std::string& iens);

class TVQFieldObj {
public:
    TVQFieldObj() = default;
    virtual ~TVQFieldObj() = default;

    // The record address, normalised.
    virtual void SetIENS(const std::string& value);
    const std::string& IENS() const { return FIENS; }

    std::string FieldNumber;
    std::string ExternalValue;
    std::string InternalValue;
    TStringList VQWPTextLines;

private:
    std::string FIENS;
};

// Field number -> field object, in the order stored. Owns its objects. A field number that is
// stored twice keeps both objects; Find answers the first.
class TVQFieldList {
public:
    TVQFieldObj& Add(std::unique_ptr<TVQFieldObj> field);
    void Reserve(size_t n) { FItems.reserve(n); }
    TVQFieldObj* Find(std::string_view fieldNumber) const;
    int Count() const { return static_cast<int>(FItems.size()); }
    TVQFieldObj& operator[](int i) const { return *FItems.at(static_cast<size_t>(i)); }
    void Clear() { FItems.clear(); }

private:
    std::vector<std::unique_ptr<TVQFieldObj>> FItems;
};

class TVQRecordObj {
public:
    TVQRecordObj() = default;
    virtual ~TVQRecordObj() = default;

    // The field object of that number, or nullptr.
    TVQFieldObj* GetTObject(std::string_view fieldNumber) const { return VQFLDValues.Find(fieldNumber); }

    std::string IEN;
    TStringList VQIXExternalValues;
    TStringList VQIXInternalValues;
    TVQFieldList VQFLDValues;
    TStringList VQWIDValues;
};

// IEN -> record object, in the order read. Owns its objects; Find answers the first record of
// an IEN in constant time (its index is brought up to date at the first Find after additions).
class TVQRecordList {
public:
    TVQRecordObj& Add(std::unique_ptr<TVQRecordObj> record);
    TVQRecordObj* Find(const std::string& ien) const;
    // The position of the first record of an IEN, or -1.
    int IndexOf(const std::string& ien) const;
    int Count() const { return static_cast<int>(FItems.size()); }
    TVQRecordObj& operator[](int i) const { return *FItems.at(static_cast<size_t>(i)); }
    void Clear();
    void Reserve(size_t n);
    // Moves every record of other to the end of this list.
    void Append(TVQRecordList&& other);

private:
    void IndexUpTo() const;

    std::vector<std::unique_ptr<TVQRecordObj>> FItems;
    mutable std::unordered_map<std::string, size_t> FByIEN;  // IEN -> position
    mutable size_t FIndexed = 0;  // FItems[0, FIndexed) are in FByIEN
};

// A list that receives display texts, each with its record attached.
class TVQDisplayList {
public:
    struct Item {
        std::string Text;
        TVQRecordObj* Object = nullptr;
    };
    std::vector<Item> Items;

    void AddObject(std::string text, TVQRecordObj* object) { Items.push_back({std::move(text), object}); }
    void Reserve(size_t n) { Items.reserve(n); }
    int Count() const { return static_cast<int>(Items.size()); }
    void Clear() { Items.clear(); }
    const Item& operator[](int i) const { return Items.at(static_cast<size_t>(i)); }
};
