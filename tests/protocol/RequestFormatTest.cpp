/*
 * Pins, byte for byte, the requests that TPZKRequestEncoder builds from a TParams: BuildPar's
 * "[PZK]" format, BuildPar1's "{PZK}" callback format, and the connect and close requests.
 * Expected strings are put together from length-prefixed pieces, so a changed digit count, type
 * digit or terminator shows up as a mismatch. Building can write back into the parameters it is
 * given, which is why several tests look at them again after the call. Requests that cannot be
 * encoded are refused with an exception, and ErrorText turns that into a string to compare.
 */
#include "Exceptions.h"
#include "TrpcbError.h"
#include "Wsockc.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace orvel;

namespace {

// One byte with the given value, 0 to 255. The count-and-character constructor keeps a zero byte,
// which a C string would drop.
std::string Byte(int value) { return std::string(1, static_cast<char>(value)); }

// Gives "no error" when f returns normally, so a test that expects a refusal also fails when the
// encoder accepts the input. An EBrokerError has its code put in front of the message; exceptions
// of other types pass through.
std::string ErrorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const EBrokerError& e) {
        return "EBrokerError " + std::to_string(e.Code) + ": " + e.Message;
    } catch (const Exception& e) {
        return e.Message;
    }
    return "no error";
}

// Parameter 0 a literal "7", parameter 1 a list 1 -> A, 2 -> B.
void FillWorkedExample(TParams& params) {
    params[0].PType = literal;
    params[0].Value = '7';
    params[1].PType = list;
    params[1].Mult().SetFMultiple("1", "A");
    params[1].Mult().SetFMultiple("2", "B");
}

// The callback request of procedure "X", version "0", around the given items and entries.
std::string CallbackCall(const std::string& items, int f, const std::string& entries) {
    // Built from the inside out, as each length counts what it encloses. Without items: "00000"
    // for the items, then "0X^00000" is 8 bytes, and with its prefix and the 10-byte header that
    // gives 23, so packed is 28 bytes long.
    TPZKRequestEncoder e;
    const std::string packed = e.StrPack("007PZK;;;;" + e.StrPack(std::to_string(f) + "X^" + e.StrPack(items, 5), 5), 5);
    const std::string version = "|" + Byte(1) + "0";
    // Counts everything after the size field: without items or entries 3 + 28 + 0 = 31, sent as
    // "00031".
    std::string size = std::to_string(version.size() + packed.size() + entries.size());
    // Needs a size of at most five digits, as the unsigned subtraction would wrap for a longer
    // one.
    size.insert(0, 5 - size.size(), '0');
    return "{PZK}" + size + version + packed + entries;
}

// The start of every single-connection request for procedure "X", version "0": both carry a length
// byte of 1. The parameter part follows it directly.
const std::string SingleHead = "[PZK]1130" "2" + Byte(1) + "0" + Byte(1) + "X";

}  // namespace

TEST(RequestFormat, WorkedExampleSingleConnection) {
    TParams params(nullptr);
    FillWorkedExample(params);
    TPZKRequestEncoder e;
    // "5" opens the parameter part. Each parameter is its type digit, its contents with
    // three-digit lengths, and a closing "f"; "t" stands between two entries of a list, and byte 4
    // ends the request. The 13 is the length of the procedure name.
    const std::string expected = "[PZK]" "11" "3" "0" "2" + Byte(1) + "0" + Byte(13) + "LUMQ ELIG MSG" + "5" +
                                 "0" "001" "7" "f" +
                                 "2" "001" "1" "001" "A" "t" "001" "2" "001" "B" "f" + Byte(4);
    EXPECT_EQ(e.BuildPar("LUMQ ELIG MSG", "0", &params), expected);
    EXPECT_EQ(params[1].Value, "");  // only the callback format marks list values
}

