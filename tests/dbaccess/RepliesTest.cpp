// Reading the lister, finder and record reader replies, and the faults that must end in a
// clear exception.
#include "DbTestSupport.h"
#include "Exceptions.h"
#include "VQReplies.h"
#include "VQSections.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {
// Feeds short hand-written replies to the reply parsers and checks the records, fields and
// exceptions that come out. A test writes a reply with bars between its lines, Lines splits it,
// and Fields sets the expected field numbers, whether values count as internal and whether surplus
// pieces are kept as write identifiers. The packed and unpacked parsers return a reply object,
// while ParseGetsReply fills a list that the test owns. Fault tables check the exception kind
// first and, further down, the exact message. Line numbers in those messages count from 0, the
// [Misc] or first marker line included.
TVQListerReplyOptions Fields(std::vector<std::string> fields, bool internal = false, bool wids = false) {
    TVQListerReplyOptions o;
    o.FieldNumbers = std::move(fields);
    o.Internal = internal;
    o.WriteIDs = wids;
    return o;
}
// Copies the list into a plain vector, so that content and order are compared in one expectation
// and a mismatch prints both lists.
std::vector<std::string> L(const TStringList& l) { return l.Lines(); }
} // namespace

TEST(PackedListerReply, ContinuationAndRecords) {
    const auto reply = ParsePackedListerReply(
        Lines("[Misc]|MORE^SMITH,JOHN^17|[BEGIN_xqDATA]|5^ADAMS,AL^A1^WID5|17^BAKER,BO^B2|[END_xqDATA]"),
        Fields({".01", "1"}, false, true));
    EXPECT_TRUE(reply.More);
    // The continuation line is split at its carets, so the comma of SMITH,JOHN stays inside From
    // and 17 lands in FromIEN.
    EXPECT_EQ(reply.From, "SMITH,JOHN");
    EXPECT_EQ(reply.FromIEN, "17");
    ASSERT_EQ(reply.Records.Count(), 2);
    const TVQRecordObj& r = reply.Records[0];
    EXPECT_EQ(r.IEN, "5");
    // The lines below dereference this result, so the test has to stop here if it is null.
    ASSERT_NE(r.GetTObject(".01"), nullptr);
    EXPECT_EQ(r.GetTObject(".01")->ExternalValue, "ADAMS,AL");
    // With no IENS set in the options, the record address is the entry number followed by a comma.
    EXPECT_EQ(r.GetTObject(".01")->IENS(), "5,");
    EXPECT_EQ(r.GetTObject("1")->ExternalValue, "A1");
    EXPECT_EQ(L(r.VQWIDValues()), std::vector<std::string>{"WID5"});
    EXPECT_TRUE(reply.Records[1].VQWIDValues().Empty());
    // Comparing addresses shows that Find hands back the element held in the list and not a copy
    // of it.
    EXPECT_EQ(reply.Records.Find("17"), &reply.Records[1]);
}

// Internal sends X to InternalValue and leaves ExternalValue empty. The IENS of the options is put
// behind the entry number, so entry 2 under 3, becomes 2,3,. The error marker comes after
// [END_xqDATA] and does not disturb the records.
TEST(PackedListerReply, WithoutMiscInternalValuesAndFileIENS) {
    auto o = Fields({".01"}, true);
    o.IENS = "3,";
    // One field number was given, so the third piece, extra, belongs to no field; it is dropped
    // because WriteIDs is off.
    const auto reply = ParsePackedListerReply(Lines("[BEGIN_xqDATA]|2^X^extra|[END_xqDATA]|[BEGIN_xqERRORS]"), o);
    EXPECT_FALSE(reply.More);
    ASSERT_EQ(reply.Records.Count(), 1);
    const TVQFieldObj* f = reply.Records[0].GetTObject(".01");
    EXPECT_EQ(f->InternalValue, "X");
    EXPECT_EQ(f->ExternalValue, "");
    EXPECT_EQ(f->IENS(), "2,3,");
    EXPECT_TRUE(reply.Records[0].VQWIDValues().Empty());  // write identifiers not asked for
}

TEST(PackedListerReply, NoDataMarkerNoRecords) {
    EXPECT_EQ(ParsePackedListerReply(Lines("5^A"), Fields({".01"})).Records.Count(), 0);
    EXPECT_EQ(ParsePackedListerReply({}, Fields({".01"})).Records.Count(), 0);
    // The data marker belongs on line 2 after [Misc].
    EXPECT_EQ(ParsePackedListerReply(Lines("[Misc]|MORE^A^1|5^A|[BEGIN_xqDATA]|6^B"), Fields({".01"})).Records.Count(), 0);
}

