/*
 * Runs host lookups against a scripted resolver and checks the result code, the outcome text, what
 * the address panel is told and the state the instance is left in. Most tests take an instance
 * with libOpen, call libGetHostIP1 and then look at WRec[1]. The fake answers come through timers,
 * so they arrive only because the waiting call runs the event loop. Resolver, panel hook, cursor
 * hooks, clock and the WRec table are global, so a test that replaces one puts it back and closes
 * its instance, and the next open gets record 1 again.
 */
#include "FakeResolver.h"
#include "RpcNet.h"
#include "Rpcconf1.h"

#include "Clock.h"
#include "Cursor.h"

#include <QTimer>
#include <gtest/gtest.h>

using namespace orvel;

namespace {

// Collects the texts sent to the address panel for as long as it lives. The hook holds this
// object's address, so a copied or moved recorder would leave the hook pointing at the old one.
struct PanelRecorder {
    std::vector<std::string> Texts;
    // The hook found at construction; the destructor puts it back, so recorders must end in the
    // reverse order of their making.
    TAddressPanelHook old;
    PanelRecorder() { old = SetAddressPanelHook([this](const std::string& t) { Texts.push_back(t); }); }
    ~PanelRecorder() { SetAddressPanelHook(std::move(old)); }
};

} // namespace