TEST(RequestFormat, WorkedExampleCallback) {
    TParams params(nullptr);
    FillWorkedExample(params);
    TPZKRequestEncoder e;
    // The lengths nest: the items are 5 + 6 = 11 bytes; the call is 1 + 13 + 1 + 5 + 11 = 31; with
    // the 10-byte header and its own prefix that is 46. The size is 3 for the version, 51 for the
    // packed part and 19 for the entries, 73 in all. The list's entries stand after the packed
    // part, and ".x" holds their place among the items.
    const std::string expected = std::string("{PZK}") + "00073" + "|" + Byte(1) + "0" + "00046" + "007" "PZK;;;;" +
                                 "00031" "1" "LUMQ ELIG MSG" "^" "00011" "002" "0" "7" "003" "2" ".x" +
                                 "001" "1" "001" "A" "001" "2" "001" "B" "000";
    EXPECT_EQ(e.BuildPar1("LUMQ ELIG MSG", "0", &params), expected);
    EXPECT_EQ(params[1].Value, ".x");
    EXPECT_EQ(params[0].Value, "7");
}

TEST(RequestFormat, LengthPrefixedForms) {
    TPZKRequestEncoder e;
    // LPack and StrPack write the length in as many decimal digits as asked for, SPack in a single
    // byte. The longest strings that fit are therefore 999 bytes for three digits and 255 for
    // SPack.
    EXPECT_EQ(LPack("abc", 3), "003abc");
    EXPECT_EQ(LPack("", 3), "000");
    EXPECT_EQ(LPack("abc", 5), "00003abc");
    EXPECT_EQ(LPack(std::string(999, 'v'), 3), "999" + std::string(999, 'v'));
    EXPECT_EQ(SPack(""), Byte(0));
    EXPECT_EQ(SPack("#BYE#"), Byte(5) + "#BYE#");
    EXPECT_EQ(SPack(std::string(255, 'p')), Byte(255) + std::string(255, 'p'));
    EXPECT_EQ(e.StrPack("PZK;;;;", 3), "007PZK;;;;");
    EXPECT_EQ(e.StrPack("", 5), "00000");
    // An empty version is replaced by "0", so its length byte is 1 and not 0.
    EXPECT_EQ(e.VarPack(""), "|" + Byte(1) + "0");
    EXPECT_EQ(e.VarPack("1.108"), "|" + Byte(5) + "1.108");
    EXPECT_EQ(e.BuildHdr("PZK", "", "", ""), "007PZK;;;;");
    // "0020a" packs to 10 bytes, and "0X^" before it makes the 13 of the outer length.
    EXPECT_EQ(e.BuildApi("X", "0020a", 0), "000130X^000050020a");
}

TEST(RequestFormat, LengthLimits) {
    TPZKRequestEncoder e;
    // The 4 in the message is the number of digits in the length 1000, not the length itself.
    // SPack and VarPack report the length, 256.
    EXPECT_EQ(ErrorText([] { LPack(std::string(1000, 'v'), 3); }),
              "In generation of message to server, call to LPack where Length of string of 4 chars exceeds number "
              "of chars for output length (3)");
    EXPECT_EQ(ErrorText([] { SPack(std::string(256, 'p')); }),
              "In generation of message to server, call to SPack with Length of string of 256 chars which exceeds "
              "max of 255 chars");
    // A length that does not fit would make the server misread the request: refused.
    EXPECT_EQ(ErrorText([&] { e.StrPack(std::string(1000, 'v'), 3); }),
              "In generation of message to server, call to StrPack where Length of string of 4 chars exceeds number "
              "of chars for output length (3)");
    EXPECT_EQ(ErrorText([&] { e.VarPack(std::string(256, 'v')); }),
              "In generation of message to server, call to VarPack with Length of string of 256 chars which exceeds "
              "max of 255 chars");
}

