#include "Pzkut1Ini.h"

#include <algorithm>

#include <QString>
#include <QStringDecoder>

namespace orvel {

namespace {

const std::string kBOM = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// A line of the file as the system's 8-bit text: UTF-8 decoded, or the bytes themselves when the
// line is not UTF-8 (a file saved in Latin-1).
std::string ToLatin1(const std::string& utf8, bool& wasUtf8) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
    wasUtf8 = !decoder.hasError();
    return wasUtf8 ? text.toLatin1().toStdString() : utf8;
}

std::string ToUtf8(const std::string& latin1) {
    return QString::fromLatin1(latin1.data(), static_cast<qsizetype>(latin1.size())).toUtf8().toStdString();
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string TrimSlashes(std::string s) {
    while (!s.empty() && s.front() == '/') s.erase(0, 1);
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// A name or section as written in the file -> its key path: "\" is "/", %XX a byte, %UXXXX a
// character (one that Latin-1 does not hold becomes "?").
std::string DecodeKey(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            out += '/';
        } else if (c == '%' && i + 5 < text.size() && text[i + 1] == 'U' && HexDigit(text[i + 2]) >= 0 &&
                   HexDigit(text[i + 3]) >= 0 && HexDigit(text[i + 4]) >= 0 && HexDigit(text[i + 5]) >= 0) {
            const int code = HexDigit(text[i + 2]) << 12 | HexDigit(text[i + 3]) << 8 | HexDigit(text[i + 4]) << 4 |
                             HexDigit(text[i + 5]);
            out += code <= 0xFF ? static_cast<char>(code) : '?';
            i += 5;
        } else if (c == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) << 4 | HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return TrimSlashes(out);
}

// A key path -> the name or section as written: "/" becomes "\", bytes that would change the
// meaning of the line become %XX; letters, digits, blanks inside, "," and the like stay.
std::string EncodeKey(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        const bool edgeBlank = IsBlank(static_cast<char>(c)) && (i == 0 || i + 1 == path.size());
        if (c == '/') {
            out += '\\';
        } else if (c < 32 || c >= 127 || edgeBlank || std::string("%=\"\\;#[]").find(static_cast<char>(c)) !=
                                                                  std::string::npos) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string DecodeValue(const std::string& text) {
    std::string v = text;
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        std::string out;
        for (size_t i = 1; i + 1 < v.size(); ++i) {
            const char c = v[i];
            if (c == '\\' && i + 2 < v.size()) {
                const char n = v[i + 1];
                const char* from = "\\\"tnr";
                const char* to = "\\\"\t\n\r";
                const char* p = std::char_traits<char>::find(from, 5, n);
                if (p) {
                    out += to[p - from];
                    ++i;
                    continue;
                }
            }
            out += c;
        }
        v = out;
    }
    if (v.compare(0, 2, "@@") == 0) v.erase(0, 1);
    return v;
}

std::string GroupOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

std::string TIniText::EncodeValue(const std::string& value) {
    std::string v = value;
    if (!v.empty() && v.front() == '@') v.insert(0, 1, '@');
    bool quote = !v.empty() && (IsBlank(v.front()) || IsBlank(v.back()));
    for (unsigned char c : v)
        if (c < 32 || c == 127 || std::string("\"\\;,=#").find(static_cast<char>(c)) != std::string::npos) quote = true;
    if (!quote) return v;
    std::string out = "\"";
    for (char c : v) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out + "\"";
}

TIniText::TIniText(const std::string& fileText) {
    std::string text = fileText;
    FFinalBreak = text.empty() || text.back() == '\n';
    std::string section;
    size_t start = 0;
    int number = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string raw = text.substr(start, end - start);
        start = end + 1;
        ++number;
        TLine line;
        if (!raw.empty() && raw.back() == '\r') {
            raw.pop_back();
            line.End = '\r';
            if (number == 1) FCRLF = true;
        }
        line.Raw = raw;
        std::string body = number == 1 && raw.compare(0, kBOM.size(), kBOM) == 0 ? raw.substr(kBOM.size()) : raw;
        body = Trim(ToLatin1(body, line.Utf8));
        if (body.empty() || body.front() == ';' || body.front() == '#') {
            // blank or comment
        } else if (body.front() == '[') {
            if (body.back() != ']') {
                FProblems.push_back({number, "a section line without its closing \"]\""});
            } else {
                const std::string name = Trim(body.substr(1, body.size() - 2));
                section = name == "General" ? std::string() : DecodeKey(name);
                line.IsSection = true;
                line.Path = section;
            }
        } else {
            const size_t eq = body.find('=');
            const std::string name = eq == std::string::npos ? std::string() : DecodeKey(Trim(body.substr(0, eq)));
            if (eq == std::string::npos) {
                FProblems.push_back({number, "neither a [section], a name=value line nor a comment"});
            } else if (name.empty()) {
                FProblems.push_back({number, "a value without a name before \"=\""});
            } else {
                line.IsValue = true;
                line.Path = section.empty() ? name : section + "/" + name;
                line.Value = DecodeValue(Trim(body.substr(eq + 1)));
            }
        }
        FLines.push_back(std::move(line));
    }
}

std::optional<std::string> TIniText::Value(const std::string& path) const {
    const std::string p = TrimSlashes(path);
    for (auto it = FLines.rbegin(); it != FLines.rend(); ++it)
        if (it->IsValue && it->Path == p) return it->Value;
    return std::nullopt;
}

std::vector<std::string> TIniText::Names(const std::string& group) const {
    const std::string g = TrimSlashes(group);
    std::vector<std::string> names;
    for (const TLine& line : FLines) {
        if (!line.IsValue || GroupOf(line.Path) != g) continue;
        names.push_back(g.empty() ? line.Path : line.Path.substr(g.size() + 1));
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::vector<std::string> TIniText::ValuePaths() const {
    std::vector<std::string> paths;
    for (const TLine& line : FLines)
        if (line.IsValue && std::find(paths.begin(), paths.end(), line.Path) == paths.end()) paths.push_back(line.Path);
    return paths;
}

size_t TIniText::InsertPosition(const std::string& path, std::string& name) const {
    // The section whose key path is the longest start of path; the new line goes after the
    // section's last value.
    size_t best = std::string::npos, bestLength = 0;
    for (size_t i = 0; i < FLines.size(); ++i) {
        if (!FLines[i].IsSection) continue;
        const std::string& s = FLines[i].Path;
        const bool fits = s.empty() ? path.find('/') == std::string::npos
                                    : path.size() > s.size() + 1 && path.compare(0, s.size(), s) == 0 &&
                                          path[s.size()] == '/';
        if (fits && (best == std::string::npos || s.size() >= bestLength)) {
            best = i;
            bestLength = s.size();
        }
    }
    if (best == std::string::npos) return std::string::npos;
    size_t at = best + 1;
    for (size_t i = best + 1; i < FLines.size() && !FLines[i].IsSection; ++i)
        if (FLines[i].IsValue) at = i + 1;
    name = bestLength == 0 ? path : path.substr(bestLength + 1);
    return at;
}

void TIniText::SetValue(const std::string& path, const std::string& value) {
    const std::string p = TrimSlashes(path);
    for (auto it = FLines.rbegin(); it != FLines.rend(); ++it) {
        if (!it->IsValue || it->Path != p) continue;
        const size_t eq = it->Raw.find('=');
        const std::string name = it->Raw.substr(0, eq + 1);  // kept as written (a Latin-1 line: in UTF-8 now)
        it->Raw = (it->Utf8 ? name : ToUtf8(name)) + ToUtf8(EncodeValue(value));
        it->Utf8 = true;
        it->Value = value;
        return;
    }
    TLine line;
    line.IsValue = true;
    line.Path = p;
    line.Value = value;
    if (FCRLF) line.End = '\r';
    std::string name;
    const size_t at = InsertPosition(p, name);
    if (at != std::string::npos) {
        line.Raw = ToUtf8(EncodeKey(name) + "=" + EncodeValue(value));
        FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
        FFinalBreak = true;
        return;
    }
    const std::string group = GroupOf(p);
    TLine blank;
    blank.End = line.End;
    if (!FLines.empty() && !Trim(FLines.back().Raw).empty()) FLines.push_back(blank);
    TLine header = blank;
    header.IsSection = true;
    header.Path = group;
    header.Raw = ToUtf8('[' + (group.empty() ? std::string("General") : EncodeKey(group)) + ']');
    FLines.push_back(std::move(header));
    line.Raw = ToUtf8(EncodeKey(group.empty() ? p : p.substr(group.size() + 1)) + "=" + EncodeValue(value));
    FLines.push_back(std::move(line));
    FFinalBreak = true;
}

bool TIniText::Remove(const std::string& path) {
    const std::string p = TrimSlashes(path);
    const size_t before = FLines.size();
    std::erase_if(FLines, [&](const TLine& l) { return l.IsValue && l.Path == p; });
    return FLines.size() != before;
}

std::string TIniText::Text() const {
    std::string out;
    for (size_t i = 0; i < FLines.size(); ++i) {
        out += FLines[i].Raw + FLines[i].End;
        if (i + 1 < FLines.size() || FFinalBreak) out += '\n';
    }
    return out;
}

}  // namespace orvel
