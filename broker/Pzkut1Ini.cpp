#include "Pzkut1Ini.h"

#include "Utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include <QString>
#include <QStringDecoder>

namespace orvel {

namespace {

// Dropped only from the view that is parsed, on the first line. The line's offsets still include
// it, so Text writes it back.
constexpr std::string_view kBOM = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Lets callers pass a path as "/Software/Orvel/" and still match the stored form, which has no
// slash at either end.
std::string_view TrimSlashes(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == '/') ++b;
    while (e > b && s[e - 1] == '/') --e;
    return s.substr(b, e - b);
}

// Takes both cases of A to F. The -1 for anything else lets callers test for a digit and read it
// with one function.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes c in UTF-8 at w (room for four bytes) and returns the end of what it wrote.
char* PutUtf8(char* w, char32_t c) {
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;  // a lone half of a surrogate pair
    // The lead byte holds the top bits and each following byte six more: U+00E9 becomes C3 (0xC0 |
    // 3) and A9 (0x80 | 0x29).
    if (c < 0x80) {
        *w++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *w++ = static_cast<char>(0xC0 | (c >> 6));
        *w++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *w++ = static_cast<char>(0xE0 | (c >> 12));
        *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *w++ = static_cast<char>(0xF0 | (c >> 18));
        *w++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *w++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return w;
}

void AppendUtf8(std::string& out, char32_t c) {
    char bytes[4];
    out.append(bytes, static_cast<size_t>(PutUtf8(bytes, c) - bytes));
}

// Cannot fail, since each Latin-1 byte is the character of the same number. The cast to unsigned
// char matters: where char is signed, a byte such as E9 would otherwise turn into a huge code.
std::string Latin1ToUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (char c : s) AppendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

// UTF-8 text as Unicode, a byte order mark at its start kept (QString::fromUtf8 drops it).
QString Unicode(std::string_view s) {
    // Without the flag a name beginning with U+FEFF would lose that character in EncodeKey, and
    // the written name would read back as a different one.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(s.data(), static_cast<qsizetype>(s.size())));
}

// Appends s in the case in which names are matched: the registry ignores the case of letters.
void AppendFold(std::string& out, std::string_view s) {
    // ASCII and the letters of Latin-1 (U+00C0 to U+00FF, "\xC3" and one byte in UTF-8) here;
    // anything else through Qt's case folding.
    const size_t start = out.size();
    for (size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
        } else if (c == 0xC3 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0xBF) {
            // Capitals lie 0x20 below their small letters: C3 84 (Ä) becomes C3 A4 (ä). 97 is the
            // multiplication sign and has no other case.
            const auto n = static_cast<unsigned char>(s[++i]);
            out += static_cast<char>(c);
            out += static_cast<char>(n <= 0x9E && n != 0x97 ? n + 0x20 : n);  // À..Þ but × -> à..þ
        } else {
            // Starts over for the whole of s: the resize drops what this call has appended but
            // keeps what out held before, such as the section prefix the constructor puts there.
            out.resize(start);
            out += Unicode(s).toCaseFolded().toUtf8().toStdString();
            return;
        }
    }
}

std::string Fold(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    AppendFold(out, s);
    return out;
}

// A name or section as written in the file -> its key path: "\" (and "/") separate keys, %XX is
// the character U+00XX, %UXXXX a character (two of them a surrogate pair); empty keys drop out.
// An escape that stands for "/" or "\" separates keys as the character itself does, so every
// path read here is one that Value finds.
std::string DecodeKey(std::string_view text) {
    // Written in place: no escape is shorter than what it stands for (%XX three characters for at
    // most two bytes, %UXXXX six for at most three, a pair of them twelve for four).
    std::string out(text.size(), '\0');
    char* const begin = out.data();
    char* w = begin;
    char32_t pendingHigh = 0;
    auto put = [&](char32_t c) {
        if (c == '\\' || c == '/') {
            if (w != begin && w[-1] != '/') *w++ = '/';
        } else {
            w = PutUtf8(w, c);
        }
    };
    auto flushHigh = [&] {
        if (pendingHigh) w = PutUtf8(w, 0xFFFD);
        pendingHigh = 0;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 5 < text.size() && text[i + 1] == 'U' && HexDigit(text[i + 2]) >= 0 &&
            HexDigit(text[i + 3]) >= 0 && HexDigit(text[i + 4]) >= 0 && HexDigit(text[i + 5]) >= 0) {
            const char32_t unit = static_cast<char32_t>(HexDigit(text[i + 2]) << 12 | HexDigit(text[i + 3]) << 8 |
                                                        HexDigit(text[i + 4]) << 4 | HexDigit(text[i + 5]));
            i += 5;
            if (unit >= 0xDC00 && unit <= 0xDFFF && pendingHigh) {
                w = PutUtf8(w, 0x10000 + ((pendingHigh - 0xD800) << 10) + (unit - 0xDC00));
                pendingHigh = 0;
                continue;
            }
            flushHigh();
            if (unit >= 0xD800 && unit <= 0xDBFF) pendingHigh = unit;
            else put(unit);
            continue;
        }
        flushHigh();
        if (c == '\\' || c == '/') {
            put('/');
        } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            put(static_cast<char32_t>(HexDigit(text[i + 1]) << 4 | HexDigit(text[i + 2])));
            i += 2;
        } else {
            *w++ = c;
        }
    }
    flushHigh();
    if (w != begin && w[-1] == '/') --w;
    out.resize(static_cast<size_t>(w - begin));
    return out;
}

