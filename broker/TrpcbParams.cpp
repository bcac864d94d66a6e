/*
 * Holds the parameters of a remote call. TParams is a list of slots reached by number, each a
 * TParamRecord with a type, a value and a TMult for list values. TMult keeps its entries in the
 * order they were added and finds them through an index of case-folded subscripts; the two
 * containers must change together. GetParameter creates slots on demand, while Slot and IndexOf
 * only look. TParams deletes its records itself in Clear, which both Assign and the destructor go
 * through.
 */
#include "TrpcbParams.h"

#include "Secret.h"

#include "Exceptions.h"

#include <limits>

namespace orvel {

namespace {

// The largest number of slots a parameter list can hold (the platform's list limit).
constexpr int MaxListSize = std::numeric_limits<int>::max() / 16;

[[noreturn]] void RangeError() { throw ERangeError("Range check error"); }

// 65535 is the largest count that passes; 65536 raises an error where a plain cast would wrap to
// 0.
uint16_t CheckedCount(size_t n) {
    if (n > std::numeric_limits<uint16_t>::max()) RangeError();
    return static_cast<uint16_t>(n);
}

}  // namespace

// ---------------------------------------------------------------------------------- TMult

TMult::TMult(TComponent* owner) : TComponent(owner) {}

TMult::~TMult() { ClearAll(); }

// Makes the key for FIndex only; the entry keeps the subscript as it was written. Adding 0x20
// turns 0x41 into 0x61 and 0xC4 into 0xE4. The unsigned cast matters because bytes from 0x80 up
// are negative where char is signed.
std::string TMult::FoldCase(const std::string& subscript) {
    std::string folded = subscript;
    for (char& ch : folded) {
        const auto c = static_cast<unsigned char>(ch);
        // ASCII capitals, and the Latin-1 capitals from 0xC0 to 0xDE except the sign 0xD7.
        if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) ch = static_cast<char>(c + 0x20);
    }
    return folded;
}

// For subscript x in slot 2 of a broker named Main the text starts with Main.Param[2].Mult[x].
// Without a record, list and broker above it, only the TMult's own name is used.
std::string TMult::UndefinedMessage(const std::string& subscript) const {
    std::string message = (Name().empty() ? std::string("TMult_instance") : Name()) + "[" + subscript + "]\r\nis undefined";
    try {
        // A list value of a parameter of a broker's list names the broker and the slot.
        const auto* record = dynamic_cast<const TParamRecord*>(Owner());
        if (record) {
            const auto* params = dynamic_cast<const TParams*>(record->Owner());
            const TComponent* broker = params ? params->Owner() : nullptr;
            if (broker && broker->ClassName() == "TZUZIrezav") {
                const int index = params->IndexOf(record);
                if (index >= 0) {
                    const std::string name = broker->Name().empty() ? std::string("TZUZIrezav_instance") : broker->Name();
                    message = name + ".Param[" + IntToStr(index) + "]." + message;
                }
            }
        }
    } catch (...) {
        // The message goes out without the broker part.
    }
    return message;
}

// Reading an unknown subscript raises an error and never adds an entry, unlike SetFMultiple.
std::string TMult::GetFMultiple(const std::string& subscript) const {
    const int i = Position(subscript);
    if (i < 0) throw Exception(UndefinedMessage(subscript));
    return FMultiple[static_cast<size_t>(i)].Value;
}

void TMult::SetFMultiple(const std::string& subscript, const std::string& value) {
    std::string folded = FoldCase(subscript);
    auto found = FIndex.find(folded);
    if (found != FIndex.end()) {
        // An existing entry keeps its position and its first spelling: setting "abc" after "ABC"
        // changes only the value of "ABC".
        FMultiple[found->second].Value = value;
        return;
    }
    FMultiple.push_back(Entry{subscript, value});
    try {
        FIndex.emplace(std::move(folded), FMultiple.size() - 1);
    } catch (...) {
        // The entry is taken back when the index could not record it; otherwise it would be
        // counted but not found by subscript.
        FMultiple.pop_back();
        throw;
    }
}

uint16_t TMult::GetCount() const { return CheckedCount(FMultiple.size()); }

std::string TMult::GetFirst() const { return FMultiple.empty() ? std::string() : FMultiple.front().Subscript; }

std::string TMult::GetLast() const { return FMultiple.empty() ? std::string() : FMultiple.back().Subscript; }

int TMult::Position(const std::string& subscript) const {
    const auto found = FIndex.find(FoldCase(subscript));
    return found == FIndex.end() ? -1 : static_cast<int>(found->second);
}

// Steps through the entries in the order they were added, not sorted. With a, b, c: from b,
// direction 1 gives c and -1 gives a. An empty start gives the first or last entry; an unknown
// subscript, a step past either end or direction 0 from a known one gives an empty text.
std::string TMult::Order(const std::string& startSubscript, int direction) const {
    if (startSubscript.empty()) return direction > 0 ? GetFirst() : GetLast();
    const int index = Position(startSubscript);
    if (index < 0) return std::string();
    const int last = static_cast<int>(FMultiple.size()) - 1;
    if (index < last && direction > 0) return FMultiple[static_cast<size_t>(index) + 1].Subscript;
    if (index > 0 && direction < 0) return FMultiple[static_cast<size_t>(index) - 1].Subscript;
    return std::string();
}

