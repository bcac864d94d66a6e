// The three requests: subscripts, their order, flag letters and option texts.
#include "DbTestSupport.h"
#include "VQRequests.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {
// Builds the parameters of the lister, finder and record requests from settings objects and checks
// what would be sent. The helpers Lister, Finder and Gets each fill a fresh TParams, take the list
// of its first parameter and return it as ordered pairs of subscript and value. Comparing whole
// lists pins the order of the subscripts as well as their values, while ValueOf looks at one
// subscript where the rest does not matter.
const std::string Q = "\"";
// Subscripts carry their quotes as part of the text, so FILE is six characters long. A two-level
// subscript is two quoted words with a comma between them.
std::string S(const std::string& w) { return Q + w + Q; }

// Also checks that the build leaves exactly one parameter, of the list type.
Entries Lister(const TVQListerSettings& s, const TStringList& from = {}, const std::string& fromIEN = "") {
    TParams params(nullptr);
    BuildListerParams(s, from, fromIEN, params);
    EXPECT_EQ(params.GetCount(), 1);
    EXPECT_EQ(params[0].PType, list);
    return EntriesOf(params[0].Mult());
}
Entries Finder(const TVQFinderSettings& s) {
    TParams params(nullptr);
    BuildFinderParams(s, params);
    return EntriesOf(params[0].Mult());
}
Entries Gets(const TVQGetsSettings& s, bool withControls) {
    TParams params(nullptr);
    BuildGetsParams(s, withControls, params);
    return EntriesOf(params[0].Mult());
}
// The fallback text keeps a subscript that was left out apart from one sent with an empty value, a
// difference that several tests rest on.
std::string ValueOf(const Entries& e, const std::string& subscript) {
    for (const auto& [k, v] : e)
        if (k == subscript) return v;
    return "(not sent)";
}
} // namespace

// With no fields and no number set, the request asks for .01 and sends * as MAX. OPTIONS goes out
// even when empty, while an empty FLAGS is left out.
TEST(ListerRequest, DefaultsForFile200) {
    TVQListerSettings s;
    s.FileNumber = "200";
    EXPECT_EQ(Lister(s), (Entries{{S("FILE"), "200"}, {S("FIELDS"), ".01;"}, {S("MAX"), "*"}, {S("OPTIONS"), ""}}));
}

// The empty field number is skipped, giving .01;1; and no double semicolon. PartList and the start
// list hold two strings each, but just the first, SMI and SMITH, is sent. WIDIX joins two sources:
// WID from the identifier and IX from the option.
TEST(ListerRequest, EverySubscriptInItsOrder) {
    TVQListerSettings s;
    s.FileNumber = "200";
    s.FieldNumbers = {{".01", "", "1"}};
    s.IENS = "3,";
    s.Number = "44";
    s.PartList = {{"SMI", "JON"}};
    s.Screen = "I 1";
    s.VQIndex = "B";
    s.Identifier = "D EN^X";
    s.ListerFlags = {lfInternal};
    s.ListerOptions = {loReturnIXValues};
    EXPECT_EQ(Lister(s, TStringList{{"SMITH", "X"}}, "17"),
              (Entries{{S("FILE"), "200"},
                       {S("FIELDS"), ".01;1;"},
                       {S("FLAGS"), "I"},
                       {S("ID"), "D EN^X"},
                       {S("IENS"), "3,"},
                       {S("MAX"), "44"},
                       {S("PART"), "SMI"},
                       {S("SCREEN"), "I 1"},
                       {S("XREF"), "B"},
                       {S("FROM"), "SMITH"},
                       {S("FROM") + "," + S("IEN"), "17"},
                       {S("OPTIONS"), "WIDIX"}}));
}