// A key path -> the name or section as written: "/" becomes "\", characters that would change
// the meaning of the line become %XX, characters beyond ASCII %UXXXX (as QSettings writes them).
std::string EncodeKey(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    // Worked on as UTF-16, so a character above U+FFFF is two units and becomes two %UXXXX
    // escapes, which DecodeKey joins again.
    const QString text = Unicode(path);
    std::string out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // The constructor trims names, so a blank at either end must be escaped to survive: " a"
        // is written as "%20a". Blanks inside stay as they are.
        const bool edgeBlank = (c == ' ' || c == '\t') && (i == 0 || i + 1 == text.size());
        if (c == '/') {
            out += '\\';
        } else if (c > 0xFF) {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 15];
        } else if (c < 32 || c >= 127 || edgeBlank || std::string_view("%=\"\\;#[]").find(static_cast<char>(c)) !=
                                                                  std::string_view::npos) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The text after "=" (trimmed) -> the value: quotes around it dropped, QSettings' escapes read.
std::string DecodeValue(std::string_view text) {
    // The length test keeps a single quote character from counting as both the opening and the
    // closing one.
    const bool quoted = text.size() >= 2 && text.front() == '"' && text.back() == '"';
    const std::string_view v = quoted ? text.substr(1, text.size() - 2) : text;
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        // A backslash that ends the value has nothing to escape and stays.
        if (c != '\\' || i + 1 >= v.size()) {
            out += c;
            continue;
        }
        const char n = v[i + 1];
        // The two strings run in parallel: the letter at position k of the first stands for the
        // character at position k of the second.
        static constexpr std::string_view from = "\\\"abfnrtv";
        static constexpr std::string_view to = "\\\"\a\b\f\n\r\t\v";
        if (const size_t k = from.find(n); k != std::string_view::npos) {
            out += to[k];
            ++i;
        } else if (n == 'x' && i + 2 < v.size() && HexDigit(v[i + 2]) >= 0) {
            char32_t code = 0;
            size_t j = i + 2;
            // Reads at most four hex digits, from i + 2 up to i + 5, and stops at the first other
            // character. That is why EncodeValue must escape a hex digit that follows such an
            // escape.
            for (; j < v.size() && j < i + 6 && HexDigit(v[j]) >= 0; ++j) code = code * 16 + static_cast<char32_t>(HexDigit(v[j]));
            AppendUtf8(out, code);
            i = j - 1;
        } else if (n == '0') {
            char32_t code = 0;
            size_t j = i + 2;
            // Up to two octal digits may follow the zero: \012 is 1 * 8 + 2 = 10, a line feed, and
            // \0 alone is the character zero.
            for (; j < v.size() && j < i + 4 && v[j] >= '0' && v[j] <= '7'; ++j) code = code * 8 + static_cast<char32_t>(v[j] - '0');
            AppendUtf8(out, code);
            i = j - 1;
        } else {
            out += c;  // a backslash before anything else is itself
        }
    }
    // Undoes the "@" that EncodeValue puts before a value beginning with one. A single "@" is left
    // alone.
    if (out.compare(0, 2, "@@") == 0) out.erase(0, 1);
    return out;
}

// "Software/Orvel/Broker" has three keys. The empty path of [General] has none, so nothing is
// dropped from names written below it.
size_t Segments(std::string_view path) { return path.empty() ? 0 : static_cast<size_t>(std::count(path.begin(), path.end(), '/')) + 1; }

