// What both programs (JOVR3 and JOVR3DeskTop) share for the hand-off to the ordering site:
// reading the command line, the user-name abbreviation Short, building the site's URL, the
// JOVR3 settings (site address, browser programs, scrambling alphabets) and starting the
// browser.
#pragma once
#include "SettingsTable.h"

#include <array>
#include <map>
#include <string>
#include <utility>
#include <vector>

// ---- Command line -------------------------------------------------------------------------

// The arguments read as KEY=VALUE: the key is the text before the first "=", in upper case; the
// value is the text between the first and the second "=" (an argument without "=" has an empty
// value). Arguments are read in order, so the last one of a key counts.
class TCommandLine {
public:
    explicit TCommandLine(const std::vector<std::string>& arguments = {});
    // The value of Key (upper case), empty when it was not given.
    std::string Value(const std::string& key) const;
    bool Has(const std::string& key) const { return values_.count(key) != 0; }

private:
    std::map<std::string, std::string> values_;
};

// The program's arguments (without the program name), in the platform's code page.
std::vector<std::string> ProgramArguments();

// ---- User name ----------------------------------------------------------------------------

// The five-character abbreviation of a SURNAME,GIVEN name: the surname's first characters (at
// most five), then the given names' first characters up to five in all. A name without ","
// gives its first five characters; when the parts are too short the result is shorter.
std::string Short(const std::string& UserName);

// ---- URL ----------------------------------------------------------------------------------

// RFC 3986 percent-encoding: every byte outside A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex).
// The values are the server's 8-bit text (Latin-1), encoded byte by byte as the ordering site
// reads them: a letter beyond ASCII is one byte (JOS\xC9 becomes JOS%C9), never UTF-8.
std::string PercentEncode(const std::string& value);
// And back: %XX becomes its byte; "+" stays "+"; a "%" not followed by two hex digits stays.
std::string PercentDecode(const std::string& value);

using TUrlValues = std::vector<std::pair<std::string, std::string>>;
// base + fixedText + the first value, then "&" + key + "=" + value for the others; the first
// key is expected at the end of fixedText (as in "...&DZ="). Every value is percent-encoded.
std::string BuildSiteURL(const std::string& base, const std::string& fixedText, const TUrlValues& values);

// ---- Settings (local machine, Software\Orvel\JOVR3) ----------------------------------------

// SiteBase: the ordering site's scheme and host (no "/" at its end).
std::string SiteBase();
// Browser1 and Browser2: the two browser programs, tried in this order (file names in the
// file system's encoding).
std::vector<std::string> BrowserPrograms();

using TScrambleAlphabets = std::array<std::string, 10>;
// Parses ten alphabets of ten distinct characters joined by ";". Returns false with a reason
// in error when the text is not of that form.
bool ParseScrambleAlphabets(const std::string& text, TScrambleAlphabets& alphabets, std::string& error);
// The ScrambleAlphabets setting, or the built-in alphabets when it is missing or empty. False
// with a message for the user when the setting is malformed.
bool ReadScrambleAlphabets(TScrambleAlphabets& alphabets, std::string& message);

// Every decimal digit d of Nums becomes the character at position d of alphabet; other
// characters stay.
std::string MixDigits(const std::string& Nums, const std::string& alphabet);
// The reverse, for the ordering site: every character of alphabet becomes its position's digit.
std::string UnmixDigits(const std::string& mixed, const std::string& alphabet);

// ---- Browser ------------------------------------------------------------------------------

// Starts program with the URL as its one argument (no shell) and watches it for a moment: a
// browser that ends at once with a failure status has not started. True when it started;
// otherwise failure (when given) reads "<program>: <why>", without the URL.
bool StartBrowser(const std::string& program, const std::string& url, std::string* failure = nullptr);
// Starts Browser1 with the URL, and Browser2 when Browser1 does not start; false when neither
// started, with failures (when given) naming each program tried and why, joined by "; ". The URL
// holds the patient's data: outside Windows the browser is given the address of a page of the
// user's alone that forwards to it (platform/ForwardPage), never the URL itself.
bool StartBrowsers(const std::string& url, std::string* failures = nullptr);

namespace orvel {
class TComponent;
class TZUZIrezav;
}  // namespace orvel
// The broker that both programs' windows hold, with the settings their stored descriptions
// give it (the stored values replace the constructor's, and Connected stays false).
orvel::TZUZIrezav* CreateStoredBroker(orvel::TComponent* owner, int listenerPort, const std::string& rpcVersion,
                               const std::string& server);

