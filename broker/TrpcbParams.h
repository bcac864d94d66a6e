// The parameters of a remote procedure call: the ordered parameter list (TParams), one
// parameter (TParamRecord) and the list value of a parameter (TMult).
#pragma once
#include "Component.h"
#include "StringList.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

    uint16_t GetCount() const;
    std::string GetFirst() const;
    std::string GetLast() const;
    int Position(const std::string& subscript) const;
    std::string Order(const std::string& startSubscript, int direction) const;
    void ClearAll();
    void Assign(const TMult& source);
    void Assign(const TStringList& source);

    // Entry i in insertion order (for encoders).
    const std::string& SubscriptAt(int i) const;
    const std::string& ValueAt(int i) const;
    void SetValueAt(int i, const std::string& value);

private:
    struct Entry {
        std::string Subscript;
        std::string Value;
    };
    std::vector<Entry> FMultiple;
};

class TParamRecord : public TComponent {
public:
    explicit TParamRecord(TComponent* owner);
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

    uint16_t GetCount() const;
    // Param[i]: reading an index at or beyond the count appends empty slots; an empty slot that
    // is read gets a new undefined record. A negative index raises EListError.
    TParamRecord& GetParameter(int index);
    TParamRecord& operator[](int index) { return GetParameter(index); }
    // The record in slot index without creating anything (nullptr for an empty slot or an index
    // beyond the count).
    TParamRecord* Slot(int index) const;
    void Clear();
    void Assign(TParams& source);

private:
    std::vector<TParamRecord*> FParameters;  // nullptr: an empty slot
};