// path without its first n keys.
std::string_view DropSegments(std::string_view path, size_t n) {
    size_t at = 0;
    for (size_t k = 0; k < n && at <= path.size(); ++k) {
        const size_t slash = path.find('/', at);
        // One past the end marks a path used up before or exactly at n keys. For
        // "Software/Orvel/Server" and n = 2, at goes 0, 9, 15 and the rest is "Server".
        at = slash == std::string_view::npos ? path.size() + 1 : slash + 1;
    }
    return at > path.size() ? std::string_view() : path.substr(at);
}

// The part before the last slash, empty for a value outside any key. LeafOf gives the other part,
// and the whole path when there is no slash.
std::string_view GroupOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view LeafOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// FNV-1a over the folded path's bytes, then mixed (murmur's finaliser) for the index.
constexpr uint64_t kHashStart = 14695981039346656037ull;
uint64_t HashMore(uint64_t h, std::string_view bytes) {
    for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}
uint64_t Mixed(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    return h ^ (h >> 33);
}

// One line of the file: where it is, without its line end (a CR before the LF is not part of it).
struct TRawLine {
    size_t At = 0, Length = 0;
    size_t Next = 0;  // where the next line begins
    bool CR = false;
};
TRawLine LineAt(std::string_view file, size_t at) {
    const void* nl = std::memchr(file.data() + at, '\n', file.size() - at);
    const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - file.data()) : file.size();
    TRawLine line{at, end - at, nl ? end + 1 : end, false};
    if (line.Length > 0 && file[end - 1] == '\r') {
        --line.Length;
        line.CR = true;
    }
    return line;
}

// What a line says.
struct TParsed {
    enum class TKind { Blank, Section, Value, Problem } Kind = TKind::Blank;
    std::string Key;         // Section: its decoded key path; Value: its decoded name
    std::string Value;       // Value, when asked for
    const char* Reason = "";  // Problem
    bool Utf8 = true;        // the line is UTF-8 (else read as Latin-1)
};

TParsed Parse(std::string_view raw, bool firstLine, bool withValue) {
    TParsed p;
    std::string_view body = raw;
    if (firstLine && body.substr(0, kBOM.size()) == kBOM) body.remove_prefix(kBOM.size());
    p.Utf8 = IsUtf8(body);
    std::string converted;
    if (!p.Utf8) {
        converted = Latin1ToUtf8(body);
        body = converted;
    }
    body = Trim(body);
    if (body.empty() || body.front() == ';' || body.front() == '#') return p;
    if (body.front() == '[') {
        if (body.back() != ']') {
            p.Kind = TParsed::TKind::Problem;
            p.Reason = "a section line without its closing \"]\"";
            return p;
        }
        const std::string_view name = Trim(body.substr(1, body.size() - 2));
        p.Kind = TParsed::TKind::Section;
        if (Fold(name) != "general") p.Key = DecodeKey(name);
        return p;
    }
    const size_t eq = body.find('=');
    if (eq == std::string_view::npos) {
        p.Kind = TParsed::TKind::Problem;
        p.Reason = "neither a [section], a name=value line nor a comment";
        return p;
    }
    const std::string_view name = Trim(body.substr(0, eq));
    p.Key = name.find_first_of("\\/%") != std::string_view::npos ? DecodeKey(name) : std::string(name);
    if (p.Key.empty()) {
        p.Kind = TParsed::TKind::Problem;
        p.Reason = "a value without a name before \"=\"";
        return p;
    }
    p.Kind = TParsed::TKind::Value;
    if (withValue) p.Value = DecodeValue(Trim(body.substr(eq + 1)));
    return p;
}

// The line end of the file's first line, which the lines it gets follow: CR LF or LF.
const char* LineEnd(std::string_view file) {
    const size_t firstBreak = file.find('\n');
    return firstBreak != std::string_view::npos && firstBreak > 0 && file[firstBreak - 1] == '\r' ? "\r\n" : "\n";
}

// Appends a section header for group ("General" for the top level) to text, whose last line is
// ended, after a blank line unless the last line is blank.
void AppendSection(std::string& text, const std::string& group, const char* eol) {
    std::string_view last = text;
    if (!last.empty()) last.remove_suffix(1);  // the last line's LF
    if (!last.empty() && last.back() == '\r') last.remove_suffix(1);
    const size_t nl = last.rfind('\n');
    if (!text.empty() && !Trim(nl == std::string_view::npos ? last : last.substr(nl + 1)).empty()) text += eol;
    text.append("[").append(group.empty() ? std::string("General") : EncodeKey(group)).append("]").append(eol);
}