TEST(RequestFormat, ValueAndNameLimitsInTheSingleConnectionFormat) {
    TPZKRequestEncoder e;
    TParams params(nullptr);
    params[0].PType = literal;
    params[0].Value = std::string(999, 'v');
    EXPECT_NE(e.BuildPar("X", "0", &params).find("0999" + std::string(999, 'v') + "f"), std::string::npos);
    // One character more than the 999 that three digits can express.
    params[0].Value += 'v';
    EXPECT_EQ(ErrorText([&] { e.BuildPar("X", "0", &params); }),
              "In generation of message to server, call to LPack where Length of string of 4 chars exceeds number "
              "of chars for output length (3)");

    // Offset 12 is the name's length byte: 5 for "[PZK]", 4 for "1130", 1 for "2" and 2 for the
    // version with its length byte.
    EXPECT_EQ(e.BuildPar(std::string(255, 'N'), "0", nullptr).substr(12, 1), Byte(255));
    EXPECT_EQ(ErrorText([&] { e.BuildPar(std::string(256, 'N'), "0", nullptr); }),
              "In generation of message to server, call to SPack with Length of string of 256 chars which exceeds "
              "max of 255 chars");
}

TEST(RequestFormat, CallWithoutParameters) {
    TPZKRequestEncoder e;
    TParams onlyUndefined(nullptr);
    // A parameter counts by its type: while that is undefined, a value set on it is ignored and
    // the request equals the one for a null list.
    onlyUndefined[2].Value = "set, but the type is not";
    // The cast gives both elements of the braced list the same type, which the range loop needs to
    // deduce it.
    for (TParams* params : {static_cast<TParams*>(nullptr), &onlyUndefined}) {
        EXPECT_EQ(e.BuildPar("X", "0", params), SingleHead + "54f" + Byte(4));
        const std::string callback = e.BuildPar1("X", "0", params);
        EXPECT_EQ(callback, CallbackCall("", 0, ""));
        // The request ends with the empty item field, without the "000" that closes a list's
        // entries.
        EXPECT_EQ(callback.substr(callback.size() - 7), "X^00000");
    }
}

