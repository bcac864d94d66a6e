// The three components against the simulated server and its database fixture.
#include "MServer.h"
#include "ProcedureGroups.h"
#include "Trpcb.h"
#include "VQFinder.h"
#include "VQGets.h"
#include "VQLister.h"

#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <set>

using namespace orvel;

namespace {

// The tests read the fixture from the source tree, so the counts, names and entry numbers they
// expect (310 entries in file 200, for one) have to change together with demo.json.
std::string FixturePath() { return std::string(ORVEL_SOURCE_DIR) + "/tools/mserver/fixtures/demo.json"; }

// The simulated server with the demo fixture (its database section), and a broker signed on
// to it (the fixture's user 101 without codes) in the programs' context.
class DatabaseServer : public ::testing::Test {
protected:
    void SetUp() override {
        QJsonObject fixture = LoadFixture(FixturePath());
        // Changes the loaded copy only; the fixture file keeps its own sign-on setting.
        fixture["autoSignOn"] = "101";
        server = std::make_unique<MServer>(fixture, ProcedureGroups());
        // Port 0 lets the system choose a free port, which is known only once the server has
        // started. The broker is therefore given its port after this call.
        server->Start(0);
        broker = new TZUZIrezav(&window);
        broker->SetServer("127.0.0.1");
        broker->SetListenerPort(server->Port());
        broker->SetKernelLogIn(false);
        broker->SetConnected(true);
        // A failed ASSERT here ends SetUp and keeps the test body from running, but TearDown still
        // runs. The server and the broker exist by then, so it has something to stop and delete.
        ASSERT_TRUE(broker->Connected());
        ASSERT_TRUE(broker->CreateContext("LUMQ JOVR3"));
    }
    void TearDown() override {
        // Deleted while the server is still running and while window, which was passed as its
        // owner, still exists.
        delete broker;
        server->Stop();
    }

    TComponent window{nullptr};
    std::unique_ptr<MServer> server;
    TZUZIrezav* broker = nullptr;
};

// What one complete listing gave: calls counts GetList and the GetMoreList calls after it.
struct Listed {
    std::vector<std::string> iens, names;
    int calls = 0;
};

// Reads a list to its end, batch by batch. The records and the display rows of later batches are
// added to the earlier ones, so they are read once at the end and their numbers must agree.
Listed ListAll(TVQLister& lister) {
    Listed out;
    TVQDisplayList display;
    lister.GetList(&display);
    ++out.calls;
    while (lister.More()) {
        lister.GetMoreList(&display);
        ++out.calls;
        // Ends the loop if More never turns false; the longest listing expected here takes 310
        // calls.
        if (out.calls > 1000) break;
    }
    for (int i = 0; i < lister.Records().Count(); ++i) {
        out.iens.push_back(lister.Records()[i].IEN);
        out.names.push_back(lister.Records()[i].GetTObject(".01")->ExternalValue);
    }
    EXPECT_EQ(display.Count(), lister.Records().Count());
    return out;
}

} // namespace

TEST_F(DatabaseServer, BatchesGiveEveryEntryOnceInOrder) {
    TVQLister all(nullptr);
    all.SetZUZIrezav(broker);
    all.SetFileNumber("200");
    const Listed whole = ListAll(all);
    // Without a number set, one call brings the whole list, which then serves as the reference for
    // the batches below.
    EXPECT_EQ(whole.calls, 1);
    ASSERT_EQ(whole.iens.size(), 310u);
    EXPECT_TRUE(std::is_sorted(whole.names.begin(), whole.names.end()));
    // A set drops duplicates, so 310 different numbers among 310 entries means that none came
    // twice.
    EXPECT_EQ(std::set<std::string>(whole.iens.begin(), whole.iens.end()).size(), 310u);

    for (bool packed : {true, false})
        for (const char* batch : {"37", "1", "310"}) {
            TVQLister lister(nullptr);
            lister.SetZUZIrezav(broker);
            lister.SetFileNumber("200");
            lister.SetNumber(batch);
            if (packed) lister.SetListerOptions({loPackedResults});
            const Listed got = ListAll(lister);
            EXPECT_EQ(got.iens, whole.iens) << "packed " << packed << " batch " << batch;
            // 310 entries in batches of 37 take 9 calls: 8 full ones make 296 and the ninth brings
            // 14. Batches of 1 take 310 calls and a batch of 310 takes one, so no extra empty call
            // follows a last batch that is exactly full.
            EXPECT_EQ(got.calls, batch == std::string("37") ? 9 : batch == std::string("1") ? 310 : 1);
        }

    TVQLister back(nullptr);
    back.SetZUZIrezav(broker);
    back.SetFileNumber("200");
    back.SetNumber("50");
    back.SetListerFlags({lfBackwards});
    // Compared by entry number, so entries with the same name, such as 6 and 7, must come in
    // reverse order too.
    std::vector<std::string> reversed(whole.iens.rbegin(), whole.iens.rend());
    EXPECT_EQ(ListAll(back).iens, reversed);
}

