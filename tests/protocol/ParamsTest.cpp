/*
 * Checks the parameter list of a remote call, TParams, and the list of subscripted values, TMult,
 * that each of its records holds. Reading an index of TParams creates the record there, while Slot
 * only looks. TMult keeps its entries in the order they were first set and finds them without
 * regard to letter case. Ownership runs from broker to TParams to TParamRecord to TMult, and the
 * text for an undefined subscript is built from that chain, so the tests set up owners and names
 * with care.
 */
#include "Exceptions.h"
#include "TrpcbError.h"
#include "TrpcbParams.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orvel;

namespace {

// Stands in for the broker component: the "... is undefined" text names a broker by its class.
class TFakeBroker : public TComponent {
public:
    explicit TFakeBroker(const std::string& className) : TComponent(nullptr), className_(className) {}
    std::string ClassName() const override { return className_; }

private:
    std::string className_;
};

// Reads a subscript and gives back the text of the error it raises. EBrokerError is caught ahead
// of Exception and answered with its type name, so a test that expects a message fails if that
// class is thrown instead.
std::string UndefinedText(const TMult& mult, const std::string& subscript) {
    try {
        (void)mult[subscript];
    } catch (const EBrokerError&) {
        return "EBrokerError";
    } catch (const Exception& e) {
        return e.Message;
    }
    return "no error";
}

// Collects the subscripts by stepping with Order from the first entry. The empty string that Order
// returns past the last entry ends the loop, so a list walked this way must not have an empty
// subscript.
std::vector<std::string> Walk(const TMult& mult) {
    std::vector<std::string> order;
    for (std::string s = mult.GetFirst(); !s.empty(); s = mult.Order(s, 1)) order.push_back(s);
    return order;
}

}  // namespace

TEST(TParams, ReadingBeyondTheCountAppendsEmptySlots) {
    TParams params(nullptr);
    TParamRecord& fifth = params[5];
    EXPECT_EQ(params.GetCount(), 6);
    // Growing to index 5 makes room for six slots but only one record; the others stay null until
    // they are read. Slot is used here because params[i] would create the very records whose
    // absence is checked.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(params.Slot(i), nullptr) << i;
    EXPECT_EQ(params.Slot(5), &fifth);

    TParamRecord& second = params[2];
    EXPECT_EQ(second.PType, undefined);
    EXPECT_EQ(second.Value, "");
    EXPECT_EQ(second.Mult().EntryCount(), 0u);
    EXPECT_EQ(second.Owner(), &params);
    EXPECT_EQ(second.Mult().Owner(), &second);
    EXPECT_EQ(second.Mult().Name(), "Mult");
    EXPECT_EQ(&params[2], &second);  // the same record on every read
    EXPECT_EQ(params.GetCount(), 6);
}

TEST(TParams, NegativeIndexIsAListError) {
    TParams params(nullptr);
    EXPECT_THROW(params[-1], EListError);
    // The refused read must leave the list as it was, with nothing appended.
    EXPECT_EQ(params.GetCount(), 0);
}

TEST(TParams, ClearDestroysEveryRecord) {
    TParams params(nullptr);
    params[0].PType = literal;
    params[3].Mult().SetFMultiple("1", "a");
    params.Clear();
    EXPECT_EQ(params.GetCount(), 0);
    EXPECT_TRUE(params.Components().empty());
    // The index was literal before Clear, so undefined shows that a new record is made and not the
    // old one found again.
    EXPECT_EQ(params[0].PType, undefined);
}

TEST(TParams, CountsBeyond65535AreARangeError) {
    TParams params(nullptr);
    // Reading index 65534 makes the count 65535, the highest that GetCount can return. The next
    // index still appends without an error; only asking for the count then throws.
    params[65534];
    EXPECT_EQ(params.GetCount(), 65535);
    params[65535];
    EXPECT_THROW(params.GetCount(), ERangeError);

    TMult mult(nullptr);
    for (int i = 0; i < 65535; ++i) mult.SetFMultiple(std::to_string(i), "v");
    EXPECT_EQ(mult.GetCount(), 65535);
    mult.SetFMultiple("last", "v");
    EXPECT_THROW(mult.GetCount(), ERangeError);
    // EntryCount has no such limit and tells the real number: 65535 numbered entries and "last".
    EXPECT_EQ(mult.EntryCount(), 65536u);
}