void TMult::ClearAll() {
    FMultiple.clear();
    FIndex.clear();
}

void TMult::Assign(const TMult& source) {
    // Assigning a list to itself leaves it empty.
    if (&source == this) {
        ClearAll();
        return;
    }
    ClearAll();
    try {
        FMultiple.reserve(source.FMultiple.size());
        for (const Entry& entry : source.FMultiple) SetFMultiple(entry.Subscript, entry.Value);
    } catch (...) {
        // A failed copy keeps what was copied; the caller is not told.
    }
}

// The line numbers become the subscripts, from "0" up, so the lines x and y are stored as 0 = x
// and 1 = y.
void TMult::Assign(const TStringList& source) {
    ClearAll();
    for (int i = 0; i < source.Count(); ++i) SetFMultiple(IntToStr(i), source.Strings(i));
}

// The type is checked before anything is cleared, so a wrong source leaves this list as it was.
void TMult::Assign(const TComponent& source) {
    const auto* mult = dynamic_cast<const TMult*>(&source);
    if (!mult) throw EInvalidCast("Invalid class typecast");
    Assign(*mult);
}

void TMult::CheckIndex(size_t i) const {
    if (i >= FMultiple.size()) throw EListError("List index out of bounds (" + std::to_string(i) + ")");
}

// The position counts from 0 in the order of adding. The reference points into the list and must
// not be kept across a change of it.
const std::string& TMult::SubscriptAt(size_t i) const {
    CheckIndex(i);
    return FMultiple[i].Subscript;
}

const std::string& TMult::ValueAt(size_t i) const {
    CheckIndex(i);
    return FMultiple[i].Value;
}

// The subscript stays the same, so FIndex needs no update.
void TMult::SetValueAt(size_t i, const std::string& value) {
    CheckIndex(i);
    FMultiple[i].Value = value;
}

// ---------------------------------------------------------------------------- TParamRecord

TParamRecord::TParamRecord(TComponent* owner) : TComponent(owner), FMult(new TMult(this)) { FMult->SetName("Mult"); }

// A value can hold encoded sign-on codes, so it is wiped before its memory is given back.
TParamRecord::~TParamRecord() { WipeString(Value); }

// --------------------------------------------------------------------------------- TParams

TParams::TParams(TComponent* owner) : TComponent(owner) {}

TParams::~TParams() { Clear(); }

uint16_t TParams::GetCount() const { return CheckedCount(FParameters.size()); }

// Asking for a slot makes it exist: index 3 on an empty list gives four slots, of which 0 to 2
// stay null and only 3 gets a record, and the count becomes 4.
TParamRecord& TParams::GetParameter(int index) {
    if (index < 0) throw EListError("List index out of bounds (" + IntToStr(index) + ")");
    // The sum is formed in 64 bits, as adding 1 to the largest int would overflow.
    if (index >= MaxListSize) throw EListError("List count out of bounds (" + IntToStr(index + 1LL) + ")");
    const auto i = static_cast<size_t>(index);
    if (i >= FParameters.size()) FParameters.resize(i + 1, nullptr);
    if (!FParameters[i]) FParameters[i] = new TParamRecord(this);
    return *FParameters[i];
}

// Looks without creating: null means out of range or a gap that GetParameter has not filled yet.
TParamRecord* TParams::Slot(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= FParameters.size()) return nullptr;
    return FParameters[static_cast<size_t>(index)];
}

int TParams::IndexOf(const TParamRecord* record) const {
    if (!record) return -1;
    for (size_t i = 0; i < FParameters.size(); ++i)
        if (FParameters[i] == record) return static_cast<int>(i);
    return -1;
}

void TParams::Clear() {
    std::vector<TParamRecord*> records;
    // The list is emptied before the first delete, so a lookup during the deletions cannot meet a
    // record that is already gone.
    records.swap(FParameters);
    for (TParamRecord* record : records) delete record;
}

void TParams::Assign(TParams& source) {
    Clear();
    const int count = source.GetCount();
    for (int i = 0; i < count; ++i) {
        TParamRecord& from = source[i];
        // Every slot of the copy gets a record of its own, and the list value is copied entry by
        // entry, so later changes to the source do not show here.
        TParamRecord& to = GetParameter(i);
        to.Value = from.Value;
        to.PType = from.PType;
        to.Mult().Assign(from.Mult());
    }
}

void TParams::Assign(TComponent& source) {
    auto* params = dynamic_cast<TParams*>(&source);
    if (!params) throw EInvalidCast("Invalid class typecast");
    Assign(*params);
}

}  // namespace orvel
