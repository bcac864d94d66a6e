// A stand-in for the ordering site, for the demo and the tests: a small web server on loopback
// that answers the hand-off addresses of JOVR3 (wlapp=JOVR3PATIENT) and JOVR3DeskTop
// (wlapp=JOVR3HOME) with a page that shows the values it received, the patient's SSN
// unscrambled with the ScrambleAlphabets setting. GET /handoffs lists every hand-off as JSON.
#pragma once
#include "OrderSite.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QHttpServer;
class QHttpServerRequest;

// The texts of a hand-off are the system's 8-bit text, Latin-1: the address is percent-decoded,
// and each byte is one character.
struct THandOff {
    std::string Query;    // the query as it arrived, byte for byte
    std::string App;      // the wlapp value
    TUrlValues Values;    // the keys after wlapp, decoded, in the order received
    std::string SSN;      // the unscrambled SSN (JOVR3PATIENT), empty when it cannot be read
    std::string Problem;  // why the SSN could not be unscrambled
};

// Splits a raw query text at "&" and "=" and percent-decodes keys and values.
TUrlValues ParseQuery(const std::string& rawQuery);
// The SSN that the scrambled form stands for: the first character names the alphabet, the rest
// is the scrambled number. False when the form or the alphabet number is not valid.
bool UnscrambleSSN(const std::string& scrambled, const TScrambleAlphabets& alphabets, std::string& ssn,
                   std::string& problem);
// Reads a hand-off from the query of a site address.
THandOff ReadHandOff(const std::string& rawQuery);
// The page shown for a hand-off.
QString HandOffPage(const THandOff& handOff);
// The hand-off as a few lines of text, for a terminal (in its code page).
std::string HandOffSummary(const THandOff& handOff);

class TOrderSiteServer : public QObject {
    Q_OBJECT
public:
    TOrderSiteServer();
    ~TOrderSiteServer() override;
    // Listens on 127.0.0.1:port (0: a free port); returns the port, 0 when it could not listen.
    int Start(int port = 0);
    const std::vector<THandOff>& HandOffs() const { return handOffs_; }
    // Called for every hand-off received.
    std::function<void(const THandOff&)> OnHandOff;

private:
    std::unique_ptr<QHttpServer> server_;
    std::vector<THandOff> handOffs_;
};
