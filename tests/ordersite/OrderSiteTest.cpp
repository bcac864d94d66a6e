// The stand-in ordering site: reading a hand-off, unscrambling the SSN, serving the page.
#include "OrderSiteServer.h"
#include "R3MainGate.h"

#include "SiteVisit.h"

#include <gtest/gtest.h>

// The query splits into six pieces but gives five pairs: the empty piece between the two
// ampersands is dropped, b without an equals sign gets an empty value, and the repeated key c
// keeps both its values. An encoded %3D comes back as part of the value.
TEST(OrderSite, ParseQueryDecodesKeysAndValuesInOrder) {
    const TUrlValues v = ParseQuery("a=1&NM=DOE%2CJOHN%20A&&b&c=x%3Dy&c=2");
    ASSERT_EQ(v.size(), 5u);
    EXPECT_EQ(v[1], (std::pair<std::string, std::string>{"NM", "DOE,JOHN A"}));
    EXPECT_EQ(v[2], (std::pair<std::string, std::string>{"b", ""}));
    EXPECT_EQ(v[3].second, "x=y");
    EXPECT_EQ(v[4].second, "2");
}

TEST(OrderSite, UnscrambleReversesTheProgramsScrambling) {
    TScrambleAlphabets a;
    std::string m;
    ASSERT_TRUE(ReadScrambleAlphabets(a, m));
    // The round trip has to keep length and suffix as well as digits, hence the trailing P and the
    // four-digit value.
    for (const char* ssn : {"123456789", "000000000", "999999999", "123456789P", "1230"}) {
        std::string scrambled, back, problem;
        ASSERT_TRUE(ScrambleSSN(ssn, a, scrambled));
        EXPECT_TRUE(UnscrambleSSN(scrambled, a, back, problem)) << problem;
        EXPECT_EQ(back, ssn);
    }
    std::string back, problem;
    EXPECT_FALSE(UnscrambleSSN("x123", a, back, problem));
    EXPECT_FALSE(UnscrambleSSN("", a, back, problem));
    EXPECT_FALSE(UnscrambleSSN('1' + MixDigits("125", a[1]), a, back, problem));  // too short
}

TEST(OrderSite, ServesTheHandOffPageAndRecordsIt) {
    TOrderSiteServer site;
    const int port = site.Start(0);
    ASSERT_GT(port, 0);
    TR3RunData run;
    run.DUZ = "45";
    run.NM = "DOE,JOHN A";
    TScrambleAlphabets a;
    std::string m, scrambled;
    ASSERT_TRUE(ReadScrambleAlphabets(a, m));
    ASSERT_TRUE(ScrambleSSN("123456789", a, scrambled));
    // The address carries the scrambled form, so the plain number expected on the page and in
    // h.SSN shows that the site unscrambled it.
    run.SSN = scrambled;
    const std::string url = PatientOrderURL(run, "http://127.0.0.1:" + std::to_string(port));

    const QString page = QString::fromUtf8(OpenAtSite(QString::fromLatin1(url.c_str()), 20000));
    EXPECT_TRUE(page.contains("Patient SSN (unscrambled): <b>123456789</b>")) << page.toStdString();
    EXPECT_TRUE(page.contains("DOE,JOHN A"));

    ASSERT_EQ(site.HandOffs().size(), 1u);
    const THandOff& h = site.HandOffs()[0];
    EXPECT_EQ(h.App, "JOVR3PATIENT");
    // Positions matter here, not just presence: DUZ travels first under the key DZ, NM sits at
    // index 8, and ICN closes the 23 values at index 22.
    ASSERT_EQ(h.Values.size(), 23u);
    EXPECT_EQ(h.Values[0], (std::pair<std::string, std::string>{"DZ", "45"}));
    EXPECT_EQ(h.Values[8], (std::pair<std::string, std::string>{"NM", "DOE,JOHN A"}));
    EXPECT_EQ(h.Values[22].first, "ICN");
    EXPECT_EQ(h.SSN, "123456789");
}

// The site decodes the percent-encoding, then reads each byte as a Latin-1 character: a name with
// "Ü" arrives as one byte per character and is shown as the same name on the page and the
// terminal.
TEST(OrderSite, DecodesThePercentEncodingThenLatin1) {
    // MGWLPN and wlapp do not appear among the values; wlapp supplies the name in the summary's
    // first line. In the expected text the escape \xDC ends before L because L is no hex digit; a
    // letter from A to F there would be read as part of the escape.
    const THandOff h = ReadHandOff("MGWLPN=mirovweb&wlapp=JOVR3HOME&DZ=7&L5=M%DCLLE&UR=STATION%20%DC");
    EXPECT_EQ(h.Values, (TUrlValues{{"DZ", "7"}, {"L5", "M\xDCLLE"}, {"UR", "STATION \xDC"}}));
    EXPECT_TRUE(HandOffPage(h).contains("<td>MÜLLE</td>"));
    EXPECT_EQ(HandOffSummary(h), "hand-off received: JOVR3HOME\n  DZ = 7\n  L5 = MÜLLE\n  UR = STATION Ü\n");
}
