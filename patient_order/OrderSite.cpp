/*
 * Carries a patient order from the command line to the browser. TCommandLine holds the arguments;
 * the settings readers give the site's address, the browsers and the alphabets that scramble
 * digits. BuildSiteURL joins the address with percent-encoded values, and StartBrowsers hands the
 * result to the first browser that starts. Nearly everything here is a plain function without
 * shared state, and failures come back as a false result with a text for the caller to show or
 * log.
 */
#include "OrderSite.h"

#include "ForwardPage.h"
#include "MFunStr.h"
#include "ProgramStart.h"
#include "Trpcb.h"

#include <QCoreApplication>
#include <QStringList>

#include <set>

using namespace orvel;

// ---- Command line -------------------------------------------------------------------------

namespace {
// Changes ASCII letters alone, so the result does not depend on the locale and bytes above 127
// stay as they are.
std::string UpperCase(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}
} // namespace

TCommandLine::TCommandLine(const std::vector<std::string>& arguments) {
    // An argument without "=" still gets an entry, so Has is true for it while Value is empty.
    for (const std::string& arg : arguments) values_[UpperCase(Piece(arg, "=", 1))] = Piece(arg, "=", 2);
}

std::string TCommandLine::Value(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
}

std::vector<std::string> ProgramArguments() {
    std::vector<std::string> out;
    // Qt has no argument list before the application object exists; the caller then gets an empty
    // list.
    if (!QCoreApplication::instance()) return out;
    const QStringList args = QCoreApplication::arguments();
    // Index 0 is the program's name. Each argument becomes Latin-1 bytes, the same 8-bit form that
    // PercentEncode expects.
    for (qsizetype i = 1; i < args.size(); ++i) out.push_back(args[i].toLatin1().toStdString());
    return out;
}

// ---- User name ----------------------------------------------------------------------------

std::string Short(const std::string& UserName) {
    const size_t comma = UserName.find(',');
    // "SMITHSON,JO" gives "SMITH" here and is done; "LI,ANNA" gives "LI", and the next line fills
    // the three places left with "ANN" to make "LIANN".
    std::string result = UserName.substr(0, std::min<size_t>(comma == std::string::npos ? UserName.size() : comma, 5));
    if (result.size() < 5) result += Piece(UserName, ",", 2).substr(0, 5 - result.size());
    return result;
}

// ---- URL ----------------------------------------------------------------------------------

