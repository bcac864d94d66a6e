// The three components over a broker whose calls answer from a table: the requests they
// send, the replies they read, the data-aware controls and the broker link.
#include "DbTestSupport.h"
#include "Trpcb.h"
#include "VQFinder.h"
#include "VQGets.h"
#include "VQLister.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <deque>

using namespace orvel;

namespace {
// Runs the lister, finder and gets components against a broker that records each request and
// answers it from a queue of prepared replies. A test sets the component's properties, queues one
// reply per expected call, makes the call, then checks both the request sent and the records,
// fields, errors or controls filled from the reply. Replies are used up in order, so their order
// must match the order of the calls. Linked supplies a joined broker and component, and Sent looks
// up one subscript of a recorded request.
const std::string Q = "\"";
// Request subscripts are stored with their quotes, so a lookup has to add them: S("FROM") gives
// "FROM" in quotes, and a two-level subscript is two such parts joined by a comma.
std::string S(const std::string& w) { return Q + w + Q; }

// Stands in for the real broker by overriding Call alone; parameters, results and the clearing
// flags remain those of the base class.
class TableBroker : public TZUZIrezav {
public:
    explicit TableBroker(TComponent* owner) : TZUZIrezav(owner) {}
    struct Sent {
        std::string procedure, rpcVersion;
        Entries entries;
    };
    std::vector<Sent> Calls;
    std::deque<std::string> Replies;  // "|"-separated lines

    // The request is copied first because the parameters may be cleared at the end. Old results go
    // before the new lines are added, or two replies would run together. Once the queue is empty,
    // a call adds no result lines.
    void Call() override {
        Calls.push_back({RemoteProcedure(), RpcVersion(), EntriesOf(Param()[0].Mult())});
        if (ClearResults()) Results().Clear();
        const std::string reply = Replies.empty() ? std::string() : Replies.front();
        if (!Replies.empty()) Replies.pop_front();
        if (!reply.empty())
            for (const auto& l : Lines(reply)) Results().Add(l);
        if (ClearParameters()) Param().Clear();
    }
    // A subscript that is absent gives "(not sent)", which keeps it apart from one sent with an
    // empty value. An index beyond the recorded calls throws through at().
    std::string Sent(size_t call, const std::string& subscript) const {
        for (const auto& [k, v] : Calls.at(call).entries)
            if (k == subscript) return v;
        return "(not sent)";
    }
};

// A component linked to a table broker, for file 200.
template <class C>
struct Linked {
    // The broker is declared first, so it is built before the component and destroyed after it,
    // and the component's link stays valid throughout. The tests' structured bindings also rely on
    // this order of the two members.
    TableBroker broker{nullptr};
    C component{nullptr};
    Linked() {
        component.SetZUZIrezav(&broker);
        component.SetFileNumber("200");
    }
};

std::vector<std::string> Texts(const TVQDisplayList& d) { return d.Texts(); }
} // namespace

TEST(Components, PublishedDefaults) {
    // What the lister and the finder have in common.
    auto listDefaults = [](auto& c) {
        EXPECT_EQ(c.FieldNumbers().Lines(), std::vector<std::string>{".01"}) << c.ClassName();
        EXPECT_EQ(c.DisplayFields().Lines(), std::vector<std::string>{".01"}) << c.ClassName();
        EXPECT_EQ(c.Number(), "*") << c.ClassName();
        EXPECT_EQ(c.ZUZIrezav(), nullptr) << c.ClassName();
        EXPECT_FALSE(c.More()) << c.ClassName();
    };
    TVQLister lister(nullptr);
    listDefaults(lister);
    EXPECT_TRUE(lister.ListerFlags().empty());
    EXPECT_TRUE(lister.ListerOptions().empty());
    TVQFinder finder(nullptr);
    listDefaults(finder);
    EXPECT_TRUE(finder.FinderFlags().empty());
    EXPECT_TRUE(finder.FinderOptions().empty());
    TVQGets gets(nullptr);
    EXPECT_EQ(gets.FieldNumbers().Lines(), std::vector<std::string>{".01"});
    EXPECT_EQ(gets.GetsFlags(), (TGetsFlags{gfExternal, gfInternal}));
    EXPECT_TRUE(gets.GetsOptions().empty());
}