// "section/name", or the name alone in no section.
std::string Joined(std::string_view section, std::string_view name) {
    std::string path;
    path.reserve(section.size() + 1 + name.size());
    path.append(section).append(section.empty() ? "" : "/").append(name);
    return path;
}

} // namespace

std::string TIniText::EncodeValue(const std::string& value) {
    std::string v = value;
    if (!v.empty() && v.front() == '@') v.insert(0, 1, '@');
    // Blanks at the ends would be trimmed when the line is read again, so they need the quotes.
    bool quote = !v.empty() && (IsBlank(v.front()) || IsBlank(v.back()));
    for (unsigned char c : v)
        if (c < 32 || c == 127 || std::string_view("\"\\;,=#").find(static_cast<char>(c)) != std::string_view::npos)
            quote = true;
    if (!quote) return v;
    static const char* hex = "0123456789abcdef";
    std::string out = "\"";
    bool hexBefore = false;  // after \xHH a hex digit would be read as part of it
    for (char c : v) {
        const auto u = static_cast<unsigned char>(c);
        const bool control = u < 32 || u == 127;
        const char* named = c == '\\' ? "\\\\" : c == '"' ? "\\\"" : c == '\t' ? "\\t" : c == '\n' ? "\\n"
                                                                   : c == '\r' ? "\\r" : nullptr;
        if (named) {
            out += named;
            hexBefore = false;
        } else if (control || (hexBefore && HexDigit(c) >= 0)) {
            out += "\\x";
            out += hex[u >> 4];
            out += hex[u & 15];
            hexBefore = true;
        } else {
            out += c;
            hexBefore = false;
        }
    }
    return out + "\"";
}

TIniText::TIniText(std::string fileText) : FFile(std::move(fileText)) { Index(); }

TIniText::TIniText(std::string_view fileText) : TIniText(std::string(fileText)) {}

std::string TIniText::Text() const { return FFile; }

void TIniText::Index() {
    FSectionAt.clear();
    FSectionHash.clear();
    FProblems = {};
    // As many slots as lines that may be values and a quarter more, and room for as many sections
    // with values as there may be: nothing grows while the file is read.
    const std::string_view file = FFile;
    size_t candidates = 0, sections = 0;
    for (size_t at = 0; at < file.size();) {
        const TRawLine line = LineAt(file, at);
        at = line.Next;
        const std::string_view body = Trim(file.substr(line.At, line.Length));
        if (body.empty() || body.front() == ';' || body.front() == '#') continue;
        if (body.front() == '[') ++sections;
        else if (body.find('=', 1) != std::string_view::npos) ++candidates;  // a name, then "="
    }
    FSlotAt.assign(candidates + candidates / 4 + 1, 0);
    FSlotTag.assign(FSlotAt.size(), 0);
    FSectionAt.reserve(std::min(sections, candidates));
    FSectionHash.reserve(std::min(sections, candidates));
    uint64_t sectionHash = kHashStart;  // [General], before any section
    size_t sectionAt = 0;
    bool sectionStored = true;  // the lines before any section need no entry
    int number = 0;
    for (size_t at = 0; at < file.size();) {
        const TRawLine line = LineAt(file, at);
        at = line.Next;
        ++number;
        const TParsed p = Parse(file.substr(line.At, line.Length), number == 1, false);
        switch (p.Kind) {
        case TParsed::TKind::Blank:
            break;
        case TParsed::TKind::Problem:
            if (FProblems.Count++ == 0) {
                FProblems.FirstLine = number;
                FProblems.FirstReason = p.Reason;
            }
            break;
        case TParsed::TKind::Section:
            sectionHash = HashMore(kHashStart, Fold(p.Key));
            if (!p.Key.empty()) sectionHash = HashMore(sectionHash, "/");
            sectionAt = line.At;
            sectionStored = false;
            break;
        case TParsed::TKind::Value:
            if (!sectionStored) {
                FSectionAt.push_back(static_cast<uint32_t>(sectionAt));
                FSectionHash.push_back(sectionHash);
                sectionStored = true;
            }
            Insert(HashMore(sectionHash, Fold(p.Key)), line.At);
            break;
        }
    }
}

// The first slot of a hash, and its tag.
size_t TIniText::SlotOf(uint64_t hash, uint16_t& tag) const {
    const uint64_t mixed = Mixed(hash);
    tag = static_cast<uint16_t>(mixed >> 48);
    return static_cast<size_t>((mixed & 0xffffffffu) * FSlotAt.size() >> 32);
}

