#include "Pzkut1Ini.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include <QString>
#include <QStringDecoder>

namespace orvel {

namespace {

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

std::string_view TrimSlashes(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && s[b] == '/') ++b;
    while (e > b && s[e - 1] == '/') --e;
    return s.substr(b, e - b);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Writes c in UTF-8 at w (room for four bytes) and returns the end of what it wrote.
char* PutUtf8(char* w, char32_t c) {
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;  // a lone half of a surrogate pair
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

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            // ASCII eight bytes at a time, up to the next byte with its high bit set
            for (uint64_t word; i + 8 <= s.size(); i += 8) {
                std::memcpy(&word, s.data() + i, 8);
                if (word & 0x8080808080808080u) break;
            }
            continue;
        }
        int more = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (i + static_cast<size_t>(more) >= s.size()) return false;
        for (int k = 1; k <= more; ++k) {
            const auto n = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
            if (n < (k == 1 ? lo : 0x80) || n > (k == 1 ? hi : 0xBF)) return false;
        }
        i += static_cast<size_t>(more) + 1;
    }
    return true;
}

std::string Latin1ToUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size() + s.size() / 4);
    for (char c : s) AppendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

// UTF-8 text as Unicode, a byte order mark at its start kept (QString::fromUtf8 drops it).
QString Unicode(std::string_view s) {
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
            const auto n = static_cast<unsigned char>(s[++i]);
            out += static_cast<char>(c);
            out += static_cast<char>(n <= 0x9E && n != 0x97 ? n + 0x20 : n);  // À..Þ but × -> à..þ
        } else {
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
std::string DecodeKey(std::string_view text) {
    // Written in place: no escape is shorter than what it stands for (%XX three characters for at
    // most two bytes, %UXXXX six for at most three, a pair of them twelve for four).
    std::string out(text.size(), '\0');
    char* const begin = out.data();
    char* w = begin;
    char32_t pendingHigh = 0;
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
            else w = PutUtf8(w, unit);
            continue;
        }
        flushHigh();
        if (c == '\\' || c == '/') {
            if (w != begin && w[-1] != '/') *w++ = '/';
        } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            w = PutUtf8(w, static_cast<char32_t>(HexDigit(text[i + 1]) << 4 | HexDigit(text[i + 2])));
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
    const QString text = Unicode(path);
    std::string out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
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
    const bool quoted = text.size() >= 2 && text.front() == '"' && text.back() == '"';
    const std::string_view v = quoted ? text.substr(1, text.size() - 2) : text;
    std::string out;
    out.reserve(v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (c != '\\' || i + 1 >= v.size()) {
            out += c;
            continue;
        }
        const char n = v[i + 1];
        static constexpr std::string_view from = "\\\"abfnrtv";
        static constexpr std::string_view to = "\\\"\a\b\f\n\r\t\v";
        if (const size_t k = from.find(n); k != std::string_view::npos) {
            out += to[k];
            ++i;
        } else if (n == 'x' && i + 2 < v.size() && HexDigit(v[i + 2]) >= 0) {
            char32_t code = 0;
            size_t j = i + 2;
            for (; j < v.size() && j < i + 6 && HexDigit(v[j]) >= 0; ++j) code = code * 16 + static_cast<char32_t>(HexDigit(v[j]));
            AppendUtf8(out, code);
            i = j - 1;
        } else if (n == '0') {
            char32_t code = 0;
            size_t j = i + 2;
            for (; j < v.size() && j < i + 4 && v[j] >= '0' && v[j] <= '7'; ++j) code = code * 8 + static_cast<char32_t>(v[j] - '0');
            AppendUtf8(out, code);
            i = j - 1;
        } else {
            out += c;  // a backslash before anything else is itself
        }
    }
    if (out.compare(0, 2, "@@") == 0) out.erase(0, 1);
    return out;
}

size_t Segments(std::string_view path) { return path.empty() ? 0 : static_cast<size_t>(std::count(path.begin(), path.end(), '/')) + 1; }

