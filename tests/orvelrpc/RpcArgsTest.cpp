/*
 * Feeds argument vectors to ParseRpcArgs and checks the RpcArgs that comes back, or the message of
 * the RpcUsageError it throws. Parse lets such an error escape, which fails the test, while
 * UsageText catches it and hands over its text. The last test takes parsed parameters one step
 * further, through FillParams into a TParams.
 */
#include "RpcArgs.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {
RpcArgs Parse(std::vector<std::string> a) { return ParseRpcArgs(a); }

// An accepted command line gives "", which contains none of the expected names, so a case that
// wrongly parses fails in the search for its name.
std::string UsageText(std::vector<std::string> a) {
    try {
        ParseRpcArgs(a);
    } catch (const RpcUsageError& e) {
        return e.Message;
    }
    return "";
}
} // namespace

TEST(RpcArgs, OptionsAndProcedure) {
    const RpcArgs r = Parse({"-s", "10.0.0.5", "-p", "9300", "--rpc-version", "1.1", "-t", "45", "--callback", "-n",
                             "7", "--raw", "--av", "-", "--division", "512A", "--context", "LUMQ JOVR3", "ZZ ECHO"});
    EXPECT_EQ(*r.Server, "10.0.0.5");
    EXPECT_EQ(*r.Port, 9300);
    EXPECT_EQ(r.RpcVersion, "1.1");
    EXPECT_EQ(*r.TimeOut, 45);
    EXPECT_TRUE(r.CallbackOnly);
    EXPECT_EQ(r.Repeat, 7);
    EXPECT_TRUE(r.Raw);
    EXPECT_EQ(*r.AvFile, "-");
    EXPECT_EQ(r.Division, "512A");
    EXPECT_EQ(*r.Context, "LUMQ JOVR3");
    EXPECT_EQ(r.Procedure, "ZZ ECHO");
    EXPECT_TRUE(r.Params.empty());
    // Without -s the optional stays unset, so a caller can tell an option left out from one given.
    EXPECT_FALSE(Parse({"X"}).Server.has_value());
}

TEST(RpcArgs, ParameterSlots) {
    // Ten arguments follow the procedure but make eight slots: "+2=" and "+Sub=z" join the list
    // opened by "list:1=x=y".
    const RpcArgs r = Parse({"P", "literal:a=b", "reference:", "stream:s", "empty", "undefined", "list:1=x=y", "+2=",
                             "+Sub=z", "global:g=1", "list:"});
    ASSERT_EQ(r.Params.size(), 8u);
    EXPECT_EQ(r.Params[0].Type, literal);
    EXPECT_EQ(r.Params[0].Value, "a=b");
    EXPECT_EQ(r.Params[1].Type, reference);
    EXPECT_EQ(r.Params[1].Value, "");
    EXPECT_EQ(r.Params[2].Type, stream);
    EXPECT_EQ(r.Params[3].Type, empty);
    EXPECT_EQ(r.Params[4].Type, undefined);
    EXPECT_EQ(r.Params[5].Type, list);
    using E = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(r.Params[5].Entries, (E{{"1", "x=y"}, {"2", ""}, {"Sub", "z"}}));  // subscript ends at the first "="
    EXPECT_EQ(r.Params[6].Type, global);
    EXPECT_EQ(r.Params[6].Entries, (E{{"g", "1"}}));
    EXPECT_EQ(r.Params[7].Type, list);
    // A bare "list:" is a valid empty list, whereas "list:noequals" is refused in the cases below.
    EXPECT_TRUE(r.Params[7].Entries.empty());
}

TEST(RpcArgs, UsageErrorsNameTheArgument) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* named;
    };
    // The third field must occur in the message. It is usually the offending argument, but a count
    // of 0 is reported by its option, -n.
    const Case cases[] = {
        {"a port that is no number", {"-p", "abc", "X"}, "abc"},
        {"a port above 65535", {"-p", "70000", "X"}, "70000"},
        {"an unknown option", {"--bogus", "X"}, "--bogus"},
        {"a list entry without a list", {"X", "+1=a"}, "+1=a"},
        {"a list without \"=\"", {"X", "list:noequals"}, "list:noequals"},
        {"an unknown kind", {"X", "lit:1"}, "lit:1"},
        {"a list entry without a subscript", {"X", "list:=v"}, "list:=v"},
        {"an option without its value", {"-s"}, "-s"},
        {"no procedure", {}, "PROCEDURE"},
        {"a repeat count of 0", {"-n", "0", "X"}, "-n"},
        {"both modes", {"--callback", "--single-only", "X"}, "--single-only"},
        {"a list entry after a literal", {"X", "literal:1", "+2=b"}, "+2=b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string msg = UsageText(c.args);
        EXPECT_NE(msg.find(c.named), std::string::npos) << "'" << msg << "' should name " << c.named;
    }
}

TEST(RpcArgs, FillParamsBuildsSlotsInOrder) {
    TParams params(nullptr);
    // Lies past the three slots filled next, so the count of 3 shows that earlier contents are
    // dropped.
    params[9].Value = "stale";
    FillParams(Parse({"P", "literal:7", "undefined", "list:1=A", "+2=B"}).Params, params);
    ASSERT_EQ(params.GetCount(), 3);
    EXPECT_EQ(params[0].PType, literal);
    EXPECT_EQ(params[0].Value, "7");
    // The undefined parameter keeps its position, which leaves the list at index 2.
    EXPECT_EQ(params[1].PType, undefined);
    EXPECT_EQ(params[2].PType, list);
    EXPECT_EQ(params[2].Mult().GetCount(), 2);
    EXPECT_EQ(params[2].Mult()["2"], "B");
}