void TIniText::Insert(uint64_t hash, size_t at) {
    uint16_t tag = 0;
    for (size_t i = SlotOf(hash, tag);; i = (i + 1) % FSlotAt.size()) {
        // A path seen before: its later line counts. (The same hash is taken for the same path.)
        if (FSlotAt[i] == 0 || (FSlotTag[i] == tag && HashAt(FSlotAt[i] - 1) == hash)) {
            FSlotAt[i] = static_cast<uint32_t>(at + 1);
            FSlotTag[i] = tag;
            return;
        }
    }
}

uint64_t TIniText::SectionHash(size_t at) const {
    const auto it = std::upper_bound(FSectionAt.begin(), FSectionAt.end(), at);
    return it == FSectionAt.begin() ? kHashStart : FSectionHash[static_cast<size_t>(it - FSectionAt.begin()) - 1];
}

uint64_t TIniText::HashAt(size_t at) const {
    const TRawLine line = LineAt(FFile, at);
    return HashMore(SectionHash(at), Fold(Parse(std::string_view(FFile).substr(at, line.Length), at == 0, false).Key));
}

std::string TIniText::FoldedPathAt(size_t at) const {
    const std::string_view file = FFile;
    std::string section;
    const auto it = std::upper_bound(FSectionAt.begin(), FSectionAt.end(), at);
    if (it != FSectionAt.begin()) {
        const size_t s = it[-1];
        section = Parse(file.substr(s, LineAt(file, s).Length), s == 0, false).Key;
    }
    const TParsed p = Parse(file.substr(at, LineAt(file, at).Length), at == 0, false);
    return Fold(Joined(section, p.Key));
}

TIniText::TFound TIniText::Find(const std::string& folded) const {
    TFound found;
    if (FSlotAt.empty()) return found;
    const uint64_t hash = HashMore(kHashStart, folded);
    uint16_t tag = 0;
    for (size_t i = SlotOf(hash, tag); FSlotAt[i] != 0; i = (i + 1) % FSlotAt.size()) {
        if (FSlotTag[i] != tag) continue;
        const size_t at = FSlotAt[i] - 1;
        if (FoldedPathAt(at) == folded) {
            found.At = at;
            return found;
        }
        if (HashAt(at) == hash) found.Collided = true;
    }
    if (!found.Collided) return found;
    // Two paths of one hash: the index holds the other one's line; the file is read through.
    EachValue([&](size_t at, const std::string& section, const std::string& name) {
        if (Fold(Joined(section, name)) == folded) found.At = at;
    });
    return found;
}

template <class Visit> void TIniText::EachValue(Visit visit) const {
    const std::string_view file = FFile;
    std::string section;
    bool first = true;
    for (size_t at = 0; at < file.size(); first = false) {
        const TRawLine line = LineAt(file, at);
        at = line.Next;
        TParsed p = Parse(file.substr(line.At, line.Length), first, false);
        if (p.Kind == TParsed::TKind::Section) section = std::move(p.Key);
        else if (p.Kind == TParsed::TKind::Value) visit(line.At, section, p.Key);
    }
}

std::optional<std::string> TIniText::Value(std::string_view path) const {
    const TFound found = Find(Fold(TrimSlashes(path)));
    if (!found.At) return std::nullopt;
    const size_t at = *found.At;
    return Parse(std::string_view(FFile).substr(at, LineAt(FFile, at).Length), at == 0, true).Value;
}

std::vector<std::string> TIniText::Names(std::string_view group) const {
    const std::string g = Fold(TrimSlashes(group));
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;
    EachValue([&](size_t, const std::string& section, const std::string& name) {
        const std::string path = Joined(section, name);
        const std::string_view leaf = LeafOf(path);
        // The group is the path before its leaf: a cheap test of its length first.
        if (path.size() - leaf.size() != g.size() + (g.empty() ? 0 : 1)) return;
        if (Fold(GroupOf(path)) != g) return;
        if (seen.insert(Fold(leaf)).second) names.emplace_back(leaf);
    });
    return names;
}

std::vector<std::string> TIniText::ValuePaths() const {
    std::vector<std::string> paths;
    std::unordered_set<std::string> seen;
    EachValue([&](size_t, const std::string& section, const std::string& name) {
        std::string path = Joined(section, name);
        if (seen.insert(Fold(path)).second) paths.push_back(std::move(path));
    });
    return paths;
}