TEST_F(DatabaseServer, ListerFieldsIndexValuesWriteIdentifiersAndPart) {
    TVQLister lister(nullptr);
    lister.SetZUZIrezav(broker);
    lister.SetFileNumber("200");
    lister.FieldNumbers() = TStringList{{".01", "4"}};
    lister.DisplayFields() = TStringList{{".01", "4"}};
    lister.PartList() = TStringList{{"SMITH"}};
    lister.SetListerOptions({loReturnWriteIDs, loReturnIXValues});
    TVQDisplayList display;
    lister.GetList(&display);
    ASSERT_EQ(lister.Records().Count(), 3);
    // The part SMITH matches entries 6, 7 and 8; this is the second of the two named SMITH,JOHN,
    // and the index value read with it is the name.
    const TVQRecordObj& r = lister.Records()[1];
    EXPECT_EQ(r.IEN, "7");
    EXPECT_EQ(r.VQIXExternalValues.Lines(), std::vector<std::string>{"SMITH,JOHN"});
    EXPECT_EQ(r.VQWIDValues().Lines(), std::vector<std::string>{"TITLE: PORTER"});
    EXPECT_EQ(display.Text(2), "SMITHSON,JANE    FEMALE");
    EXPECT_EQ(lister.IDFields(), (std::vector<std::string>{".01", "4"}));

    lister.SetListerFlags({lfInternal});
    lister.SetListerOptions({loPackedResults, loReturnWriteIDs});
    lister.GetList(&display);
    // The same display list is used again: row 2 shows the new internal value F, so GetList
    // replaced the old rows instead of adding to them.
    EXPECT_EQ(display.Text(2), "SMITHSON,JANE    F");
    EXPECT_EQ(lister.GetRecord("8")->VQWIDValues().Lines(), std::vector<std::string>{"TITLE: NURSE"});

    // Settings stay from call to call, so the part must go before the index is changed, or SMITH
    // would be looked for in the C index.
    lister.PartList().Clear();
    lister.SetVQIndex("C");
    lister.SetNumber("2");
    lister.GetList();
    EXPECT_TRUE(lister.More());
    EXPECT_EQ(lister.FromList().Lines(), std::vector<std::string>{"AA"});

    // An identifier brings the write identifiers without loReturnWriteIDs (this server adds the
    // values of the identifier's fields); a screen and a quick list leave the list as it is.
    lister.SetVQIndex("");
    // Takes back the batch size of 2; otherwise only two of the three SMITH entries would come.
    lister.SetNumber("*");
    lister.PartList() = TStringList{{"SMITH"}};
    lister.SetListerFlags({});
    lister.SetListerOptions({loQuickList});
    lister.SetScreen("I $P(^(0),U,2)=\"F\"");
    lister.SetIdentifier("4");
    lister.GetList();
    ASSERT_EQ(lister.Records().Count(), 3);
    EXPECT_EQ(lister.GetRecord("8")->VQWIDValues().Lines(), (std::vector<std::string>{"TITLE: NURSE", "FEMALE"}));
}

// One lister goes through three failing calls. The error list has one entry after each, so a new
// GetList drops the errors of the call before.
TEST_F(DatabaseServer, UnknownFileFieldOrIndexGiveErrors) {
    TVQLister lister(nullptr);
    lister.SetZUZIrezav(broker);
    lister.SetFileNumber("999");
    lister.GetList();
    ASSERT_EQ(lister.ErrorList().size(), 1u);
    EXPECT_EQ(lister.ErrorList()[0]->ErrorNumber, "401");
    EXPECT_EQ(lister.ErrorList()[0]->MessageLines.Lines(), std::vector<std::string>{"File #999 does not exist."});
    EXPECT_EQ(lister.Records().Count(), 0);

    lister.SetFileNumber("200");
    lister.FieldNumbers() = TStringList{{".01", "77"}};
    lister.GetList();
    ASSERT_EQ(lister.ErrorList().size(), 1u);
    EXPECT_EQ(lister.ErrorList()[0]->ErrorNumber, "501");
    EXPECT_EQ(lister.ErrorList()[0]->FieldNumber, "77");

    // A valid field list again, which leaves the index as the only unknown name in the request.
    lister.FieldNumbers() = TStringList{{".01"}};
    lister.SetVQIndex("ZZ");
    lister.GetList();
    ASSERT_EQ(lister.ErrorList().size(), 1u);
    EXPECT_EQ(lister.ErrorList()[0]->ErrorNumber, "202");
}