TEST(TParams, AssignCopiesIntoIndependentRecordsAndFillsTheSource) {
    TParams source(nullptr);
    source[0].PType = literal;
    source[0].Value = "7";
    source[2].PType = list;
    source[2].Mult().SetFMultiple("1", "A");
    source[2].Mult().SetFMultiple("2", "B");

    TParams target(nullptr);
    // Gives the target six slots beforehand, so that a count of 3 after Assign shows that the old
    // slots are gone and not merely written over.
    target[5].Value = "old";
    target.Assign(source);

    ASSERT_EQ(target.GetCount(), 3);
    EXPECT_NE(source.Slot(1), nullptr);  // read through the indexer while copying
    EXPECT_EQ(source[1].PType, undefined);
    EXPECT_EQ(target[0].PType, literal);
    EXPECT_EQ(target[0].Value, "7");
    EXPECT_EQ(target[1].PType, undefined);
    EXPECT_EQ(target[2].PType, list);
    EXPECT_EQ(target[2].Mult()["2"], "B");

    // Changes the target only; the source must keep "A" and "7", which it would not if the records
    // or their lists were shared.
    target[2].Mult().SetFMultiple("1", "changed");
    target[0].Value = "changed";
    EXPECT_EQ(source[2].Mult()["1"], "A");
    EXPECT_EQ(source[0].Value, "7");
    EXPECT_NE(&target[2].Mult(), &source[2].Mult());
    EXPECT_EQ(target[2].Owner(), &target);
}

TEST(TParams, AssignFromAnotherClassIsAnInvalidCast) {
    TParams params(nullptr);
    TMult mult(nullptr);
    // Both arguments are passed as TComponent, so the wrong class is found only at run time and
    // reported as EInvalidCast.
    EXPECT_THROW(params.Assign(static_cast<TComponent&>(mult)), EInvalidCast);
    TMult target(nullptr);
    EXPECT_THROW(target.Assign(static_cast<const TComponent&>(params)), EInvalidCast);
}

TEST(TMult, SubscriptsIgnoreLetterCase) {
    TMult mult(nullptr);
    mult.SetFMultiple("A", "x");
    EXPECT_EQ(mult["a"], "x");
    EXPECT_EQ(mult.GetCount(), 1);

    mult.SetFMultiple("ABC", "1");
    mult.SetFMultiple("abc", "2");
    EXPECT_EQ(mult.GetCount(), 2);
    EXPECT_EQ(mult.GetLast(), "ABC");  // the first spelling stays
    EXPECT_EQ(mult["Abc"], "2");

    mult.SetFMultiple("\xC9T\xC9", "latin");  // Latin-1 capitals fold too
    EXPECT_EQ(mult["\xE9t\xE9"], "latin");
    // Positions count from 0 in the order of first setting: "A" is 0, "ABC" is 1 and this entry is
    // 2. Setting "abc" added none, as it met "ABC".
    EXPECT_EQ(mult.Position("\xE9T\xC9"), 2);
    EXPECT_EQ(mult.Position("missing"), -1);
}

