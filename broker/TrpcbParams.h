// The parameters of a remote procedure call: the ordered parameter list (TParams), one
// parameter (TParamRecord) and the list value of a parameter (TMult).
#pragma once
#include "Component.h"
#include "StringList.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvel {

enum TParamType : uint8_t { literal = 0, reference = 1, list = 2, global = 3, empty = 4, stream = 5, undefined = 6 };

// The list value of one parameter: subscripts (unique without regard to letter case) with
// their values, kept in the order in which the subscripts were first stored.
class TMult : public TComponent {
public:
    explicit TMult(TComponent* owner);
    ~TMult() override;
    std::string ClassName() const override { return "TMult"; }

    // Mult[subscript]: reading a subscript that is not stored raises Exception "... is undefined".
    std::string GetFMultiple(const std::string& subscript) const;
    void SetFMultiple(const std::string& subscript, const std::string& value);
    std::string operator[](const std::string& subscript) const { return GetFMultiple(subscript); }

    // The number of entries; more than 65535 cannot be told and raise ERangeError.
    uint16_t GetCount() const;
    std::string GetFirst() const;
    std::string GetLast() const;
    int Position(const std::string& subscript) const;
    std::string Order(const std::string& startSubscript, int direction) const;
    void ClearAll();
    // Copies the entries of another list value; a failure while copying is swallowed and
    // leaves the entries copied so far.
    void Assign(const TMult& source);
    // Line i is stored under the subscript "i" (decimal, from 0).
    void Assign(const TStringList& source);
    // source must be a TMult; any other class raises EInvalidCast.
    void Assign(const TComponent& source);

    // Entry i in insertion order (for encoders); an index outside the entries raises EListError.
    size_t EntryCount() const { return FMultiple.size(); }
    const std::string& SubscriptAt(size_t i) const;
    const std::string& ValueAt(size_t i) const;
    void SetValueAt(size_t i, const std::string& value);

    // The subscript in the form used for comparisons (letter case folded, Latin-1).
    static std::string FoldCase(const std::string& subscript);

private:
    std::string UndefinedMessage(const std::string& subscript) const;
    void CheckIndex(size_t i) const;

    struct Entry {
        std::string Subscript;
        std::string Value;
    };
    std::vector<Entry> FMultiple;
    std::unordered_map<std::string, size_t> FIndex;  // folded subscript -> entry index
};

class TParamRecord : public TComponent {
public:
    explicit TParamRecord(TComponent* owner);
    // The value is wiped: it may be encoded codes.
    ~TParamRecord() override;
    std::string ClassName() const override { return "TParamRecord"; }

    TMult& Mult() { return *FMult; }
    const TMult& Mult() const { return *FMult; }
    std::string Value;
    TParamType PType = undefined;

private:
    TMult* FMult;  // owned through the component model
};

class TParams : public TComponent {
public:
    explicit TParams(TComponent* owner);
    ~TParams() override;
    std::string ClassName() const override { return "TParams"; }

    // The number of slots, filled or empty; more than 65535 raise ERangeError.
    uint16_t GetCount() const;
    // Param[i]: reading an index at or beyond the count appends empty slots; an empty slot that
    // is read gets a new undefined record. A negative index raises EListError.
    TParamRecord& GetParameter(int index);
    TParamRecord& operator[](int index) { return GetParameter(index); }
    // The record in slot index without creating anything (nullptr for an empty slot or an index
    // beyond the count).
    TParamRecord* Slot(int index) const;
    // The slot that holds record, or -1.
    int IndexOf(const TParamRecord* record) const;
    void Clear();
    // Clears this list and copies type, value and list value of every slot of source; reading
    // the source fills its empty slots with undefined records.
    void Assign(TParams& source);
    // source must be a TParams; any other class raises EInvalidCast.
    void Assign(TComponent& source);

private:
    std::vector<TParamRecord*> FParameters;  // nullptr: an empty slot
};

}  // namespace orvel
