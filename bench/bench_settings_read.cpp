// Reading a settings file whatever it holds: files of 100 KB and of 1 MB (just under the size
// limit) of eight shapes (plain
// lines, long runs of backslashes in a section, a name and a value, %U escapes, QSettings' hex
// escapes, letters beyond ASCII, a line that is not UTF-8) are read through ReadRegData, which
// parses the file into its snapshot. Prints the milliseconds of each read beside a floor measured
// in the same run (decoding the same bytes from UTF-8 and splitting them into lines), and the
// 1 MB-to-100 KB ratio.
//
// Targets: every read linear (the ratio at most 30 for ten times the bytes, where a quadratic
// reader gives 100) and at most 60 times its floor. Exits non-zero when one is missed.
#include "Pzkut1.h"

#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

using namespace orvel;

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string Repeat(const std::string& piece, size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) out += piece;
    return out;
}

struct TShape {
    const char* name;
    std::string (*make)(size_t bytes);
};

const TShape kShapes[] = {
    {"plain lines", [](size_t n) { return "[Software\\Orvel\\Broker\\Servers]\n" + Repeat("server-name.example.org,9200=\n", n); }},
    {"backslashes in a section", [](size_t n) { return "[" + std::string(n, '\\') + "Software\\Orvel]\nServer=x\n"; }},
    {"backslashes in a name", [](size_t n) { return "[Software]\nOrvel" + std::string(n, '\\') + "Server=x\n"; }},
    {"backslashes in a value", [](size_t n) { return "[Software\\Orvel\\Broker]\nServer=" + std::string(n, '\\') + "\n"; }},
    {"%U escapes in a name", [](size_t n) { return "[Software\\Orvel\\Broker]\n" + Repeat("%U00E9%UD83D", n) + "=1\n"; }},
    {"hex escapes in a value", [](size_t n) { return "[Software\\Orvel\\Broker]\nServer=\"" + Repeat("\\x1\\t\\\"", n) + "\"\n"; }},
    {"letters beyond ASCII in names", [](size_t n) { return "[Software\\Orvel\\Broker]\n" + Repeat("\xC3\x89T\xC3\x89=\xC3\xA9\n", n); }},
    {"a line that is not UTF-8", [](size_t n) { return "[Software\\Orvel\\Broker]\nServer=" + std::string(n, '\xE9') + "\n"; }},
};

// The least time of kRounds reads of text through the helpers, each in a fresh folder.
// Reads of a 100 KB file take well under a millisecond and its floor tens of microseconds: the least of
// several rounds keeps a moment of the machine's noise out of the ratio.
constexpr int kRounds = 9;

double ReadMs(const std::string& text) {
    double best = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        QTemporaryDir dir;
        qputenv("ORVEL_SETTINGS_DIR", dir.path().toLocal8Bit());
        std::ofstream(SettingsFilePath(HKLM), std::ios::binary) << text;
        const auto start = Clock::now();
        const std::string v = ReadRegData(HKLM, "Software\\Orvel\\Broker", "Server");
        std::vector<std::string> names;
        ReadRegValueNames(HKLM, "Software\\Orvel\\Broker\\Servers", names);
        best = std::min(best, Ms(Clock::now() - start));
        if (v.size() > 2 * text.size()) std::abort();  // and keeps the read from being left out
    }
    return best;
}

// The floor: the same bytes decoded from UTF-8 and split into lines, as any reader must do.
double FloorMs(const std::string& text) {
    double best = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        const auto start = Clock::now();
        const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
        std::vector<std::string> lines;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) end = text.size();
            lines.emplace_back(text, at, end - at);
            at = end + 1;
        }
        best = std::min(best, Ms(Clock::now() - start));
        if (lines.empty() || decoded.isEmpty()) std::abort();
    }
    return std::max(best, 0.01);
}

} // namespace

int main() {
    bool ok = true;
    std::printf("%-32s %10s %10s %8s %10s %8s\n", "shape", "100KB ms", "floor ms", "x floor", "1MB ms", "1MB/100KB");
    for (const TShape& shape : kShapes) {
        const std::string small = shape.make(100 * 1000), large = shape.make(1000 * 1000);
        const double s = ReadMs(small), l = ReadMs(large), floor = FloorMs(small);
        const double growth = l / std::max(s, 0.01), overFloor = s / floor;
        const bool pass = growth <= 30 && overFloor <= 60;
        ok = ok && pass;
        std::printf("%-32s %10.2f %10.2f %8.1f %10.2f %8.1f %s\n", shape.name, s, floor, overFloor, l, growth,
                    pass ? "ok" : "MISSED (targets: x floor <= 60, 1MB/100KB <= 30)");
    }
    return ok ? 0 : 1;
}