TEST(RequestFormat, ItemsOfEachType) {
    // One parameter type with its expected text in both formats. In the single-connection text the
    // leading "5" opens the parameter part, so "50002abf" is type 0, length 2, "ab", end. In a
    // callback item the length comes first and counts the type digit too: "0030ab" is 3 bytes, "0"
    // and "ab".
    struct Case {
        const char* what;
        TParamType type;
        std::string value;
        std::string single;    // the parameter part
        std::string callback;  // the items
    };
    const Case cases[] = {
        {"an empty literal", literal, "", "50000f", "0010"},
        {"a literal", literal, "ab", "50002abf", "0030ab"},
        {"a reference", reference, "ab", "51002abf", "0031ab"},
        {"a stream", stream, "ab", "55002abf", ""},
        {"an empty parameter: its value is not sent", empty, "ab", "54f", ""},
        {"a global", global, "", "53000f", ""},
        {"an empty list", list, "", "52000f", "0032.x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TPZKRequestEncoder e;
        TParams params(nullptr);
        params[0].PType = c.type;
        params[0].Value = c.value;
        EXPECT_EQ(e.BuildPar("X", "0", &params), SingleHead + c.single + Byte(4)) << static_cast<int>(c.type);
        // Only a list sets the flag to 1 and adds entries after the packed part; an empty one
        // still sends the closing "000". Stream, empty and global leave no trace in this format.
        EXPECT_EQ(e.BuildPar1("X", "0", &params), CallbackCall(c.callback, c.type == list ? 1 : 0, c.type == list ? "000" : ""))
            << static_cast<int>(c.type);
    }
}

TEST(RequestFormat, GlobalEntries) {
    TPZKRequestEncoder e;
    TParams params(nullptr);
    params[0].PType = global;
    params[0].Mult().SetFMultiple("S1", "v1");
    params[0].Mult().SetFMultiple("S2", "");
    // A global is sent like a list, with type digit 3: "t" between the entries, "f" after the
    // last. The empty value of S2 goes out as one byte of value 1, with length 001.
    EXPECT_EQ(e.BuildPar("X", "0", &params), SingleHead + "53" "002S1" "002v1" "t" "002S2" "001" + Byte(1) + "f" + Byte(4));
    EXPECT_EQ(params[0].Mult()["S2"], Byte(1));
}

TEST(RequestFormat, EmptyEntryValuesAreSentAsByteOneAndKept) {
    for (bool callback : {false, true}) {
        TPZKRequestEncoder e;
        TParams params(nullptr);
        params[0].PType = list;
        params[0].Mult().SetFMultiple("k", "");
        const std::string request = callback ? e.BuildPar1("X", "0", &params) : e.BuildPar("X", "0", &params);
        EXPECT_NE(request.find("001k001" + Byte(1)), std::string::npos) << callback;
        // The replacement is written into the caller's own parameter, so the entry is no longer
        // empty after the call.
        EXPECT_EQ(params[0].Mult()["k"], Byte(1)) << callback;
    }
}

TEST(RequestFormat, TwoListsInACallbackCall) {
    TPZKRequestEncoder e;
    TParams params(nullptr);
    params[0].PType = list;
    params[0].Mult().SetFMultiple("a", "1");
    params[1].PType = literal;
    params[1].Value = "L";
    params[2].PType = list;
    params[2].Value = "overwritten";
    params[2].Mult().SetFMultiple("b", "2");
    params[2].Mult().SetFMultiple("c", "3");
    // Both lists have the same ".x" item; their entries follow in parameter order, each list
    // closed by its own "000". The flag stays 1 with two lists, so it is no count.
    EXPECT_EQ(e.BuildPar1("X", "0", &params),
              CallbackCall("0032.x" "0020L" "0032.x", 1, "001a0011" "000" "001b0012" "001c0013" "000"));
    EXPECT_EQ(params[2].Value, ".x");
}

TEST(RequestFormat, AListWithAnEmptySubscriptIsRefusedInBothFormats) {
    // The server would read the entries only up to the empty subscript: refused, not cut.
    for (const bool last : {false, true}) {
        TPZKRequestEncoder e;
        TParams params(nullptr);
        params[0].PType = list;
        params[0].Mult().SetFMultiple("a", "1");
        params[0].Mult().SetFMultiple("", "hidden");
        // The empty subscript is refused as the last entry as well as with another one after it;
        // the message then says "2 of 2" or "2 of 3".
        if (!last) params[0].Mult().SetFMultiple("b", "2");
        const std::string message = "In generation of message to server, a list parameter has an entry with an empty "
                                    "subscript (entry 2 of " + std::string(last ? "2" : "3") +
                                    "); the server would lose it and every entry after it";
        EXPECT_EQ(ErrorText([&] { e.BuildPar("X", "0", &params); }), message);
        EXPECT_EQ(ErrorText([&] { e.BuildPar1("X", "0", &params); }), message);
        // BuildPar1 would have set ".x" here, so the check must come before the marking.
        EXPECT_EQ(params[0].Value, "") << "nothing was changed";
    }
}

TEST(RequestFormat, BackwardsCompatibleRefusesGlobalEmptyAndStream) {
    const std::pair<TParamType, const char*> cases[] = {{global, "global"}, {empty, "empty"}, {stream, "stream"}};
    for (const auto& [type, name] : cases) {
        SCOPED_TRACE(name);
        TPZKRequestEncoder e;
        e.IsBackwardsCompatible = true;
        TParams params(nullptr);
        params[0].PType = literal;
        // The empty literal at index 0 is legal with the flag set, so the error comes from the
        // type at index 1 alone. In the callback request it is the one item left, "0010".
        params[1].PType = type;
        EXPECT_EQ(ErrorText([&] { e.BuildPar("X", "0", &params); }),
                  std::string("EBrokerError 0: Use of ") + name +
                      " parameter type requires setting the TZUZIrezav IsBackwardsCompatible property to FALSE");
        // The callback format sends nothing for them and raises no error.
        EXPECT_EQ(e.BuildPar1("X", "0", &params), CallbackCall("0010", 0, ""));
    }
}

TEST(RequestFormat, EmptyRpcVersion) {
    TPZKRequestEncoder e;
    // CallbackCall writes version "0", which is what the callback format sends in place of an
    // empty version.
    EXPECT_EQ(e.BuildPar1("X", "", nullptr), CallbackCall("", 0, ""));
    // The single-connection format sends the zero length byte as it is.
    const std::string single = e.BuildPar("X", "", nullptr);
    EXPECT_EQ(single, "[PZK]1130" "2" + Byte(0) + Byte(1) + "X" "54f" + Byte(4));
}

TEST(RequestFormat, ZeroBytesAreEncodedWhole) {
    TPZKRequestEncoder e;
    TParams params(nullptr);
    params[0].PType = literal;
    // The explicit length 3 keeps the zero byte and the "b"; without it the string would end after
    // "a".
    params[0].Value = std::string("a\0b", 3);
    EXPECT_EQ(e.BuildPar("X", "0", &params), SingleHead + "50003" + std::string("a\0b", 3) + "f" + Byte(4));
}

TEST(RequestFormat, ConnectionAndClosingRequests) {
    TPZKRequestEncoder e;
    // The three values are literals: "0008" is type 0 and length 008. Unlike a procedure call, the
    // request starts with "10" and has "4" in place of the version.
    EXPECT_EQ(e.BuildConnectRequest("10.1.2.3", "WS1"),
              "[PZK]" "10" "3" "0" "4" + Byte(10) + "TCPConnect" + "5" "0008" "10.1.2.3" "f" "0001" "0" "f" "0003" "WS1" "f" +
                  Byte(4));
    EXPECT_EQ(e.BuildCloseRequest(), "[PZK]" "10" "3" "0" "4" + Byte(5) + "#BYE#" + Byte(4));

    // x = "TCPconnect^10.1.2.3^1234^WS1^" is 29 bytes; the size is 29 + 7 + 5.
    EXPECT_EQ(e.BuildCallbackConnectRequest("10.1.2.3", 1234, "WS1"),
              "{PZK}" "00041" "|" + Byte(5) + "1.108" + "00029" "TCPconnect^10.1.2.3^1234^WS1^");
    const std::string bye = e.BuildCallbackCloseRequest();
    // There is no version part here: the size 10 is the five-digit length and the 5 bytes of
    // "#BYE#".
    EXPECT_EQ(bye, "{PZK}" "00010" "00005" "#BYE#");
    EXPECT_EQ(bye.size(), 20u);
}

TEST(RequestFormat, CallbackRequestBeyondItsFiveDigitSizeIsRefused) {
    // The size field counts the bytes after it; 99,999 fit, one more does not. List entries
    // (three-digit subscript and a value: 9 bytes and the value) fill the request to the size.
    const auto request = [](size_t size) {
        TPZKRequestEncoder e;
        TParams params(nullptr);
        params[0].PType = list;
        // The call with the still empty list measures the fixed part; the 10 bytes taken off are
        // "{PZK}" and the size field, which the size does not count. That part is 40 bytes, so
        // 99,959 are left to fill for 99,999.
        size_t left = size - (e.BuildPar1("X", "0", &params).size() - 10);
        for (int i = 0; left > 0; ++i) {
            size_t value = left - 9;
            // Keeps at least 10 bytes for the next entry, so that its value is never empty: an
            // empty one would be sent as one byte and spoil the sum. With 1,175 bytes left, value
            // is 1,166, cut to 999; 167 remain, and the last entry takes 158.
            if (value > 999) value = value - 999 >= 10 ? 999 : 500;
            // 1000 + i without its first digit gives distinct subscripts "000", "001" and so on,
            // three digits each up to i = 999.
            params[0].Mult().SetFMultiple(std::to_string(1000 + i).substr(1), std::string(value, 'v'));
            left -= 9 + value;
        }
        // Stays empty when BuildPar1 throws, which shows that no partial request is returned.
        std::string out;
        const std::string error = ErrorText([&] { out = e.BuildPar1("X", "0", &params); });
        return std::make_pair(out, error);
    };
    const auto [fits, none] = request(99999);
    EXPECT_EQ(none, "no error");
    EXPECT_EQ(fits.size(), 99999u + 10);
    EXPECT_EQ(fits.substr(5, 5), "99999");
    const auto [nothing, refused] = request(100000);
    EXPECT_EQ(nothing, "");
    EXPECT_EQ(refused,
              "In generation of message to server, the callback request of 100000 bytes exceeds the limit of 99999 "
              "bytes that its five-digit size field can carry");
}