std::string PercentEncode(const std::string& value) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    // The byte must be unsigned: a negative char would make c >> 4 a negative index into hex. Byte
    // 0xC9 gives the digits at 12 and 9, so "%C9".
    for (unsigned char c : value) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string PercentDecode(const std::string& value) {
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // Both digits must lie inside the text, so a "%4" at the end is copied as it stands. The
        // loop's own step passes the "%" and i += 2 the digits, so a decoded byte is not read
        // again: "%2541" becomes "%41", not "A".
        if (value[i] == '%' && i + 2 < value.size() && hexValue(value[i + 1]) >= 0 && hexValue(value[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(value[i + 1]) * 16 + hexValue(value[i + 2]));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

std::string BuildSiteURL(const std::string& base, const std::string& fixedText, const TUrlValues& values) {
    std::string url = base + fixedText;
    // The first pair's key is not written, since fixedText already ends with it. With fixedText
    // "?DZ=" and the pairs DZ/1 and NM/"A B", the part after base is "?DZ=1&NM=A%20B". Keys are
    // added without encoding, so they must be plain URL text.
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) url += "&" + values[i].first + "=";
        url += PercentEncode(values[i].second);
    }
    return url;
}

// ---- Settings -----------------------------------------------------------------------------

std::string SiteBase() {
    std::string base = ReadSetting(Settings::SiteBase);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
}

std::vector<std::string> BrowserPrograms() {
    return {ReadSettingFileName(Settings::Browser1), ReadSettingFileName(Settings::Browser2)};
}

bool ParseScrambleAlphabets(const std::string& text, TScrambleAlphabets& alphabets, std::string& error) {
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty pieces count too: ten alphabets followed by a closing ";" make eleven parts and are
    // refused.
    while (true) {
        const size_t semi = text.find(';', start);
        parts.push_back(text.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
        if (semi == std::string::npos) break;
        start = semi + 1;
    }
    if (parts.size() != 10) {
        error = "it holds " + std::to_string(parts.size()) + " alphabets instead of 10";
        return false;
    }
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& a = parts[i];
        if (a.size() != 10) {
            error = "alphabet " + std::to_string(i) + " has " + std::to_string(a.size()) + " characters instead of 10";
            return false;
        }
        // A set drops duplicates, so a smaller size means a repeat. UnmixDigits relies on this:
        // with a repeated character, two digits would share one scrambled form and could not be
        // told apart.
        if (std::set<char>(a.begin(), a.end()).size() != a.size()) {
            error = "alphabet " + std::to_string(i) + " repeats a character";
            return false;
        }
    }
    // Copied only after every part has passed, so a failed parse leaves the caller's alphabets
    // untouched.
    for (size_t i = 0; i < parts.size(); ++i) alphabets[i] = parts[i];
    return true;
}

bool ReadScrambleAlphabets(TScrambleAlphabets& alphabets, std::string& message) {
    std::string error;
    if (ParseScrambleAlphabets(ReadSetting(Settings::ScrambleAlphabets), alphabets, error)) return true;
    message = std::string("The setting ScrambleAlphabets of ") + Settings::ScrambleAlphabets.Key +
              " is not valid: " + error + ".\r\nIt must hold ten alphabets of ten different characters, joined by \";\".";
    return false;
}

std::string MixDigits(const std::string& Nums, const std::string& alphabet) {
    std::string out = Nums;
    for (char& c : out)
        if (c >= '0' && c <= '9' && static_cast<size_t>(c - '0') < alphabet.size()) c = alphabet[static_cast<size_t>(c - '0')];
    return out;
}

std::string UnmixDigits(const std::string& mixed, const std::string& alphabet) {
    std::string out = mixed;
    for (char& c : out) {
        const size_t pos = alphabet.find(c);
        // Positions from 10 on would not give a decimal digit, so such characters stay.
        if (pos != std::string::npos && pos < 10) c = static_cast<char>('0' + pos);
    }
    return out;
}

// ---- Browser ------------------------------------------------------------------------------

bool StartBrowser(const std::string& program, const std::string& url, std::string* failure) {
    // The browser's window is asked for maximized (show code 3).
    const ProgramStartOutcome outcome = StartProgramWatched(program, {url}, 3);
    if (!outcome.Started && failure) *failure = program + ": " + outcome.Failure;
    return outcome.Started;
}

bool StartBrowsers(const std::string& url, std::string* failures) {
#ifndef _WIN32
    // The address holds the patient's data, and every local user may read a command line: the
    // browser is given a page of the user's alone that forwards to it.
    TForwardPage page(url);
    // Without the page no browser is tried at all; the URL is not passed directly as a fallback.
    if (!page.Ok()) {
        if (failures) *failures = "no page for the browser could be written: " + page.Problem();
        return false;
    }
    const std::string address = page.Address();
#else
    // Nobody but the user reads a process's command line here.
    const std::string& address = url;
#endif
    // Gathers the reasons of the programs that failed; it reaches the caller only when none
    // started.
    std::string tried;
    for (const std::string& program : BrowserPrograms()) {
        std::string failure;
        if (StartBrowser(program, address, &failure)) {
#ifndef _WIN32
            page.RemoveOnceShown();
#endif
            return true;
        }
        tried += (tried.empty() ? "" : "; ") + failure;
    }
    if (failures) *failures = tried;
    return false;
}

// The new broker belongs to owner, so callers keep the pointer but do not delete it. The
// properties are set between BeginLoading and EndLoading, and no connection is opened here.
TZUZIrezav* CreateStoredBroker(TComponent* owner, int listenerPort, const std::string& rpcVersion,
                               const std::string& server) {
    auto* broker = new TZUZIrezav(owner);
    broker->SetName("ZUZIrezav1");
    broker->BeginLoading();
    broker->SetClearParameters(true);
    broker->SetClearResults(true);
    broker->SetConnected(false);
    broker->SetListenerPort(listenerPort);
    broker->SetRpcVersion(rpcVersion);
    broker->SetKernelLogIn(true);
    broker->LogIn().Mode = lmAVCodes;
    broker->LogIn().PromptDivision = false;
    broker->SetOldConnectionOnly(false);
    broker->SetServer(server);
    broker->EndLoading();
    return broker;
}