TEST(Components, BrokerLinkIsSetUpAndDroppedWithTheBroker) {
    TComponent window(nullptr);
    auto* broker = new TableBroker(&window);
    TVQLister lister(&window);
    lister.SetZUZIrezav(broker);
    lister.SetFileNumber("200");
    // These three settings are the opposite of what the component needs, so the checks after
    // GetList prove that it sets them itself for the call.
    broker->SetClearResults(false);
    broker->SetClearParameters(false);
    broker->SetRpcVersion("0");
    lister.GetList();
    EXPECT_TRUE(broker->ClearResults());
    EXPECT_TRUE(broker->ClearParameters());
    ASSERT_EQ(broker->Calls.size(), 1u);
    EXPECT_EQ(broker->Calls[0].rpcVersion, "1");
    EXPECT_EQ(broker->Calls[0].procedure, "ZUB LISTER");
    // Deleting the broker must reset the lister's pointer; the next GetList then raises
    // ENoBrokerLink instead of using a destroyed object.
    delete broker;
    EXPECT_EQ(lister.ZUZIrezav(), nullptr);
    EXPECT_THROW(lister.GetList(), ENoBrokerLink);
}

TEST(Lister, BatchesWithContinuation) {
    Linked<TVQLister> linked;
    auto& [broker, lister] = linked;
    lister.SetListerOptions({loPackedResults});
    lister.FieldNumbers() = TStringList{{".01", "1"}};
    lister.DisplayFields() = TStringList{{".01", "1"}};
    // In a packed line the first piece is the IEN and the rest follow FieldNumbers: "3^ADAMS^AA"
    // is record 3 with .01 = ADAMS and 1 = AA. "MORE^BAKER^7" says where the next batch starts:
    // value BAKER, IEN 7.
    broker.Replies = {"[Misc]|MORE^BAKER^7|[BEGIN_xqDATA]|3^ADAMS^AA|7^BAKER^BB|[END_xqDATA]",
                      "[BEGIN_xqDATA]|9^CLARK^CC|[END_xqDATA]"};
    TVQDisplayList display;
    // This row must be gone after GetList, which replaces the display's contents, whereas
    // GetMoreList adds to them.
    display.AddObject("old", nullptr);
    lister.GetList(&display);
    EXPECT_TRUE(lister.More());
    EXPECT_EQ(lister.FromList().Lines(), std::vector<std::string>{"BAKER"});
    EXPECT_EQ(lister.FromIEN(), "7");
    EXPECT_EQ(broker.Sent(0, S("FROM")), "(not sent)");
    EXPECT_EQ(Texts(display), (std::vector<std::string>{"ADAMS    AA", "BAKER    BB"}));
    // The display row carries a pointer to the lister's own record, not a copy, so it refers to an
    // object that the lister manages.
    EXPECT_EQ(display.Object(1), lister.GetRecord("7"));

    lister.GetMoreList(&display);
    EXPECT_EQ(broker.Sent(1, S("FROM")), "BAKER");
    EXPECT_EQ(broker.Sent(1, S("FROM") + "," + S("IEN")), "7");
    EXPECT_EQ(broker.Sent(1, S("FLAGS")), "P");
    // The second reply has no MORE line, so the continuation taken from the first is dropped after
    // it has been sent.
    EXPECT_FALSE(lister.More());
    EXPECT_TRUE(lister.FromList().Empty());
    ASSERT_EQ(lister.Records().Count(), 3);
    EXPECT_EQ(lister.Records()[2].IEN, "9");
    EXPECT_EQ(display.Count(), 3);

    broker.Replies = {"[BEGIN_xqDATA]|1^ZED^Z|[END_xqDATA]"};
    lister.GetList(&display);  // a new list forgets the continuation and the records
    EXPECT_EQ(broker.Sent(2, S("FROM")), "(not sent)");
    EXPECT_EQ(broker.Sent(2, S("FROM") + "," + S("IEN")), "(not sent)");
    EXPECT_EQ(lister.Records().Count(), 1);
    EXPECT_EQ(Texts(display), std::vector<std::string>{"ZED    Z"});
    EXPECT_EQ(lister.GetRecord("3"), nullptr);
}