void TIniText::Rewrite(std::string text) {
    FFile = std::move(text);
    Index();
}

void TIniText::SetValue(std::string_view path, const std::string& value) {
    const std::string p(TrimSlashes(path));
    const std::string f = Fold(p);
    const std::string_view file = FFile;
    if (const TFound found = Find(f); found.At) {
        const size_t at = *found.At;
        const TRawLine line = LineAt(file, at);
        const std::string_view raw = file.substr(at, line.Length);
        const std::string_view name = raw.substr(0, raw.find('=') + 1);  // as written
        const bool utf8 = Parse(raw, at == 0, false).Utf8;
        std::string text;
        text.reserve(file.size() + value.size() * 4 + 8);
        text.append(file.substr(0, at)).append(utf8 ? std::string(name) : Latin1ToUtf8(name));
        text.append(EncodeValue(value)).append(file.substr(at + line.Length));
        Rewrite(std::move(text));
        return;
    }
    const char* eol = LineEnd(file);
    // The section whose key path is the longest start of the path (the later one of equals); the
    // new line goes after the section's last value.
    bool found = false, inBest = false;
    size_t bestLength = 0, insertAt = 0, bestSegments = 0;
    bool first = true;
    for (size_t at = 0; at < file.size(); first = false) {
        const TRawLine line = LineAt(file, at);
        at = line.Next;
        const TParsed parsed = Parse(file.substr(line.At, line.Length), first, false);
        if (parsed.Kind == TParsed::TKind::Section) {
            const std::string s = Fold(parsed.Key);
            const bool fits = s.empty() ? f.find('/') == std::string::npos
                                        : f.size() > s.size() + 1 && f.compare(0, s.size(), s) == 0 && f[s.size()] == '/';
            inBest = fits && (!found || s.size() >= bestLength);
            if (inBest) {
                found = true;
                bestLength = s.size();
                bestSegments = Segments(parsed.Key);
                insertAt = line.Next;
            }
        } else if (parsed.Kind == TParsed::TKind::Value && inBest) {
            insertAt = line.Next;
        }
    }
    std::string text(file);
    // A last line without its line end gets one before anything follows it.
    const auto endLastLine = [&] {
        if (!text.empty() && text.back() != '\n') text += '\n';
    };
    if (found) {
        std::string added = EncodeKey(std::string(DropSegments(p, bestSegments))) + "=" + EncodeValue(value) + eol;
        if (insertAt == text.size()) {
            endLastLine();
            insertAt = text.size();
        }
        text.insert(insertAt, added);
    } else {
        endLastLine();
        AppendSection(text, std::string(GroupOf(p)), eol);
        text.append(EncodeKey(std::string(LeafOf(p)))).append("=").append(EncodeValue(value)).append(eol);
    }
    Rewrite(std::move(text));
}

bool TIniText::AddKey(std::string_view group) {
    const std::string g(TrimSlashes(group));
    const std::string f = Fold(g);
    if (f.empty()) return false;
    const auto within = [&](const std::string& fold) {
        return fold.compare(0, f.size(), f) == 0 && (fold.size() == f.size() || fold[f.size()] == '/');
    };
    const std::string_view file = FFile;
    bool held = false, first = true;
    for (size_t at = 0; at < file.size() && !held; first = false) {
        const TRawLine line = LineAt(file, at);
        at = line.Next;
        const TParsed parsed = Parse(file.substr(line.At, line.Length), first, false);
        held = parsed.Kind == TParsed::TKind::Section && within(Fold(parsed.Key));
    }
    EachValue([&](size_t, const std::string& section, const std::string& name) {
        const std::string path = Fold(Joined(section, name));
        held = held || (path.size() > f.size() && within(path));
    });
    if (held) return false;
    std::string text(file);
    if (!text.empty() && text.back() != '\n') text += '\n';
    AppendSection(text, g, LineEnd(file));
    Rewrite(std::move(text));
    return true;
}

bool TIniText::Remove(std::string_view path) {
    const std::string f = Fold(TrimSlashes(path));
    if (!Find(f).At) return false;
    const std::string_view file = FFile;
    std::string text;
    text.reserve(file.size());
    size_t kept = 0;  // what is copied up to
    EachValue([&](size_t at, const std::string& section, const std::string& name) {
        if (Fold(Joined(section, name)) != f) return;
        text.append(file.substr(kept, at - kept));
        kept = LineAt(file, at).Next;
    });
    text.append(file.substr(kept));
    Rewrite(std::move(text));
    return true;
}

}  // namespace orvel