TEST(TMult, EntriesKeepInsertionOrder) {
    TMult mult(nullptr);
    mult.SetFMultiple("1", "a");
    mult.SetFMultiple("2", "b");
    // Setting a subscript again changes its value but not its place, so "1" stays ahead of "2".
    mult.SetFMultiple("1", "c");
    EXPECT_EQ(Walk(mult), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(mult["1"], "c");
    EXPECT_EQ(mult["2"], "b");

    TMult numbers(nullptr);
    numbers.SetFMultiple("10", "x");
    numbers.SetFMultiple("9", "y");
    numbers.SetFMultiple("B", "z");
    numbers.SetFMultiple("a", "w");
    // A numeric order would put "9" before "10", and an alphabetical one without case "a" before
    // "B".
    EXPECT_EQ(Walk(numbers), (std::vector<std::string>{"10", "9", "B", "a"}));
}

TEST(TMult, Order) {
    TMult mult(nullptr);
    mult.SetFMultiple("x", "1");
    mult.SetFMultiple("y", "2");
    mult.SetFMultiple("z", "3");
    struct Case {
        const char* what;
        const char* start;
        int direction;
        const char* expected;
    };
    // The empty string has two meanings: as the start it stands for a place outside the list, from
    // which 1 leads to the first entry and 0 or -1 to the last; as the result it means that there
    // is no such entry.
    const Case cases[] = {
        {"the first", "", 1, "x"},
        {"from nothing with 0: the last", "", 0, "z"},
        {"the last", "", -1, "z"},
        {"after the first", "x", 1, "y"},
        {"after the middle", "y", 1, "z"},
        {"after the last: none", "z", 1, ""},
        {"before the last", "z", -1, "y"},
        {"before the first: none", "x", -1, ""},
        {"from an entry with 0: none", "y", 0, ""},
        {"subscripts compare without case", "Y", 1, "z"},
        {"after a subscript not there: none", "w", 1, ""},
        {"before a subscript not there: none", "w", -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(mult.Order(c.start, c.direction), c.expected) << c.start << " " << c.direction;
    }

    TMult none(nullptr);
    EXPECT_EQ(none.Order("", 1), "");
    EXPECT_EQ(none.Order("", 0), "");
    EXPECT_EQ(none.GetFirst(), "");
    EXPECT_EQ(none.GetLast(), "");
}

TEST(TMult, AssignFromLinesNumbersThemFromZero) {
    TStringList lines;
    lines.SetText("first\r\nsecond\nthird");
    TMult mult(nullptr);
    mult.SetFMultiple("old", "gone");
    mult.Assign(lines);
    // The subscripts are the line numbers as text, and the entry "old" from before Assign is gone.
    EXPECT_EQ(Walk(mult), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(mult["2"], "third");
}

TEST(TMult, AssignFromAListValueCopiesInOrder) {
    TMult source(nullptr);
    source.SetFMultiple("b", "2");
    source.SetFMultiple("a", "");
    TMult target(nullptr);
    target.SetFMultiple("old", "gone");
    target.Assign(source);
    EXPECT_EQ(Walk(target), (std::vector<std::string>{"b", "a"}));
    // Reading a missing subscript throws, so getting "" here shows that the entry with the empty
    // value was copied too.
    EXPECT_EQ(target["a"], "");
    EXPECT_EQ(target.Position("old"), -1);
    target.SetFMultiple("b", "changed");
    EXPECT_EQ(source["b"], "2");
    target.Assign(target);  // assigning to itself leaves it empty, as clearing comes first
    EXPECT_EQ(target.EntryCount(), 0u);
}

TEST(TMult, UndefinedSubscriptMessage) {
    TMult loose(nullptr);
    // Without a name the text falls back on the class name with "_instance" after it; once SetName
    // has been called, the name is used instead.
    EXPECT_EQ(UndefinedText(loose, "7"), "TMult_instance[7]\r\nis undefined");
    loose.SetName("Names");
    EXPECT_EQ(UndefinedText(loose, "x"), "Names[x]\r\nis undefined");
    loose.SetFMultiple("e", "");
    EXPECT_EQ(loose["e"], "");  // an empty value stored is no error

    TParams params(nullptr);
    EXPECT_EQ(UndefinedText(params[0].Mult(), "7"), "Mult[7]\r\nis undefined");
}

TEST(TMult, UndefinedSubscriptMessageNamesTheBroker) {
    // The broker must be on the heap, as it is deleted below while its list and records hang from
    // it; params and stray are not deleted on their own.
    TFakeBroker* broker = new TFakeBroker("TZUZIrezav");
    TParams* params = new TParams(broker);
    broker->SetName("ZUZIrezav1");
    // The number in Param[3] is the slot in which the list holds the record. The broker's name
    // comes first, or its class name with "_instance" when the name is empty.
    EXPECT_EQ(UndefinedText((*params)[3].Mult(), "7"), "ZUZIrezav1.Param[3].Mult[7]\r\nis undefined");
    broker->SetName("");
    EXPECT_EQ(UndefinedText((*params)[0].Mult(), "a"), "TZUZIrezav_instance.Param[0].Mult[a]\r\nis undefined");

    // A record of the list that is not in one of its slots gets no broker part.
    TParamRecord* stray = new TParamRecord(params);
    EXPECT_EQ(UndefinedText(stray->Mult(), "a"), "Mult[a]\r\nis undefined");
    delete broker;

    TFakeBroker other("TSomethingElse");
    other.SetName("Other1");
    TParams* otherParams = new TParams(&other);
    // The chain of owners is the same as above and the broker has a name, yet its class is another
    // one, so the text starts at Mult.
    EXPECT_EQ(UndefinedText((*otherParams)[1].Mult(), "a"), "Mult[a]\r\nis undefined");
}