// An unpacked reply spreads a record over several sections, tied together by the position of its
// number in BEGIN_IENs. The header .01;1^2 announces two values per record, so ADAMS and A1 go to
// entry 5, the first number, and BAKER and B1 to entry 9, the second. The values come before the
// entry list here, so a record's number is not yet known when its values go by.
TEST(UnpackedListerReply, IDAndIndexValuesPerRecord) {
    const auto reply = ParseUnpackedReply(
        Lines("[Misc]|MORE^C^9|BEGIN_IDVALUES|.01;1^2|ADAMS|A1|BAKER|B1|END_IDVALUES|BEGIN_IXVALUES|1|adams|baker|"
              "END_IXVALUES|BEGIN_IENs|5|9|END_IENs|BEGIN_WIDVALUES|WID^9^2|w9a|w9b|other|WID^5^1|w5|END_WIDVALUES"),
        Fields({".01"}));
    EXPECT_TRUE(reply.More);
    EXPECT_EQ(reply.From, "C");
    EXPECT_EQ(reply.FromIEN, "9");
    // The field numbers are taken from the ID header of the reply; the options named .01 alone.
    EXPECT_EQ(reply.IDFields, (std::vector<std::string>{".01", "1"}));
    EXPECT_EQ(reply.IDCount, 2);
    // One index value per record: adams goes to the first entry, baker to the second.
    EXPECT_EQ(reply.IXCount, 1);
    ASSERT_EQ(reply.Records.Count(), 2);
    const TVQRecordObj& b = reply.Records[1];
    EXPECT_EQ(b.IEN, "9");
    EXPECT_EQ(b.GetTObject(".01")->ExternalValue, "BAKER");
    EXPECT_EQ(b.GetTObject("1")->ExternalValue, "B1");
    EXPECT_EQ(b.GetTObject("1")->IENS(), "9,");
    EXPECT_EQ(L(b.VQIXExternalValues), std::vector<std::string>{"baker"});
    // Write identifiers are matched by the entry number in their WID header and not by position,
    // as the block of entry 9 comes before that of entry 5. WID^9^2 claims two lines; the line
    // other behind them has no header and is passed over.
    EXPECT_EQ(L(b.VQWIDValues()), (std::vector<std::string>{"w9a", "w9b"}));
    EXPECT_EQ(L(reply.Records[0].VQWIDValues()), std::vector<std::string>{"w5"});
    EXPECT_EQ(L(reply.Records[0].VQIXExternalValues), std::vector<std::string>{"adams"});
}