// The reader is given no field list here: the controls added with AddCtrl tell it which fields are
// wanted and where the values go.
TEST_F(DatabaseServer, RecordReaderFillsControlsAndHelp) {
    TVQGets gets(nullptr);
    gets.SetZUZIrezav(broker);
    gets.SetFileNumber("200");
    gets.SetIENS("1");
    QLineEdit name, sex;
    QPlainTextEdit notes;
    gets.AddCtrl(&name, ".01");
    gets.AddCtrl(&sex, "4");
    gets.AddCtrl(&notes, "20");
    gets.SetGetsOptions({goDDHelp});
    gets.GetAndFill();
    EXPECT_TRUE(gets.ErrorList().empty());
    EXPECT_EQ(name.text(), "ADAMS,ALICE");
    EXPECT_EQ(sex.text(), "FEMALE");
    // Without flags both forms of the value arrive: the control shows FEMALE while the field
    // object also holds F.
    EXPECT_EQ(gets.GetField("4")->InternalValue, "F");
    EXPECT_EQ(notes.toPlainText(), "Works in the admissions office.\nPrefers mornings.\nSpeaks French.");
    // The help asked for with goDDHelp ends up as the control's tooltip.
    EXPECT_EQ(sex.toolTip(), "Choose M for male or F for female.");
    EXPECT_TRUE(gets.HelpAvailable());

    // The same controls are filled again from another record, and the three note lines of record 1
    // are replaced, not added to.
    gets.SetIENS("5,");
    gets.GetAndFill();
    EXPECT_EQ(name.text(), "EVANS,EMMA");
    EXPECT_EQ(notes.toPlainText(), "Night shift.");

    gets.SetIENS("4000");
    gets.GetData();
    ASSERT_EQ(gets.ErrorList().size(), 1u);
    EXPECT_EQ(gets.ErrorList()[0]->ErrorNumber, "601");
    // The error names the record with the comma that SetIENS added to "4000".
    EXPECT_EQ(gets.ErrorList()[0]->IENS, "4000,");

    TVQGets plain(nullptr);
    plain.SetZUZIrezav(broker);
    plain.SetFileNumber("200");
    plain.SetIENS("2");
    plain.FieldNumbers() = TStringList{{"4"}};
    plain.SetGetsFlags({gfExternal});
    plain.GetData();
    EXPECT_EQ(plain.GetField("4")->ExternalValue, "MALE");
    // With only the external form requested, the internal value stays empty.
    EXPECT_EQ(plain.GetField("4")->InternalValue, "");
    plain.SetGetsFlags({gfInternal});
    plain.GetData();
    EXPECT_EQ(plain.GetField("4")->InternalValue, "M");
}

TEST_F(DatabaseServer, FinderMatches) {
    TVQFinder finder(nullptr);
    finder.SetZUZIrezav(broker);
    finder.SetFileNumber("200");
    struct Case {
        const char* what;
        std::string value;
        TFinderFlags flags;
        std::vector<std::string> want;
    } cases[] = {
        {"the start of a name, in lower case", "smith", {}, {"6", "7", "8"}},
        {"a whole name", "SMITH,JOHN", {}, {"6", "7"}},
        {"a whole name, exact match", "SMITH,JOHN", {fnfXactMatch}, {"6", "7"}},
        {"a whole name, only exact", "SMITH,JOHN", {fnfOnlyExact}, {"6", "7"}},
        {"another name, only exact", "SMITHS", {fnfOnlyExact}, {"8"}},
        {"a quick lookup", "smith", {fnfQuickLookup}, {}},
        {"every index: found through the C index", "PO", {fnfMultipleIndex, fnfXactMatch}, {"9"}},
        {"the B index alone", "PO", {fnfXactMatch}, {}},
        {"an entry number", "3", {fnfAllowNumeric}, {"3"}},
    };
    // One finder serves all the cases, so value and flags are set afresh each time and the records
    // of the previous case must be gone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        finder.SetValue(c.value);
        finder.SetFinderFlags(c.flags);
        TVQDisplayList display;
        finder.GetFinderList(&display);
        std::vector<std::string> got;
        for (int i = 0; i < finder.Records().Count(); ++i) got.push_back(finder.Records()[i].IEN);
        EXPECT_EQ(got, c.want) << c.value;
        EXPECT_FALSE(finder.More());
    }
    finder.SetValue("SMITH");
    // Clears fnfAllowNumeric, left by the last case. SMITH then matches three entries, and the
    // limit of 2 below leaves one over, so More is true.
    finder.SetFinderFlags({});
    finder.SetNumber("2");
    finder.SetFinderOptions({foReturnWriteIDs});
    TVQDisplayList display;
    finder.GetFinderList(&display);
    EXPECT_TRUE(finder.More());
    ASSERT_EQ(display.Count(), 2);
    EXPECT_EQ(display.Text(0), "SMITH,JOHN");
    EXPECT_EQ(finder.GetRecord("6")->VQWIDValues().Lines(), std::vector<std::string>{"TITLE: CLERK"});
}
