// The settings file text, fed arbitrary files and values (the input up to its first zero byte is
// the value, the rest the file): reading leaves the text as it was; names come each once, in any
// case the same; a stored value reads back, also from the file written and in another case, and
// no other value changes; a key made keeps every value and is found in any case after.
#include "Pzkut1Ini.h"

#include <QString>
#include <QStringDecoder>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

using namespace orvel;

namespace {
std::string Upper(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())).toUpper().toUtf8().toStdString();
}
std::string Folded(const std::string& s) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);  // a BOM is a character here
    return QString(decoder(QByteArrayView(s.data(), static_cast<qsizetype>(s.size())))).toCaseFolded().toUtf8().toStdString();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    // Values are Unicode text: the value part is taken as UTF-8 (a bad sequence as U+FFFD).
    const std::string raw = cut == std::string::npos ? std::string() : input.substr(0, cut);
    const std::string value = QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size())).toUtf8().toStdString();
    const std::string file = cut == std::string::npos ? input : input.substr(cut + 1);
    TIniText text(file);
    if (text.Text() != file) std::abort();

    std::map<std::string, std::string> before;
    for (const std::string& path : text.ValuePaths()) {
        const auto v = text.Value(path);
        if (!v) std::abort();  // every listed path has its value
        before[Folded(path)] = *v;
    }
    if (before.size() != text.ValuePaths().size()) std::abort();  // each path once, in any case
    for (const char* group : {"", "Software", "Software/Orvel", "Software/Orvel/JOVR3", "Software/Orvel/Broker"}) {
        std::set<std::string> seen;
        for (const auto& name : text.Names(group))
            if (!seen.insert(Folded(name)).second) std::abort();
        if (text.Names(Upper(group)) != text.Names(group)) std::abort();
    }
    const std::string path = "Software/Orvel/JOVR3/ScrambleAlphabets";
    text.SetValue(path, value);
    if (text.Value(path) != value || text.Value(Upper(path)) != value) std::abort();
    const TIniText again(text.Text());
    if (again.Value(path) != value) std::abort();
    for (const auto& [p, v] : before)
        if (p != Folded(path) && again.Value(p).value_or("(none)") != v) std::abort();

    // A key made (as deleting from a missing key makes it) keeps every value, and is there after.
    TIniText keyed(file);
    const bool made = keyed.AddKey("Software/Orvel/New");
    const TIniText rereadKeyed(keyed.Text());
    if (rereadKeyed.Text() != keyed.Text()) std::abort();
    if (made && keyed.Text().compare(0, file.size(), file) != 0) std::abort();  // only appended
    TIniText twice(keyed.Text());
    if (twice.AddKey("software/orvel/NEW")) std::abort();
    for (const auto& [p, v] : before)
        if (rereadKeyed.Value(p).value_or("(none)") != v) std::abort();
    return 0;
}
