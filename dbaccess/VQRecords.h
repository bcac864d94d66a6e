// Records and fields as the database-access components hand them out: a field object (one
// field of one record: external and internal value, word-processing lines), a record object
// (entry number, index values, field objects, write-identifier values), and the ordered lists
// that hold them.
#pragma once
#include "StringList.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvel {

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

// What the records of one packed reply share: the reply's lines (sharing the reply's text, not
// copying it), the fields asked for, whose values follow the entry number on each record
// line in this order, and the file's record address.
struct TVQRecordSource {
    TStringList Lines;
    std::vector<std::string> FieldNumbers;
    std::string FileIENS;  // normalised
    bool Internal = false;  // the values are internal ones
    bool WriteIDs = false;  // write identifiers follow the values
};

// Field number -> field object, in the order stored. Owns its objects. A field number that is
// stored twice keeps both objects; Find answers the first.
//
// The fields of a record line of a packed reply are not made when the record is read: the
// list knows the line and makes its field objects, in one block, when first asked for them.
// The line's write identifiers are handed out the same way (TakePackedWIDs).
class TVQFieldList {
public:
    TVQFieldList() = default;
    TVQFieldList(TVQFieldList&&) noexcept = default;
    TVQFieldList& operator=(TVQFieldList&&) noexcept = default;

    TVQFieldObj& Add(std::unique_ptr<TVQFieldObj> field);
    void Reserve(size_t n);
    TVQFieldObj* Find(std::string_view fieldNumber) const;
    int Count() const;
    TVQFieldObj& operator[](int i) const;
    void Clear();

    // The fields of line of source (a record line: entry number, then one value per field
    // asked for), made when first asked for. source outlives the list.
    void SetPackedLine(const TVQRecordSource* source, uint32_t line);
    // The value of the field at index (internal or external), without making field objects;
    // empty when there is no such field.
    std::string_view ValueAt(size_t index, bool internal) const;
    // Adds the write identifiers of the packed line (the pieces after the values) to into, at
    // the first call after SetPackedLine; later calls add nothing.
    void TakePackedWIDs(TStringList& into) const;

private:
    // Makes the field objects of a packed line (once).
    void Make() const;

    // The fields that exist: those made from a packed line (one block), then those added.
    struct TFields {
        std::unique_ptr<TVQFieldObj[]> Block;
        size_t BlockCount = 0;
        std::vector<std::unique_ptr<TVQFieldObj>> Added;
    };
    TFields& Fields();

    mutable const TVQRecordSource* FSource = nullptr;  // set while a part of the line is unread
    uint32_t FLine = 0;
    mutable bool FFieldsPending = false;  // the field objects are still to be made
    mutable bool FWIDsPending = false;    // the write identifiers are still to be handed out
    mutable std::unique_ptr<TFields> FFields;
};

// A record. Not meant as a base class: records of a reply are kept in one block.
class TVQRecordObj {
public:
    // The field object of that number, or nullptr.
    TVQFieldObj* GetTObject(std::string_view fieldNumber) const { return VQFLDValues.Find(fieldNumber); }

    std::string IEN;
    TStringList VQIXExternalValues;
    TStringList VQIXInternalValues;
    TVQFieldList VQFLDValues;
    // The write-identifier values; those of a packed reply's line are read when first asked for.
    TStringList& VQWIDValues() {
        VQFLDValues.TakePackedWIDs(FWIDValues);
        return FWIDValues;
    }
    const TStringList& VQWIDValues() const {
        VQFLDValues.TakePackedWIDs(FWIDValues);
        return FWIDValues;
    }

private:
    mutable TStringList FWIDValues;
};

// IEN -> record object, in the order read. Owns its objects (and the sources their fields are
// made from); the records of one reply live in one block. Find answers the first record of an
// IEN in constant time (its index is brought up to date at the first Find after additions).
class TVQRecordList {
public:
    TVQRecordObj& Add(std::unique_ptr<TVQRecordObj> record);
    // Appends the first count records of block (which holds at least that many).
    void AddBlock(std::unique_ptr<TVQRecordObj[]> block, size_t count);
    TVQRecordObj* Find(std::string_view ien) const;
    // The position of the first record of an IEN, or -1.
    int IndexOf(std::string_view ien) const;
    int Count() const { return static_cast<int>(FCount); }
    TVQRecordObj& operator[](int i) const;
    void Clear();
    // Moves every record of other to the end of this list.
    void Append(TVQRecordList&& other);
    // Keeps source for the records that are made from it.
    const TVQRecordSource* KeepSource(std::unique_ptr<TVQRecordSource> source);

private:
    struct TBlock {
        std::unique_ptr<TVQRecordObj[]> Many;
        std::unique_ptr<TVQRecordObj> One;  // a block of one added record
        size_t First = 0;                   // the position of its first record
        size_t Count = 0;
    };
    TVQRecordObj& At(size_t i) const;
    void IndexUpTo() const;
    // The slot of the index that holds ien, or the empty slot where it goes.
    size_t SlotOf(std::string_view ien) const;

    std::vector<std::unique_ptr<TVQRecordSource>> FSources;  // outlive the records made of them
    std::vector<TBlock> FBlocks;
    size_t FCount = 0;
    // Open addressing: position + 1 of the first record of each IEN, 0 for an empty slot.
    mutable std::vector<uint32_t> FSlots;
    mutable size_t FIndexed = 0;  // records [0, FIndexed) are in the index
};

// A list that receives display texts, each with its record attached. A text is given, or made
// from its record by a maker when first asked for.
class TVQDisplayList {
public:
    using TTextMaker = std::function<std::string(const TVQRecordObj&)>;

    void AddObject(std::string text, TVQRecordObj* object);
    // A maker for the items that AddMade adds with its number.
    size_t AddMaker(TTextMaker maker);
    void AddMade(TVQRecordObj* object, size_t maker);
    void Reserve(size_t n) { FItems.reserve(n); }
    int Count() const { return static_cast<int>(FItems.size()); }
    void Clear();
    // Item i's text (made now when not yet made; the reference holds until Clear) and record.
    // An index outside the list raises std::out_of_range.
    const std::string& Text(int i) const;
    TVQRecordObj* Object(int i) const { return FItems[CheckedIndex(i)]; }
    std::vector<std::string> Texts() const;

private:
    static constexpr size_t kGiven = SIZE_MAX;
    size_t CheckedIndex(int i) const;

    std::vector<TVQRecordObj*> FItems;
    std::vector<TTextMaker> FMakers;
    // Runs of items: from item First on, texts are made by maker Maker (or were given).
    struct TRun {
        size_t First, Maker;
    };
    std::vector<TRun> FRuns;
    mutable std::unordered_map<size_t, std::string> FTexts;  // by item: given, or made so far
};

}  // namespace orvel