// Packed results and quick list are set as options but travel as the letters P and Q in FLAGS. The
// letters keep the order I, B, P, Q, although the first row names backwards before internal.
TEST(ListerRequest, FlagLettersAndOptions) {
    struct Case {
        const char* what;
        TListerFlags flags;
        TListerOptions options;
        std::string identifier;
        std::string wantFlags, wantOptions;
    } cases[] = {
        {"every flag", {lfBackwards, lfInternal}, {loPackedResults, loQuickList}, "", "IBPQ", ""},
        {"backwards, quick list", {lfBackwards}, {loQuickList}, "", "BQ", ""},
        {"packed alone", {}, {loPackedResults}, "", "P", ""},
        {"write identifiers", {}, {loReturnWriteIDs}, "", "(not sent)", "WID"},
        {"write identifiers asked for twice: once", {}, {loReturnWriteIDs}, "W 1", "(not sent)", "WID"},
        {"write identifiers and index values", {}, {loReturnWriteIDs, loReturnIXValues}, "W 1", "(not sent)", "WIDIX"},
        {"an identifier alone asks for write identifiers", {}, {}, "W 1", "(not sent)", "WID"},
        {"index values", {}, {loReturnIXValues}, "", "(not sent)", "IX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TVQListerSettings s;
        s.FileNumber = "200";
        s.ListerFlags = c.flags;
        s.ListerOptions = c.options;
        s.Identifier = c.identifier;
        const Entries e = Lister(s);
        EXPECT_EQ(ValueOf(e, S("FLAGS")), c.wantFlags) << c.wantFlags;
        EXPECT_EQ(ValueOf(e, S("OPTIONS")), c.wantOptions) << c.wantOptions;
    }
}

// The second build has neither screen nor start value, so an entry left from the first would show
// up in these two subscripts.
TEST(ListerRequest, BuildingAgainReplacesTheWholeList) {
    TParams params(nullptr);
    TVQListerSettings s;
    s.FileNumber = "200";
    s.Screen = "I 1";
    BuildListerParams(s, TStringList{{"A"}}, "5", params);
    s.Screen.clear();
    BuildListerParams(s, {}, "", params);
    EXPECT_EQ(ValueOf(EntriesOf(params[0].Mult()), S("SCREEN")), "(not sent)");
    EXPECT_EQ(ValueOf(EntriesOf(params[0].Mult()), S("FROM")), "(not sent)");
}

// Unlike the lister, the finder leaves OPTIONS out when there is nothing to put in it. Its order
// differs too: ID and OPTIONS come before IENS, and MAX is last.
TEST(FinderRequest, SubscriptsFlagsAndOptions) {
    TVQFinderSettings s;
    s.FileNumber = "200";
    s.Value = "SMITH";
    EXPECT_EQ(Finder(s), (Entries{{S("FILE"), "200"}, {S("FIELDS"), ".01;"}, {S("VALUE"), "SMITH"}, {S("MAX"), "*"}}));

    s.FinderFlags = {fnfXactMatch, fnfOnlyExact};
    EXPECT_EQ(ValueOf(Finder(s), S("FLAGS")), "OX");
    // The letters come out as A, M, O, Q, X whatever order the flags are named in here.
    s.FinderFlags = {fnfXactMatch, fnfQuickLookup, fnfOnlyExact, fnfMultipleIndex, fnfAllowNumeric};
    EXPECT_EQ(ValueOf(Finder(s), S("FLAGS")), "AMOQX");

    s.FinderFlags = {};
    s.Identifier = "W 1";
    s.FinderOptions = {foReturnWriteIDs};
    s.Screen = "I 1";
    s.VQIndex = "B";
    s.IENS = "1,";
    s.Number = "10";
    EXPECT_EQ(Finder(s), (Entries{{S("FILE"), "200"},
                                  {S("FIELDS"), ".01;"},
                                  {S("VALUE"), "SMITH"},
                                  {S("SCREEN"), "I 1"},
                                  {S("XREF"), "B"},
                                  {S("ID"), "W 1"},
                                  {S("OPTIONS"), "WID"},
                                  {S("IENS"), "1,"},
                                  {S("MAX"), "10"}}));
    // Without the identifier the option alone still gives WID; once both are gone, the subscript
    // disappears.
    s.Identifier.clear();
    EXPECT_EQ(ValueOf(Finder(s), S("OPTIONS")), "WID");
    s.FinderOptions = {};
    EXPECT_EQ(ValueOf(Finder(s), S("OPTIONS")), "(not sent)");
}

// Untouched settings ask for internal and external values, sent as IE, and OPTIONS holds U without
// any option set.
TEST(GetsRequest, FlagsFollowTheControls) {
    TVQGetsSettings s;
    s.FileNumber = "200";
    s.IENS = "5,";
    EXPECT_EQ(Gets(s, false), (Entries{{S("FILE"), "200"},
                                       {S("FIELDS"), ".01;"},
                                       {S("IENS"), "5,"},
                                       {S("FLAGS"), "IE"},
                                       {S("OPTIONS"), "U"}}));
    struct Case {
        const char* what;
        TGetsFlags flags;
        // With controls, both kinds of value are requested whatever the flags say, so even an
        // empty set gives IE; without controls an empty set drops FLAGS.
        bool controls;
        std::string want;
    } cases[] = {
        {"external", {gfExternal}, false, "E"},
        {"internal", {gfInternal}, false, "I"},
        {"none", {}, false, "(not sent)"},
        {"external, with controls: both", {gfExternal}, true, "IE"},
        {"none, with controls: both", {}, true, "IE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s.GetsFlags = c.flags;
        EXPECT_EQ(ValueOf(Gets(s, c.controls), S("FLAGS")), c.want);
    }
    // The help option adds its ? behind the U and does not replace it.
    s.GetsOptions = {goDDHelp};
    EXPECT_EQ(ValueOf(Gets(s, false), S("OPTIONS")), "U?");
}