// path without its first n keys.
std::string_view DropSegments(std::string_view path, size_t n) {
    size_t at = 0;
    for (size_t k = 0; k < n && at <= path.size(); ++k) {
        const size_t slash = path.find('/', at);
        at = slash == std::string_view::npos ? path.size() + 1 : slash + 1;
    }
    return at > path.size() ? std::string_view() : path.substr(at);
}

std::string_view GroupOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view LeafOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

} // namespace

std::string TIniText::EncodeValue(const std::string& value) {
    std::string v = value;
    if (!v.empty() && v.front() == '@') v.insert(0, 1, '@');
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

TIniText::TIniText(std::string_view fileText) : FFile(fileText) {
    const std::string_view text = FFile;
    FFinalBreak = text.empty() || text.back() == '\n';
    std::string section, sectionFold;
    size_t breaks = 0;
    for (const char *at = text.data(), *end = at + text.size();
         (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)))); ++at)
        ++breaks;
    FLines.reserve(breaks + 1);
    size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view raw = text.substr(start, end - start);
        start = end + 1;
        ++number;
        TLine line;
        if (!raw.empty() && raw.back() == '\r') {
            raw.remove_suffix(1);
            line.CR = true;
            if (number == 1) FCRLF = true;
        }
        line.At = static_cast<size_t>(raw.data() - text.data());
        line.Length = raw.size();
        std::string_view body = raw;
        if (number == 1 && body.substr(0, kBOM.size()) == kBOM) body.remove_prefix(kBOM.size());
        line.Utf8 = IsUtf8(body);
        std::string converted;
        if (!line.Utf8) {
            converted = Latin1ToUtf8(body);
            body = converted;
        }
        body = Trim(body);
        if (body.empty() || body.front() == ';' || body.front() == '#') {
            // blank or comment
        } else if (body.front() == '[') {
            if (body.back() != ']') {
                FProblems.push_back({number, "a section line without its closing \"]\""});
            } else {
                const std::string_view name = Trim(body.substr(1, body.size() - 2));
                section = Fold(name) == "general" ? std::string() : DecodeKey(name);
                sectionFold = Fold(section);
                line.IsSection = true;
                line.Path = section;
                line.Fold = sectionFold;
            }
        } else {
            const size_t eq = body.find('=');
            std::string decoded;
            std::string_view name = eq == std::string_view::npos ? std::string_view() : Trim(body.substr(0, eq));
            if (name.find_first_of("\\/%") != std::string_view::npos) name = decoded = DecodeKey(name);
            if (eq == std::string_view::npos) {
                FProblems.push_back({number, "neither a [section], a name=value line nor a comment"});
            } else if (name.empty()) {
                FProblems.push_back({number, "a value without a name before \"=\""});
            } else {
                line.IsValue = true;
                line.Path.reserve(section.size() + 1 + name.size());
                line.Path.append(section).append(section.empty() ? "" : "/").append(name);
                line.Fold.reserve(sectionFold.size() + 1 + name.size());
                line.Fold.append(sectionFold).append(section.empty() ? "" : "/");
                AppendFold(line.Fold, name);
                line.Value = DecodeValue(Trim(body.substr(eq + 1)));
            }
        }
        FLines.push_back(std::move(line));
    }
    Reindex();
}

void TIniText::Reindex() {
    FIndex.clear();
    FIndex.reserve(FLines.size());
    for (size_t i = 0; i < FLines.size(); ++i)
        if (FLines[i].IsValue) FIndex[FLines[i].Fold] = i;
}

std::optional<std::string> TIniText::Value(std::string_view path) const {
    const auto it = FIndex.find(Fold(TrimSlashes(path)));
    if (it == FIndex.end()) return std::nullopt;
    return FLines[it->second].Value;
}

std::vector<std::string> TIniText::Names(std::string_view group) const {
    const std::string g = Fold(TrimSlashes(group));
    std::vector<std::string> names;
    std::unordered_set<std::string_view> seen;
    for (const TLine& line : FLines) {
        if (!line.IsValue || GroupOf(line.Fold) != g) continue;
        if (seen.insert(LeafOf(line.Fold)).second) names.emplace_back(LeafOf(line.Path));
    }
    return names;
}