TEST(Lister, AFaultyBatchRaisesAndKeepsTheRecords) {
    Linked<TVQLister> linked;
    auto& [broker, lister] = linked;
    broker.Replies = {"[Misc]|MORE^B^2|BEGIN_IDVALUES|.01^1|A|END_IDVALUES|BEGIN_IENs|1|END_IENs",
                      "BEGIN_IDVALUES|.01^1|B|END_IDVALUES|BEGIN_IENs|2|3|END_IENs|BEGIN_WIDVALUES|WID^2^0|END_WIDVALUES"};
    lister.GetList();
    // Neither IEN 2 nor IEN 3 of the faulty batch is kept; the record with IEN 1 from the first
    // batch remains. More is false as well, although the first reply carried "MORE^B^2".
    EXPECT_THROW(lister.GetMoreList(), EConvertError);
    EXPECT_EQ(lister.Records().Count(), 1);
    EXPECT_FALSE(lister.More());
}

TEST(Lister, ErrorsOfEachCallAndCopyingSettings) {
    Linked<TVQLister> linked;
    auto& [broker, lister] = linked;
    lister.SetFileNumber("999");
    broker.Replies = {"[BEGIN_xqERRORS]|401^1^999^^^0|File #999 does not exist.|[END_xqERRORS]", ""};
    lister.GetList();
    ASSERT_EQ(lister.ErrorList().size(), 1u);
    EXPECT_EQ(lister.ErrorList()[0]->ErrorNumber, "401");
    // The empty second reply shows that the error list belongs to the latest call and does not
    // build up.
    lister.GetList();
    EXPECT_TRUE(lister.ErrorList().empty());

    // Each setting gets a value that differs from a new lister's, so one that Assign left out
    // would show in the checks on the copy.
    lister.SetIENS("2");
    lister.SetListerFlags({lfInternal});
    lister.SetListerOptions({loReturnIXValues});
    lister.SetNumber("20");
    lister.PartList() = TStringList{{"SM"}};
    lister.SetVQIndex("B");
    lister.SetScreen("I 1");
    lister.SetIdentifier("W 1");
    lister.DisplayFields() = TStringList{{"1"}};
    lister.FieldNumbers() = TStringList{{"1", "2"}};
    lister.FromList() = TStringList{{"X"}};
    lister.SetFromIEN("4");
    TVQLister copy(nullptr);
    copy.Assign(lister);
    EXPECT_EQ(copy.ZUZIrezav(), &broker);
    EXPECT_EQ(copy.FileNumber(), "999");
    // "2" was set without a comma; the property holds it in the form "2,".
    EXPECT_EQ(copy.IENS(), "2,");
    EXPECT_EQ(copy.ListerFlags(), TListerFlags{lfInternal});
    EXPECT_EQ(copy.ListerOptions(), TListerOptions{loReturnIXValues});
    EXPECT_EQ(copy.Number(), "20");
    EXPECT_EQ(copy.PartList().Lines(), std::vector<std::string>{"SM"});
    EXPECT_EQ(copy.VQIndex(), "B");
    EXPECT_EQ(copy.Screen(), "I 1");
    EXPECT_EQ(copy.Identifier(), "W 1");
    EXPECT_EQ(copy.DisplayFields().Lines(), std::vector<std::string>{"1"});
    EXPECT_EQ(copy.FieldNumbers().Lines(), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(copy.FromList().Lines(), std::vector<std::string>{"X"});
    EXPECT_EQ(copy.FromIEN(), "4");
}

TEST(Finder, FindsWithExternalDisplay) {
    Linked<TVQFinder> linked;
    auto& [broker, finder] = linked;
    finder.SetValue("SMI");
    finder.SetFinderFlags({fnfOnlyExact, fnfXactMatch});
    // Unpacked replies list values and IENs in separate sections that are matched by position:
    // SMITH,A belongs to 4 and SMITH,B to 8. A bare MORE, without a starting value, is enough to
    // set More.
    broker.Replies = {"[Misc]|MORE|BEGIN_IDVALUES|.01^1|SMITH,A|SMITH,B|END_IDVALUES|BEGIN_IENs|4|8|END_IENs"};
    TVQDisplayList display;
    finder.GetFinderList(&display);
    EXPECT_EQ(broker.Calls[0].procedure, "ZUB FINDER");
    EXPECT_EQ(broker.Sent(0, S("FLAGS")), "OX");
    EXPECT_EQ(broker.Sent(0, S("VALUE")), "SMI");
    EXPECT_TRUE(finder.More());
    EXPECT_EQ(Texts(display), (std::vector<std::string>{"SMITH,A", "SMITH,B"}));
    EXPECT_EQ(finder.GetRecord("8")->GetTObject(".01")->IENS(), "8,");
}

TEST(Gets, ReadsAndFillsTheControls) {
    Linked<TVQGets> linked;
    auto& [broker, gets] = linked;
    gets.SetIENS("5");
    gets.SetGetsFlags({gfExternal});
    broker.Replies = {"[BEGIN_xqDATA]|200^5,^.01^E|SMITH|[END_xqDATA]"};
    gets.GetData();
    EXPECT_EQ(broker.Sent(0, S("FLAGS")), "E");  // E alone without controls
    EXPECT_EQ(gets.FlagsSent(), "E");
    EXPECT_EQ(gets.OptionsSent(), "U");
    EXPECT_EQ(gets.GetField(".01")->ExternalValue, "SMITH");

    QLineEdit name;
    QPlainTextEdit notes;
    QLabel sex;
    gets.AddCtrl(&name, ".01");
    gets.AddCtrl(&notes, "20");
    gets.AddCtrl(&sex, "4");
    gets.AddCtrl(&sex, "4");  // no duplicate
    EXPECT_EQ(gets.CtrlCount(), 3);
    EXPECT_EQ(gets.FieldNumbers().Lines(), (std::vector<std::string>{".01", "20", "4"}));
    // The last part of a field's header tells how to read what follows: B is an external line and
    // then an internal one, so "MALE" is shown and "M" is not; W^2 is a text of two lines.
    broker.Replies = {"[BEGIN_xqDATA]|200^5,^.01^B|SMITH,JOHN|SMITH,JOHN|200^5,^20^W^2|first|second|"
                      "200^5,^4^B|MALE|M|[END_xqDATA]"};
    gets.GetAndFill();
    EXPECT_EQ(broker.Sent(1, S("FLAGS")), "IE");  // with a control: I then E
    EXPECT_EQ(broker.Sent(1, S("FIELDS")), ".01;20;4;");
    EXPECT_EQ(name.text(), "SMITH,JOHN");
    EXPECT_EQ(notes.toPlainText(), "first\nsecond");
    EXPECT_EQ(sex.text(), "MALE");
    EXPECT_EQ(gets.CtrlIENS(&name), "5,");
    QLineEdit notesLine;
    QLabel notesLabel;
    gets.AddCtrl(&notesLine, "20");
    gets.AddCtrl(&notesLabel, "20");
    // Fills the controls from the fields already read, with no reply queued. The same two-line
    // text is joined by a blank in a line edit and by a newline in a label.
    gets.FillData();
    EXPECT_EQ(notesLine.text(), "first second");
    EXPECT_EQ(notesLabel.text(), "first\nsecond");
    // Both extra controls leave again so that the later counts cover name, notes and sex.
    gets.RemoveCtrl(&notesLine, "20");
    gets.RemoveCtrl(&notesLabel, "20");

    // A field missing from the next reply does not keep the previous record's value.
    broker.Replies = {"[BEGIN_xqDATA]|200^6,^.01^B|JONES|JONES|[END_xqDATA]"};
    gets.SetIENS("6");
    gets.GetAndFill();
    EXPECT_EQ(name.text(), "JONES");
    EXPECT_EQ(notes.toPlainText(), "");
    EXPECT_EQ(sex.text(), "");

    // Preparing a new entry blanks the controls and gives them the IENS "+1,", replacing that of
    // the record shown before.
    gets.SetUpNewEntry("+1");
    EXPECT_EQ(name.text(), "");
    EXPECT_EQ(gets.CtrlIENS(&name), "+1,");
    EXPECT_EQ(gets.CtrlIENS(&sex), "+1,");

    gets.RemoveCtrl(&sex, "4");
    EXPECT_EQ(gets.CtrlCount(), 2);
    {
        QLineEdit temporary;
        gets.AddCtrl(&temporary, "1");
        EXPECT_EQ(gets.CtrlCount(), 3);
    }
    EXPECT_EQ(gets.CtrlCount(), 2);  // a destroyed control unregisters itself
    gets.RemoveField("1");
    // "4" is still listed although its control was removed above: RemoveCtrl leaves the field
    // number in place, and RemoveField takes it out.
    EXPECT_EQ(gets.FieldNumbers().Lines(), (std::vector<std::string>{".01", "20", "4"}));

    QPushButton button;
    EXPECT_THROW(gets.AddCtrl(&button, "2"), EInvalidCast);
}

// A reply that names a field twice for the record: the reader keeps both field objects,
// GetField and the control show the first.
TEST(Gets, AFieldNamedTwiceShowsTheFirst) {
    Linked<TVQGets> linked;
    auto& [broker, gets] = linked;
    gets.SetIENS("5");
    QLineEdit name;
    gets.AddCtrl(&name, ".01");
    broker.Replies = {"[BEGIN_xqDATA]|200^5,^.01^B|SMITH,JOHN|SMITH,JOHN|200^5,^.01^B|SMITH,JON|SMITH,JON|[END_xqDATA]"};
    gets.GetAndFill();
    ASSERT_EQ(gets.Fields().Count(), 2);
    // Compares addresses, so GetField has to return the first stored object itself and not just an
    // equal one.
    EXPECT_EQ(gets.GetField(".01"), &gets.Fields()[0]);
    EXPECT_EQ(gets.Fields()[1].ExternalValue, "SMITH,JON");
    EXPECT_EQ(name.text(), "SMITH,JOHN");
    EXPECT_TRUE(gets.ErrorList().empty());
}

TEST(Gets, HelpTextsGoToTheControls) {
    Linked<TVQGets> linked;
    auto& [broker, gets] = linked;
    gets.SetIENS("5,");
    gets.SetGetsOptions({goDDHelp});
    QLineEdit name;
    gets.AddCtrl(&name, ".01");
    broker.Replies = {"[BEGIN_xqDATA]|200^5,^.01^B|A|A|[END_xqDATA]|[BEGIN_xqHELP]|200^.01^?^2|Enter the name|"
                      "LAST,FIRST|[END_xqHELP]"};
    gets.GetData();
    EXPECT_EQ(broker.Sent(0, S("OPTIONS")), "U?");
    // The help header announces two lines, which become one tooltip joined by a newline. GetData
    // alone sets it, without a fill of the controls.
    EXPECT_EQ(name.toolTip(), "Enter the name\nLAST,FIRST");
    EXPECT_TRUE(gets.HelpAvailable());
    EXPECT_EQ(gets.HelpList().size(), 1u);
}

TEST(Gets, AFaultyReplyRaisesOutOfTheCall) {
    Linked<TVQGets> linked;
    auto& [broker, gets] = linked;
    gets.SetIENS("5,");
    // The second reply announces nine lines of text with W^9 but ends after one, which has to
    // raise instead of giving a shortened text.
    broker.Replies = {"[BEGIN_xqDATA]|200^5,^.01^B|A|A|[END_xqDATA]", "[BEGIN_xqDATA]|200^5,^20^W^9|a"};
    gets.GetData();
    EXPECT_THROW(gets.GetData(), EListError);
    // The field read by the first, good call is gone too: GetData does not fall back to the
    // previous record when a reply fails.
    EXPECT_EQ(gets.Fields().Count(), 0);
}

// An error-only reply gives its errors and no data; a data section that runs into the error
// section raises out of the call and leaves the records of earlier batches.
TEST(Components, ErrorOnlyRepliesAndDataThatNeverEnds) {
    const std::string errorOnly = "[BEGIN_xqERRORS]|601^1^200^4000,^^0|The entry does not exist.|[END_xqERRORS]";
    Linked<TVQGets> g;
    g.component.SetIENS("4000");
    g.broker.Replies = {errorOnly};
    g.component.GetData();
    EXPECT_EQ(g.component.Fields().Count(), 0);
    ASSERT_EQ(g.component.ErrorList().size(), 1u);
    EXPECT_EQ(g.component.ErrorList()[0]->ErrorNumber, "601");

    Linked<TVQLister> l;
    l.component.SetListerOptions({loPackedResults});
    // Three batches in turn: one record with a continuation, errors without data, and a data
    // section that meets the error section before its end marker.
    l.broker.Replies = {"[Misc]|MORE^A^3|[BEGIN_xqDATA]|3^A|[END_xqDATA]", errorOnly,
                        "[BEGIN_xqDATA]|4^B|[BEGIN_xqERRORS]|301^1^^^^0|msg|[END_xqERRORS]"};
    l.component.GetList();
    l.component.GetMoreList();
    EXPECT_EQ(l.component.Records().Count(), 1);
    EXPECT_EQ(l.component.ErrorList().size(), 1u);
    // Record 4 was read before the fault appeared but must not be kept; record 3 from the first
    // batch has to survive both this call and the error-only one.
    EXPECT_THROW(l.component.GetMoreList(), EListError);
    ASSERT_EQ(l.component.Records().Count(), 1);
    EXPECT_EQ(l.component.Records()[0].IEN, "3");
}