// The entry list decides how many records there are. Two index values per record means that a1 and
// a2 both go to entry 1, and the single ID value A does too, yet entry 2 is still made, with
// nothing in it.
TEST(UnpackedListerReply, InternalValuesAndShortSections) {
    // Index and ID sections that hold fewer records than the IEN list stop at their end markers.
    const auto reply = ParseUnpackedReply(
        Lines("BEGIN_IXVALUES|2|a1|a2|END_IXVALUES|BEGIN_IDVALUES|.01^1|A|END_IDVALUES|BEGIN_IENs|1|2|END_IENs"),
        Fields({".01"}, true));
    ASSERT_EQ(reply.Records.Count(), 2);
    EXPECT_EQ(L(reply.Records[0].VQIXInternalValues), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_TRUE(reply.Records[0].VQIXExternalValues.Empty());
    EXPECT_EQ(reply.Records[0].GetTObject(".01")->InternalValue, "A");
    EXPECT_TRUE(reply.Records[1].VQIXInternalValues.Empty());
    // A value that the section lacks gives no field object at all, which is different from a field
    // with an empty value.
    EXPECT_EQ(reply.Records[1].VQFLDValues.Count(), 0);
}

// With Finder set, the unpacked parser reads the same sections by other rules. The [Misc] line
// sets More, but X and 3 do not reach From and FromIEN; ID values are stored as external although
// Internal is on; index values are left out of both lists.
TEST(FinderReply, MoreWithoutContinuationExternalIDsNoIndexValues) {
    auto o = Fields({".01"}, true);
    o.Finder = true;
    const auto reply = ParseUnpackedReply(
        Lines("[Misc]|MORE^X^3|BEGIN_IDVALUES|.01^1|SMITH|END_IDVALUES|BEGIN_IXVALUES|1|smith|END_IXVALUES|"
              "BEGIN_IENs|3|END_IENs"),
        o);
    EXPECT_TRUE(reply.More);
    EXPECT_EQ(reply.From, "");
    EXPECT_EQ(reply.FromIEN, "");
    ASSERT_EQ(reply.Records.Count(), 1);
    EXPECT_EQ(reply.Records[0].GetTObject(".01")->ExternalValue, "SMITH");
    EXPECT_EQ(reply.Records[0].GetTObject(".01")->InternalValue, "");
    EXPECT_TRUE(reply.Records[0].VQIXExternalValues.Empty());
    EXPECT_TRUE(reply.Records[0].VQIXInternalValues.Empty());
}

TEST(GetsReply, KindMarksHoldPerHeader) {
    TVQFieldList fields;
    ParseGetsReply(Lines("[BEGIN_xqDATA]|200^5,^.01^B|SMITH,JOHN|SMITH,JOHN|200^5,^20^W^2|line one|line two|"
                         "200^5,^1^E|JS|200^5,^2^I|77|200^5,^3^B|MALE|M|[END_xqDATA]|[BEGIN_xqERRORS]"),
                   fields);
    // The Find results below are dereferenced without a null check, so a wrong count must end the
    // test here.
    ASSERT_EQ(fields.Count(), 5);
    const TVQFieldObj* name = fields.Find(".01");
    EXPECT_EQ(name->IENS(), "5,");
    EXPECT_EQ(name->ExternalValue, "SMITH,JOHN");
    EXPECT_EQ(name->InternalValue, "SMITH,JOHN");
    EXPECT_EQ(L(fields.Find("20")->VQWPTextLines), (std::vector<std::string>{"line one", "line two"}));
    EXPECT_EQ(fields.Find("1")->ExternalValue, "JS");
    EXPECT_EQ(fields.Find("1")->InternalValue, "");
    EXPECT_EQ(fields.Find("2")->InternalValue, "77");
    EXPECT_EQ(fields.Find("2")->ExternalValue, "");
    // Fields after a word-processing field keep their own values; nothing pours into its text.
    EXPECT_EQ(fields.Find("3")->ExternalValue, "MALE");
    EXPECT_EQ(fields.Find("3")->InternalValue, "M");
    EXPECT_TRUE(fields.Find("3")->VQWPTextLines.Empty());
    EXPECT_EQ(fields.Find("20")->VQWPTextLines.Count(), 2);
}

// A subfile entry keeps its whole address, 1,5,. The address 5 comes without its closing comma and
// gets one, so both spellings of a record address end up the same.
TEST(GetsReply, RecordAddressesOfSubfilesAndWithoutTheLastComma) {
    TVQFieldList fields;
    ParseGetsReply(Lines("[BEGIN_xqDATA]|200.03^1,5,^.01^E|A|200^5^1^I|B|[END_xqDATA]"), fields);
    ASSERT_EQ(fields.Count(), 2);
    EXPECT_EQ(fields.Find(".01")->IENS(), "1,5,");
    EXPECT_EQ(fields.Find("1")->IENS(), "5,");
}

// A field that the reply names twice for one entry keeps both field objects, in the order of the
// reply, each with its own values; the list answers the first (neither is dropped or replaced).
TEST(GetsReply, AFieldNamedTwiceKeepsBothObjectsAndTheFirstAnswers) {
    // In the first reply the addresses 5, and 5 are one record once the comma is added. In the
    // second, entries 1,5, and 2,5, both carry field 1, so that number stands for three objects;
    // Find looks at the field number alone and gives the object of the entry that came first.
    struct Case {
        const char* what;
        std::string reply;
        std::string field;                 // named twice
        std::vector<std::string> values;   // of each field object, in order: external value or text lines
    } cases[] = {
        {"a field of one entry, once with the record address's last comma left out",
         "[BEGIN_xqDATA]|200^5,^.01^E|A|200^5,^.02^E|B|200^5^.01^E|C|[END_xqDATA]", ".01", {"A", "B", "C"}},
        {"a word-processing field of a subfile entry",
         "[BEGIN_xqDATA]|200.03^1,5,^1^W^1|a|200.03^2,5,^1^W^0|200.03^1,5,^1^W^2|b|c|[END_xqDATA]", "1",
         {"a", "", "b|c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TVQFieldList fields;
        ParseGetsReply(Lines(c.reply), fields);
        // Both rows expect three values, and the checks on fields[2] after the loop rely on that.
        ASSERT_EQ(fields.Count(), static_cast<int>(c.values.size()));
        std::vector<std::string> values;
        for (int i = 0; i < fields.Count(); ++i) {
            const TVQFieldObj& f = fields[i];
            std::string text;
            // Text lines are joined with bars to fit the table, so the lines b and c become b|c.
            for (std::string_view l : f.VQWPTextLines) text += (text.empty() ? "" : "|") + std::string(l);
            // W^0 makes a field object without text lines; it falls back to its external value,
            // which is the empty string expected for the middle object.
            values.push_back(f.VQWPTextLines.Empty() ? f.ExternalValue : text);
        }
        EXPECT_EQ(values, c.values);
        // Identity is checked because fields[2] has the same number and address, so comparing
        // those would not tell the two objects apart.
        EXPECT_EQ(fields.Find(c.field), &fields[0]);
        EXPECT_EQ(fields[2].FieldNumber, c.field);
        EXPECT_EQ(fields[2].IENS(), fields[0].IENS());
    }
}

TEST(GetsReply, StopsAtTheSectionsAndTheEnd) {
    TVQFieldList fields;
    ParseGetsReply(Lines("[BEGIN_xqDATA]|200^5,^.01^E|A|[BEGIN_xqHELP]|200^5,^.02^E|B"), fields);
    EXPECT_EQ(fields.Count(), 1);
    TVQFieldList none;
    ParseGetsReply(Lines("[BEGIN_xqDATA]|[END_xqDATA]"), none);
    EXPECT_EQ(none.Count(), 0);
}

// The display list sets the order of the values, not the record: 1 before .01 with internal values
// gives j, then s. A field that the record lacks, such as 9, adds neither text nor separator, so
// SMITH and JS stay four spaces apart and not eight.
TEST(DisplayText, ValuesSeparatedByFourSpaces) {
    TVQRecordObj r;
    for (auto [n, e, i] : {std::tuple{".01", "SMITH", "s"}, {"1", "JS", "j"}}) {
        auto f = std::make_unique<TVQFieldObj>();
        f->FieldNumber = n;
        f->ExternalValue = e;
        f->InternalValue = i;
        // Ownership of the field passes to the record here, so its values are filled in before.
        r.VQFLDValues.Add(std::move(f));
    }
    EXPECT_EQ(DisplayText(r, TStringList{{".01", "9", "1"}}, false), "SMITH    JS");
    EXPECT_EQ(DisplayText(r, TStringList{{"1", ".01"}}, true), "j    s");
    EXPECT_EQ(DisplayText(r, TStringList{{"9"}}, false), "");
}

// Every fault of a reply ends in a clear exception of its kind, never in a read past the end.
TEST(ReplyFaults, CountsAndSectionsThatTheReplyDoesNotHold) {
    // A count that cannot be used as a number ends in EConvertError, while lines or sections that
    // are not there end in EListError. The first kind is wider than text without digits: it takes
    // in 1.5, -1, an empty count, a write-identifier count of 0, and the 20-digit counts, which
    // are too large for a 64-bit integer.
    enum Kind { Convert, List };
    struct Case {
        const char* what;
        std::string reply;
        int parser;  // 0 packed, 1 unpacked, 2 finder, 3 gets
        // The row with WID^1^2 shows why the length of the reply is not the only limit. Two lines
        // do follow the header, but the second is END_WIDVALUES, so the count reaches over the end
        // of its section and is a list fault.
        Kind kind;
    } cases[] = {
        {"misc without continuation", "[Misc]", 0, List},
        {"misc without continuation, unpacked", "[Misc]", 1, List},
        {"ID header missing", "BEGIN_IDVALUES", 1, List},
        {"ID count not a number", "BEGIN_IDVALUES|.01^x|END_IDVALUES|BEGIN_IENs|1|END_IENs", 1, Convert},
        {"ID count negative", "BEGIN_IDVALUES|.01^-1|END_IDVALUES|BEGIN_IENs|1|END_IENs", 1, Convert},
        {"ID count empty", "BEGIN_IDVALUES|.01^|END_IDVALUES", 2, Convert},
        {"ID lines beyond the reply", "BEGIN_IENs|1|2|END_IENs|BEGIN_IDVALUES|.01^1|A", 1, List},
        {"IX count not a number", "BEGIN_IXVALUES|1.5|END_IXVALUES", 1, Convert},
        {"IX count missing", "BEGIN_IXVALUES", 1, List},
        {"IX lines beyond the reply", "BEGIN_IENs|1|END_IENs|BEGIN_IXVALUES|3|a", 1, List},
        {"WID count below 1", "BEGIN_IENs|1|END_IENs|BEGIN_WIDVALUES|WID^1^0|END_WIDVALUES", 1, Convert},
        {"WID count not a number", "BEGIN_WIDVALUES|WID^1^two|a|END_WIDVALUES", 2, Convert},
        {"WID lines beyond the reply", "BEGIN_IENs|1|END_IENs|BEGIN_WIDVALUES|WID^1^5|a", 1, List},
        {"WID lines beyond the section", "BEGIN_WIDVALUES|WID^1^2|a|END_WIDVALUES|b", 2, List},
        {"WP count not a number", "[BEGIN_xqDATA]|200^1,^20^W^x|a", 3, Convert},
        {"WP count of 20 digits", "[BEGIN_xqDATA]|200^1,^20^W^33333333333333333333|a", 3, Convert},
        {"IX count of 20 digits", "BEGIN_IXVALUES|99999999999999999999|END_IXVALUES", 1, Convert},
        {"WP count missing", "[BEGIN_xqDATA]|200^1,^20^W|a", 3, Convert},
        {"WP lines beyond the reply", "[BEGIN_xqDATA]|200^1,^20^W^3|a|b", 3, List},
        {"B value lines beyond the reply", "[BEGIN_xqDATA]|200^1,^.01^B|a", 3, List},
        {"E value line beyond the reply", "[BEGIN_xqDATA]|200^1,^.01^E", 3, List},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto run = [&] {
            const auto lines = Lines(c.reply);
            auto o = Fields({".01"});
            // Parsers 1 and 2 call the same function; this flag is what makes the second one a
            // finder reply.
            o.Finder = c.parser == 2;
            TVQFieldList fields;
            switch (c.parser) {
            case 0: ParsePackedListerReply(lines, o); break;
            case 1:
            case 2: ParseUnpackedReply(lines, o); break;
            default: ParseGetsReply(lines, fields); break;
            }
        };
        if (c.kind == Convert)
            EXPECT_THROW(run(), EConvertError) << c.what;
        else
            EXPECT_THROW(run(), EListError) << c.what;
    }
}

TEST(ReplyFaults, MessagesSayWhatIsWrong) {
    EXPECT_EQ(MessageOf<EConvertError>([] {
                  ParseUnpackedReply(Lines("BEGIN_IENs|1|END_IENs|BEGIN_WIDVALUES|WID^1^0|END_WIDVALUES"),
                                     Fields({".01"}));
              }),
              "Reply line 4: the write-identifier count of entry 1 is below 1");
    EXPECT_EQ(MessageOf<EListError>([] {
                  TVQFieldList f;
                  ParseGetsReply(Lines("[BEGIN_xqDATA]|200^1,^20^W^3|a|b"), f);
              }),
              "The reply ends inside its record data section: line 4 is missing (the reply has 4 lines)");
}

// Every entry once, whatever the order of the entries: in ascending order (one pass), in any
// other order (through their hashes), in the packed and the unpacked form.
TEST(StrictReaders, AnEntryTwiceIsFoundInAnyOrder) {
    // Entries are compared as written and not by value: 5, 5.0 and 05 may stand side by side,
    // while the second 2.5 is caught with 2.50 between. Ascending is meant by number, since 10
    // follows 2 in the first row although it sorts before it as text.
    const struct {
        const char* what;
        std::vector<std::string> iens;
        int repeatLine;  // the line of the entry's second appearance (from the first entry), or -1
    } cases[] = {
        {"ascending, none twice", {"1", "2", "10", "11.5", "12"}, -1},
        {"descending, none twice", {"12", "11.5", "10", "2", "1"}, -1},
        {"one again after another", {"1", "2", "3", "2"}, 3},
        {"one at once again", {"7", "7"}, 1},
        {"one again at the end of many", {"3", "1", "4", "15", "9", "26", "5", "35", "8", "97", "9"}, 10},
        // the same number, written apart: other entries
        {"one number written in six ways", {"5", "5.0", "05", "5.", ".5", "0.5"}, -1},
        {"a fraction again", {"2.5", "2.50", "2.5"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string packed = "[BEGIN_xqDATA]", unpacked = "BEGIN_IENs";
        for (const auto& ien : c.iens) {
            // The ^A supplies the one value that field .01 asks for; a line with the entry number
            // alone would be refused as not a record.
            packed += "|" + ien + "^A";
            unpacked += "|" + ien;
        }
        packed += "|[END_xqDATA]";
        unpacked += "|END_IENs";
        for (bool isPacked : {true, false}) {
            SCOPED_TRACE((isPacked ? packed : unpacked));
            const TStringList lines(Lines(isPacked ? packed : unpacked));
            auto parse = [&] {
                return isPacked ? ParsePackedListerReply(lines, Fields({".01"})) : ParseUnpackedReply(lines, Fields({".01"}));
            };
            // Rows without a repeat end after the count, because MessageOf reports a failure when
            // nothing is raised.
            if (c.repeatLine < 0) {
                EXPECT_EQ(parse().Records.Count(), static_cast<int>(c.iens.size()));
                continue;
            }
            EXPECT_EQ(MessageOf<EListError>(parse), "Reply line " + std::to_string(c.repeatLine + 1) + ": entry " +
                                                        c.iens[static_cast<size_t>(c.repeatLine)] + " is listed twice");
        }
    }
}

// A reply without its data marker (an error-only reply) yields no records and no fields: its
// error header is never read as a field, its error lines never as records.
TEST(StrictReaders, NoDataMarkerNoRecordsNoFields) {
    // The error header begins with the number 200 and has carets, as a field header or a packed
    // record would, so its shape alone does not set it apart.
    const auto errorOnly = Lines("[BEGIN_xqERRORS]|200^1^200^1,^.01^0|The entry does not exist.|[END_xqERRORS]");
    TVQFieldList fields;
    ParseGetsReply(errorOnly, fields);
    EXPECT_EQ(fields.Count(), 0);
    EXPECT_EQ(ParsePackedListerReply(errorOnly, Fields({".01"})).Records.Count(), 0);
    EXPECT_EQ(ParseUnpackedReply(errorOnly, Fields({".01"})).Records.Count(), 0);
    EXPECT_EQ(ParseErrorSection(errorOnly, 0).size(), 1u);
}

// A section that never ends, a line that is not a record and an entry listed twice end in a
// clear list error instead of records or fields made of other lines.
TEST(StrictReaders, FaultsThatWouldMakeRecordsOfOtherLines) {
    enum Parser { Packed, Unpacked, Finder, Gets, Errors };
    struct Case {
        const char* what;
        std::string reply;
        Parser parser;
        std::string message;
    } cases[] = {
        {"packed data runs into the error section",
         "[BEGIN_xqDATA]|5^A|[BEGIN_xqERRORS]|301^1^^^^0|msg|[END_xqERRORS]", Packed,
         "The [BEGIN_xqDATA] section that begins on reply line 0 does not end: line 2 is [BEGIN_xqERRORS] before "
         "[END_xqDATA]"},
        {"packed data cut short", "[Misc]|MORE^A^5|[BEGIN_xqDATA]|5^A", Packed,
         "The [BEGIN_xqDATA] section that begins on reply line 2 does not end: the reply ends before [END_xqDATA]"},
        {"packed empty line", "[BEGIN_xqDATA]|5^A||[END_xqDATA]", Packed,
         "Reply line 2 is not a record: its first piece is not an entry number"},
        {"packed line without values", "[BEGIN_xqDATA]|5|[END_xqDATA]", Packed,
         "Reply line 1 is not a record: it holds 0 values for 1 fields"},
        {"packed entry twice", "[BEGIN_xqDATA]|5^A|5^B|[END_xqDATA]", Packed, "Reply line 2: entry 5 is listed twice"},
        {"misc without its continuation line", "[Misc]|[BEGIN_xqDATA]|5^A|[END_xqDATA]", Packed,
         "Reply line 1: the [Misc] section holds no continuation line (it is [BEGIN_xqDATA])"},
        {"unpacked entry twice", "BEGIN_IENs|5|5|END_IENs|BEGIN_WIDVALUES|WID^5^1|a|WID^5^1|b|END_WIDVALUES", Unpacked,
         "Reply line 2: entry 5 is listed twice"},
        {"unpacked entries run into the error section", "BEGIN_IENs|5|[BEGIN_xqERRORS]|301^1^^^^0|msg|[END_xqERRORS]",
         Unpacked,
         "The BEGIN_IENs section that begins on reply line 0 does not end: line 2 is [BEGIN_xqERRORS] before END_IENs"},
        {"unpacked empty entry line", "BEGIN_IENs|5||END_IENs", Unpacked,
         "Reply line 2 is not a record: it is not an entry number"},
        {"ID values never end", "BEGIN_IDVALUES|.01^1|A|BEGIN_IENs|1|END_IENs", Unpacked,
         "The BEGIN_IDVALUES section that begins on reply line 0 does not end: line 3 is BEGIN_IENs before "
         "END_IDVALUES"},
        {"index values never end", "BEGIN_IXVALUES|1|a", Unpacked,
         "The BEGIN_IXVALUES section that begins on reply line 0 does not end: the reply ends before END_IXVALUES"},
        {"write identifiers never end", "BEGIN_IENs|1|END_IENs|BEGIN_WIDVALUES|WID^1^1|a", Unpacked,
         "The BEGIN_WIDVALUES section that begins on reply line 3 does not end: the reply ends before "
         "END_WIDVALUES"},
        {"finder entry twice", "BEGIN_IENs|8|8|END_IENs", Finder, "Reply line 2: entry 8 is listed twice"},
        {"record data cut short", "[BEGIN_xqDATA]|200^1,^.01^E|A", Gets,
         "The [BEGIN_xqDATA] section that begins on reply line 0 does not end: the reply ends before [END_xqDATA]"},
        {"record data runs into another marker", "[BEGIN_xqDATA]|200^1,^.01^E|A|[END_xqERRORS]", Gets,
         "The [BEGIN_xqDATA] section that begins on reply line 0 does not end: line 3 is [END_xqERRORS] before "
         "[END_xqDATA]"},
        {"record data line that is no field header", "[BEGIN_xqDATA]|200^1,^.01^E|A|B|[END_xqDATA]", Gets,
         "Reply line 3 is not a field header: its file number is not a number"},
        {"header without file number or record address", "[BEGIN_xqDATA]|^^END_IDVALUES^I||[END_xqDATA]", Gets,
         "Reply line 1 is not a field header: its file number is not a number"},
        {"header without record address", "[BEGIN_xqDATA]|200^^.01^E|A|[END_xqDATA]", Gets,
         "Reply line 1 is not a field header: its record address is not an IENS"},
        {"header whose record address is no IENS", "[BEGIN_xqDATA]|200^5,,^.01^E|A|[END_xqDATA]", Gets,
         "Reply line 1 is not a field header: its record address is not an IENS"},
        {"header whose field number is a marker", "[BEGIN_xqDATA]|200^5,^END_IDVALUES^I|7|[END_xqDATA]", Gets,
         "Reply line 1 is not a field header: its field number is not a number"},
        {"header that names no kind", "[BEGIN_xqDATA]|200^5,^.01^X|A|[END_xqDATA]", Gets,
         "Reply line 1 is not a field header: it names no kind of value"},
        {"value line that is a marker", "[BEGIN_xqDATA]|200^5,^.01^B|A|[END_xqDATA]|[END_xqDATA]", Gets,
         "Reply line 1: the values of field .01 end early: line 3 is [END_xqDATA]"},
        {"error section runs into the help section", "[BEGIN_xqERRORS]|1^0|[BEGIN_xqHELP]|200^.01^?^1|x|[END_xqHELP]",
         Errors,
         "The [BEGIN_xqERRORS] section that begins on reply line 0 does not end: line 2 is [BEGIN_xqHELP] before "
         "[END_xqERRORS]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto lines = Lines(c.reply);
        auto o = Fields({".01"});
        o.Finder = c.parser == Finder;
        // The rows share one exception kind and differ in their reason and line, so the whole text
        // is compared.
        EXPECT_EQ(MessageOf<EListError>([&] {
                      TVQFieldList fields;
                      switch (c.parser) {
                      case Packed: ParsePackedListerReply(lines, o); break;
                      case Unpacked:
                      case Finder: ParseUnpackedReply(lines, o); break;
                      case Gets: ParseGetsReply(lines, fields); break;
                      case Errors: ParseErrorSection(lines, 0); break;
                      }
                  }),
                  c.message)
            << c.what;
    }
}

// Records of a packed reply keep what they need of the reply: they are read the same after the
// reply's lines are gone (as when the broker's Results hold the next call's reply).
TEST(PackedListerReply, RecordsOutliveTheReplyLines) {
    // The reply is declared outside the block and the lines inside it, so everything read after
    // the closing brace has to come from what the records kept.
    TVQListerReply reply;
    {
        TStringList lines;
        // The text ends its lines with a carriage return and a line feed; a return left behind
        // would show up in WID6, the last piece of its line.
        lines.SetText("[BEGIN_xqDATA]\r\n5^ADAMS,AL^A1^WID5^WID6\r\n17^BAKER,BO^B2\r\n[END_xqDATA]\r\n");
        auto o = Fields({".01", "1"}, false, true);
        o.IENS = "3,";
        reply = ParsePackedListerReply(lines, o);
    }
    ASSERT_EQ(reply.Records.Count(), 2);
    const TVQRecordObj& r = reply.Records[0];
    EXPECT_EQ(r.VQFLDValues.Count(), 2);
    // Two field numbers were asked for, so both pieces behind the second value become write
    // identifiers.
    EXPECT_EQ(L(r.VQWIDValues()), (std::vector<std::string>{"WID5", "WID6"}));
    EXPECT_EQ(r.VQFLDValues[1].ExternalValue, "A1");
    EXPECT_EQ(r.VQFLDValues[1].FieldNumber, "1");
    EXPECT_EQ(r.VQFLDValues[1].IENS(), "5,3,");
    EXPECT_EQ(reply.Records.Find("17")->GetTObject(".01")->ExternalValue, "BAKER,BO");
    // An entry number that the reply does not hold gives null and no exception.
    EXPECT_EQ(reply.Records.Find("6"), nullptr);

    // Fields added to a record come after those of its line; changed values stay changed.
    TVQRecordObj& b = reply.Records[1];
    auto extra = std::make_unique<TVQFieldObj>();
    extra->FieldNumber = "9";
    b.VQFLDValues.Add(std::move(extra));
    // The value is changed by index and read back by field number below, so both ways must reach
    // the same object. Cutting the record's line again at that point would bring BAKER,BO back.
    b.VQFLDValues[0].ExternalValue = "BAKER,B";
    ASSERT_EQ(b.VQFLDValues.Count(), 3);
    EXPECT_EQ(b.VQFLDValues[2].FieldNumber, "9");
    EXPECT_EQ(b.GetTObject(".01")->ExternalValue, "BAKER,B");
}

// The display text from display fields found once per reply is the text DisplayData gives from
// the field numbers, for both reply forms, internal and external values, fields twice or missing.
TEST(DisplayText, FoundOncePerReplyAsByFieldNumbers) {
    // The rows differ in how a value can be lacking. In 17^BAKER^^F field 1 is there with an empty
    // value, while the last unpacked reply stops after BAKER, so entry 17 has no fields 1 and 4 at
    // all.
    const struct {
        const char* what;
        const char* reply;
        bool packed, internal;
    } cases[] = {
        {"packed, external", "[BEGIN_xqDATA]|5^ADAMS^A1^M|17^BAKER^^F|[END_xqDATA]", true, false},
        {"packed, internal", "[BEGIN_xqDATA]|5^ADAMS^A1^M|17^BAKER^^F|[END_xqDATA]", true, true},
        {"unpacked, external",
         "BEGIN_IDVALUES|.01;1^3|ADAMS|A1|M|BAKER|B2|F|END_IDVALUES|BEGIN_IENs|5|17|END_IENs", false, false},
        {"unpacked, internal",
         "BEGIN_IDVALUES|.01;1^3|ADAMS|A1|M|BAKER|END_IDVALUES|BEGIN_IENs|5|17|END_IENs", false, true},
    };
    // The display lists cover a repeated field, a field that the reply does not know, an empty
    // field number and an empty list.
    const TStringList displays[] = {TStringList{{".01", "4"}}, TStringList{{"4", ".01", "4"}}, TStringList{{"9"}},
                                    TStringList{{""}}, TStringList{}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto o = Fields({".01", "1", "4"}, c.internal);
        const auto reply = c.packed ? ParsePackedListerReply(Lines(c.reply), o) : ParseUnpackedReply(Lines(c.reply), o);
        ASSERT_EQ(reply.Records.Count(), 2) << c.reply;
        for (const auto& d : displays) {
            // The indexes are worked out once from the reply's field list and used for both
            // records, so they must also work for a record that holds fewer fields than that list.
            const auto indexes = DisplayIndexes(d, reply.RecordFields);
            for (int i = 0; i < 2; ++i) {
                // Both ways on a fresh reply, where the fields of packed records are not made yet.
                const auto again = c.packed ? ParsePackedListerReply(Lines(c.reply), o) : ParseUnpackedReply(Lines(c.reply), o);
                // The text by index comes from the new parse and the text by number from the
                // shared reply, whose records earlier rounds have already read; the two must still
                // agree.
                const std::string byIndex = DisplayText(again.Records[i], indexes, c.internal);
                EXPECT_EQ(byIndex, DisplayText(reply.Records[i], d, c.internal)) << c.reply << " " << d.Text();
            }
        }
    }
}