TEST(HostLookup, ResultsAndTexts) {
    FakeResolver resolver;
    resolver.Known["alpha.example"] = {"10.0.0.7", "10.0.0.8"};
    int hourglass = 0, restored = 0;
    // The first hook answers true while every hourglass has been matched by a restore. The hooks
    // refer to local counters, so they must be replaced before this test returns.
    SetCursorHooks(CursorHooks{[&] { return hourglass == restored; }, [&] { ++hourglass; }, [&] { ++restored; }, [] {}});
    struct Case {
        const char* what;
        std::string name;
        int result;
        std::string outcome;
        bool looksUp;
        bool panelUnknown;
    };
    // A name that is not found still gives 0, with "Unknown!" as the text; only the missing name
    // gives -1. A caller therefore has to read the text, not just the result.
    const Case cases[] = {
        {"no name", "", -1, "No Name to Resolve!", false, false},
        {"a dotted address: no lookup", "10.1.2.3", 0, "10.1.2.3", false, false},
        {"a name found", "alpha.example", 0, "10.0.0.7", true, false},
        {"a name not found", "nowhere.example", 0, "Unknown!", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PanelRecorder panel;
        // One resolver serves all the cases, so its list is emptied for the count below to cover
        // this case alone.
        resolver.Asked.clear();
        const int inst = libOpen();
        EXPECT_EQ(inst, 1);
        EXPECT_TRUE(WRec[1].InUse);
        // A value no case expects, which shows that the outcome is written even when the call
        // returns -1.
        std::string outcome = "stale";
        EXPECT_EQ(libGetHostIP1(inst, c.name, outcome), c.result);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(resolver.Asked.size(), c.looksUp ? 1u : 0u);
        EXPECT_EQ(panel.Texts, c.panelUnknown ? std::vector<std::string>{"Unknown!"} : std::vector<std::string>{});
        EXPECT_FALSE(WRec[1].CallWait);
        libClose(inst);
        EXPECT_FALSE(WRec[1].InUse);
    }
    // Without this check the next one would also pass if the hooks were never called, as 0 equals
    // 0.
    EXPECT_GT(hourglass, 0);
    EXPECT_EQ(hourglass, restored);  // the cursor comes back on every return
    SetCursorHooks(CursorHooks{});
}

TEST(HostLookup, SecondLookupWhilePendingIsCallInProgress) {
    FakeResolver resolver;
    resolver.Silent = {"first.example"};
    resolver.Known["later.example"] = {"10.0.0.3"};
    const int inst = libOpen();
    int nestedResult = 0;
    std::string nestedOutcome, nestedViaServerIP, emptyOutcome;
    // Queued before the lookup starts, this runs once the first lookup waits in the event loop, so
    // the calls in it are nested inside that lookup.
    QTimer::singleShot(0, [&] {
        // A failed assertion leaves only this lambda; the first lookup would then go unanswered
        // until its time limit.
        ASSERT_TRUE(WRec[1].CallWait);
        nestedResult = libGetHostIP1(inst, "second.example", nestedOutcome);
        // The empty name is refused before the pending call is considered, hence its own text
        // instead of "Call in Progress".
        libGetHostIP1(inst, "", emptyOutcome);
        // A different instance is refused as well, so one pending lookup blocks them all.
        nestedViaServerIP = GetServerIP("second.example");  // opens and closes its own instance
        ASSERT_EQ(resolver.HeldAnswers.size(), 1u);
        resolver.HeldAnswers[0]({"10.0.0.1"});  // now the first lookup gets its answer
    });
    std::string outcome;
    EXPECT_EQ(libGetHostIP1(inst, "first.example", outcome), 0);
    EXPECT_EQ(outcome, "10.0.0.1");
    EXPECT_EQ(nestedResult, -1);
    EXPECT_EQ(nestedOutcome, "Call in Progress");
    EXPECT_EQ(emptyOutcome, "No Name to Resolve!");
    EXPECT_EQ(nestedViaServerIP, "Call in Progress");
    EXPECT_EQ(resolver.Asked, std::vector<std::string>{"first.example"});  // the nested calls started none
    // The record keeps the id the resolver returned, here 101, as the fake counts up from 100
    // before each lookup.
    EXPECT_EQ(WRec[1].hTCP, resolver.HeldIds[0]);

    EXPECT_EQ(libGetHostIP1(inst, "later.example", outcome), 0);  // the instance is free again
    EXPECT_EQ(outcome, "10.0.0.3");
    libClose(inst);
}

TEST(HostLookup, ResolverThatNeverAnswersEndsAfterTheTimeLimit) {
    FakeResolver resolver;
    resolver.Silent = {"hang.example"};
    resolver.Known["ok.example"] = {"10.0.0.5"};
    PanelRecorder panel;
    std::vector<int64_t> readings;
    int64_t now = 50000;
    // The first reading is 51000. Readings go in steps of 1000, so the two bounds on the wait
    // below leave only 10000: the last reading must be 61000.
    auto oldClock = SetMillisecondSource([&] {
        now += 1000;  // every look at the clock finds a second gone
        readings.push_back(now);
        return now;
    });
    const int inst = libOpen();
    std::string outcome;
    EXPECT_EQ(libGetHostIP1(inst, "hang.example", outcome), 0);
    // Put back before the checks, because the source refers to locals and an assertion may leave
    // the test early.
    SetMillisecondSource(oldClock);
    EXPECT_EQ(outcome, "Unknown!");
    EXPECT_EQ(panel.Texts, std::vector<std::string>{"Unknown!"});
    ASSERT_EQ(resolver.HeldIds.size(), 1u);
    // The lookup given up is also aborted at the resolver, once and by its own id.
    EXPECT_EQ(resolver.Aborted, std::vector<int>{resolver.HeldIds[0]});
    ASSERT_GE(readings.size(), 2u);
    const int64_t waited = readings.back() - readings.front();
    EXPECT_EQ(HostLookupTimeLimit, 10000);
    EXPECT_GE(waited, 10000);  // not given up before the limit
    EXPECT_LT(waited, 11000);  // nor long after it
    EXPECT_FALSE(WRec[1].CallWait);

    // The answer that comes after all is dropped; the next lookup is not disturbed.
    resolver.HeldAnswers[0]({"10.9.9.9"});
    // The late answer finds no lookup waiting, so the record keeps the text of the one that ran
    // out.
    EXPECT_EQ(WRec[1].chrTemp, "Unknown!");
    EXPECT_FALSE(WRec[1].CallWait);
    EXPECT_EQ(libGetHostIP1(inst, "ok.example", outcome), 0);
    EXPECT_EQ(outcome, "10.0.0.5");
    libClose(inst);
}

TEST(HostLookup, RealResolverFindsLocalhost) {
    // The system resolver answers "localhost" from the hosts file (on its own thread, the answer
    // through the event loop): no network name service is involved.
    const int inst = libOpen();
    std::string outcome;
    // No FakeResolver is made here, and those of other tests restore the former resolver when they
    // end.
    EXPECT_EQ(libGetHostIP1(inst, "localhost", outcome), 0);
    EXPECT_EQ(outcome, "127.0.0.1");
    libClose(inst);
}

TEST(HostLookup, DottedAddressesAndServerIP) {
    struct Case {
        const char* what;
        std::string text;
        bool expected;
    };
    // The strict check: four parts of one to three digits, each at most 255.
    const Case dotted[] = {
        {"an address", "10.1.2.3", true},
        {"the highest", "255.255.255.255", true},
        {"the lowest", "0.0.0.0", true},
        {"a part above 255", "256.1.2.3", false},
        {"three parts", "1.2.3", false},
        {"a dot at the end", "1.2.3.4.", false},
        {"an empty part", "1..2.3", false},
        {"five parts", "1.2.3.4.5", false},
        {"a part of four digits", "1234.1.1.1", false},
        {"letters", "a.b.c.d", false},
        {"empty", "", false},
    };
    for (const auto& [what, text, expected] : dotted) {
        SCOPED_TRACE(what);
        EXPECT_EQ(IsDottedAddress(text), expected) << text;
    }

    // Digits and dots only, as the system tells an address from a name.
    const Case ip[] = {
        {"empty", "", true},
        {"an address", "10.1.2.3", true},
        {"digits alone", "999", true},
        {"dots alone", "...", true},
        {"a letter after an address", "10.1.2.3a", false},
        {"a name", "host", false},
        {"a minus sign", "-1", false},
    };
    for (const auto& [what, text, expected] : ip) {
        SCOPED_TRACE(what);
        EXPECT_EQ(IsIPAddress(text), expected) << text;
    }

    FakeResolver resolver;
    resolver.Known["beta.example"] = {"10.0.0.2"};
    EXPECT_EQ(GetServerIP("999"), "999");  // digits and dots are taken as they are
    EXPECT_EQ(GetServerIP("beta.example"), "10.0.0.2");
    EXPECT_EQ(GetServerIP("gone.example"), "Unknown!");
    // "999" is missing from the list, so it never reached the resolver.
    EXPECT_EQ(resolver.Asked, (std::vector<std::string>{"beta.example", "gone.example"}));
    EXPECT_FALSE(WRec[1].InUse);
}

// IPv6: an address, bare or in brackets, comes back as it is without a lookup; a name's address
// is given as text whatever its family; a malformed address is never looked up and says so, in
// the address panel too.
TEST(HostLookup, IPv6AddressesAndMalformedOnes) {
    FakeResolver resolver;
    // The first address is the one given, so the IPv6 one wins over the IPv4 one after it.
    resolver.Known["six.example"] = {"fd00::18", "10.0.0.18"};
    struct Case {
        const char* what;
        const char* name;
        const char* outcome;
        bool looksUp;
        bool panelShows;
    } cases[] = {
        {"an IPv6 address", "fd00::17", "fd00::17", false, false},
        {"an IPv6 address in brackets", "[fd00::17]", "[fd00::17]", false, false},
        {"a link-local address with its interface", "fe80::1%eth0", "fe80::1%eth0", false, false},
        {"a name with an IPv6 address", "six.example", "fd00::18", true, false},
        {"a letter that is no hex digit", "::g", "not a valid address", false, true},
        {"an open bracket", "[::1", "not a valid address", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PanelRecorder panel;
        resolver.Asked.clear();
        const int inst = libOpen();
        std::string outcome;
        // Malformed addresses give 0 too; only the text tells them apart.
        EXPECT_EQ(libGetHostIP1(inst, c.name, outcome), 0);
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(resolver.Asked.size(), c.looksUp ? 1u : 0u);
        EXPECT_EQ(panel.Texts, c.panelShows ? std::vector<std::string>{c.outcome} : std::vector<std::string>{});
        libClose(inst);
        // Comes after the checks on Asked and the panel, since this call may add to both.
        EXPECT_EQ(GetServerIP(c.name), c.outcome);
    }
}