std::vector<std::string> TIniText::ValuePaths() const {
    std::vector<std::string> paths;
    std::unordered_set<std::string_view> seen;
    for (const TLine& line : FLines)
        if (line.IsValue && seen.insert(line.Fold).second) paths.push_back(line.Path);
    return paths;
}

void TIniText::SetValue(std::string_view path, const std::string& value) {
    const std::string p(TrimSlashes(path));
    const std::string f = Fold(p);
    if (const auto it = FIndex.find(f); it != FIndex.end()) {
        TLine& line = FLines[it->second];
        const std::string_view raw = RawOf(line);
        const std::string_view name = raw.substr(0, raw.find('=') + 1);  // as written
        line.Written = (line.Utf8 ? std::string(name) : Latin1ToUtf8(name)) + EncodeValue(value);
        line.Utf8 = true;
        line.Value = value;
        return;
    }
    // The section whose key path is the longest start of the path; the new line goes after the
    // section's last value.
    size_t best = std::string::npos, bestLength = 0;
    for (size_t i = 0; i < FLines.size(); ++i) {
        if (!FLines[i].IsSection) continue;
        const std::string& s = FLines[i].Fold;
        const bool fits = s.empty() ? f.find('/') == std::string::npos
                                    : f.size() > s.size() + 1 && f.compare(0, s.size(), s) == 0 && f[s.size()] == '/';
        if (fits && (best == std::string::npos || s.size() >= bestLength)) {
            best = i;
            bestLength = s.size();
        }
    }
    TLine line;
    line.IsValue = true;
    line.Path = p;
    line.Fold = f;
    line.Value = value;
    line.CR = FCRLF;
    FFinalBreak = true;
    if (best != std::string::npos) {
        size_t at = best + 1;
        for (size_t i = best + 1; i < FLines.size() && !FLines[i].IsSection; ++i)
            if (FLines[i].IsValue) at = i + 1;
        line.Written = EncodeKey(std::string(DropSegments(p, Segments(FLines[best].Path)))) + "=" + EncodeValue(value);
        FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    } else {
        AppendSection(std::string(GroupOf(p)));
        line.Written = EncodeKey(std::string(LeafOf(p))) + "=" + EncodeValue(value);
        FLines.push_back(std::move(line));
    }
    Reindex();
}

bool TIniText::AddKey(std::string_view group) {
    const std::string g(TrimSlashes(group));
    const std::string f = Fold(g);
    if (f.empty()) return false;
    const auto within = [&](const std::string& fold) {
        return fold.compare(0, f.size(), f) == 0 && (fold.size() == f.size() || fold[f.size()] == '/');
    };
    for (const TLine& line : FLines)
        if ((line.IsSection && within(line.Fold)) || (line.IsValue && line.Fold.size() > f.size() && within(line.Fold)))
            return false;
    AppendSection(g);
    FFinalBreak = true;
    Reindex();
    return true;
}

void TIniText::AppendSection(const std::string& group) {
    TLine blank;
    blank.CR = FCRLF;
    if (!FLines.empty() && !Trim(RawOf(FLines.back())).empty()) FLines.push_back(blank);
    TLine header = blank;
    header.IsSection = true;
    header.Path = group;
    header.Fold = Fold(group);
    header.Written = '[' + (group.empty() ? std::string("General") : EncodeKey(group)) + ']';
    FLines.push_back(std::move(header));
}

bool TIniText::Remove(std::string_view path) {
    const std::string f = Fold(TrimSlashes(path));
    if (!FIndex.count(f)) return false;
    std::erase_if(FLines, [&](const TLine& l) { return l.IsValue && l.Fold == f; });
    Reindex();
    return true;
}

std::string TIniText::Text() const {
    size_t size = 0;
    for (const TLine& line : FLines) size += RawOf(line).size() + 2;
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < FLines.size(); ++i) {
        out += RawOf(FLines[i]);
        if (FLines[i].CR) out += '\r';
        if (i + 1 < FLines.size() || FFinalBreak) out += '\n';
    }
    return out;
}

}  // namespace orvel
