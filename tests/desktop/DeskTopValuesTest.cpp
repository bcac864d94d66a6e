// The launcher's own pieces: the user's values and the home page's URL.
#include "DeskTopApp.h"
#include "OrderSite.h"
#include "Trpcb.h"

#include <gtest/gtest.h>

using namespace orvel;

namespace {
// Builds a signed-on user from the four values a case varies; the division keeps the server's form
// of pieces joined by "^".
TOrvelUser User(const std::string& duz, const std::string& name, const std::string& division,
                const std::string& service) {
    TOrvelUser u;
    u.DUZ = duz;
    u.Name = name;
    u.Division = division;
    u.ServiceSection = service;
    // A title with a "^" of its own, which must turn up in none of the values compared below.
    u.Title = "NOT USED^X";
    return u;
}
} // namespace

TEST(StoreUserValues, DivisionServiceAndShortName) {
    struct Case {
        const char* what;
        const char *name, *division, *service;
        const char *SN, *SC, *L5;
    };
    // SN is the third "^" piece of the division: "7^NORTH^512^extra" gives 512, and "1^ONLY NAME"
    // gives nothing. In the service "&" becomes a blank while "@" and "#" vanish, so "A@B#C&D"
    // gives "ABC D". L5 is the name without its comma, cut to five characters: "DOE,JOHN" gives
    // DOEJO.
    const Case cases[] = {
        {"a short last name", "SMITH,JOHN", "1^SOUTH CLINIC^500", "MEDICINE", "500", "MEDICINE", "SMITH"},
        {"a division with more pieces, a service with &", "DOE,JOHN", "7^NORTH^512^extra", "SURGERY & ANESTHESIA",
         "512", "SURGERY   ANESTHESIA", "DOEJO"},
        {"a division without its number, a service with signs", "JOHNSON,ANN", "1^ONLY NAME", "A@B#C&D", "", "ABC D",
         "JOHNS"},
        {"no division or service", "LI,ANNA", "", "", "", "", "LIANN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The values outlive a case; without this, the 512 of the second case could still stand in
        // SN when the third expects it empty.
        DeskTopApp::ClearValues();
        DeskTopApp::StoreUserValues(User("101", c.name, c.division, c.service));
        EXPECT_EQ(DeskTopApp::UN, c.name);
        EXPECT_EQ(DeskTopApp::SN, c.SN) << c.division;
        EXPECT_EQ(DeskTopApp::SC, c.SC) << c.service;
        EXPECT_EQ(DeskTopApp::L5, c.L5) << c.name;
    }
}

TEST(HomePageURL, KeysInOrderEachValuePercentEncoded) {
    struct Case {
        const char* what;
        const char *DUZ, *SN, *L5, *SC, *query;
    };
    const Case cases[] = {
        {"plain values", "101", "500", "SMITH", "MEDICINE", "DZ=101&SN=500&L5=SMITH&UR=MEDICINE"},
        {"blanks", "7", "512", "DOEJO", "SURGERY   ANESTHESIA", "DZ=7&SN=512&L5=DOEJO&UR=SURGERY%20%20%20ANESTHESIA"},
        {"the query's own signs", "1&2=3", "5/0?", "O'BR", "A+B%C", "DZ=1%262%3D3&SN=5%2F0%3F&L5=O%27BR&UR=A%2BB%25C"},
        {"empty values", "", "", "", "", "DZ=&SN=&L5=&UR="},
        {"a Latin-1 letter, the unreserved signs, a line end", "\xC9", "~-._", "a b", "x\r\n",
         "DZ=%C9&SN=~-._&L5=a%20b&UR=x%0D%0A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // HomePageURL takes only the site's address as argument and reads these four, so each case
        // sets them all.
        DeskTopApp::DUZ = c.DUZ;
        DeskTopApp::SN = c.SN;
        DeskTopApp::L5 = c.L5;
        DeskTopApp::SC = c.SC;
        EXPECT_EQ(HomePageURL("https://site.test"),
                  std::string("https://site.test/scripts/mgwms32.dll?MGWLPN=mirovweb&wlapp=JOVR3HOME&") + c.query);
    }
}

TEST(HomePageURL, ValuesComeBackUnchangedAfterDecoding) {
    DeskTopApp::DUZ = "101";
    DeskTopApp::SN = "500";
    DeskTopApp::L5 = "DOE,J";
    DeskTopApp::SC = "SURGERY & ANESTHESIA=50%";
    const std::string url = HomePageURL("http://h");
    // The address has "&" and "=" before its first user value, so the search is for "&DZ="; the +1
    // drops that "&".
    const std::string query = url.substr(url.find("&DZ=") + 1);
    std::vector<std::string> values;
    for (size_t start = 0; start <= query.size();) {
        const size_t amp = query.find('&', start);
        const std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        // Decoding comes after the split: the service's own "&" travels as %26, and decoded
        // earlier it would make a fifth value.
        values.push_back(PercentDecode(pair.substr(pair.find('=') + 1)));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    EXPECT_EQ(values, (std::vector<std::string>{"101", "500", "DOE,J", "SURGERY & ANESTHESIA=50%"}));
}
