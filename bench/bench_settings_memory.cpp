// What a settings file costs in memory: files just under the size limit of ten shapes (blank
// lines, comments, lines that cannot be read, values without a name, one short value again and again, short values of
// different names, a section for each value, sections alone, a server list, a long value) are
// read through ReadRegData, which parses the file into its snapshot. The program counts the bytes
// it holds on the heap (its own operator new): the most held while the file is read, and what the
// snapshot keeps afterwards, each as a ratio to the file's size measured in the same run.
//
// Target: at most 4 times the file's size while it is read, and what is kept no more. Exits
// non-zero when a shape misses it.
#include "Pzkut1.h"

#include <QTemporaryDir>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <new>
#include <string>

namespace {
std::atomic<size_t> gHeld{0}, gPeak{0};

void Count(void* p) {
    if (!p) throw std::bad_alloc();
    const size_t now = gHeld += malloc_usable_size(p);
    for (size_t peak = gPeak; now > peak && !gPeak.compare_exchange_weak(peak, now);) {
    }
}
} // namespace

void* operator new(size_t size) {
    void* p = std::malloc(size ? size : 1);
    Count(p);
    return p;
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept {
    if (!p) return;
    gHeld -= malloc_usable_size(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }

using namespace orvel;

namespace {

constexpr size_t kBytes = SETTINGS_FILE_LIMIT - 4096;  // just under the limit

// A file of kBytes at most: a section line, then piece(0), piece(1), ...
std::string Repeat(std::string (*piece)(size_t i)) {
    std::string out = "[Software\\Orvel\\Broker\\Servers]\n";
    for (size_t i = 0;; ++i) {
        const std::string p = piece(i);
        if (out.size() + p.size() > kBytes) break;
        out += p;
    }
    return out;
}

std::string Hex(size_t i) {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "%zx", i);
    return buffer;
}

struct TShape {
    const char* name;
    std::string (*piece)(size_t i);  // nullptr: one value as long as the file
};

const TShape kShapes[] = {
    {"blank lines", [](size_t) { return std::string("\n"); }},
    {"comments", [](size_t) { return std::string(";\n"); }},
    {"lines that cannot be read", [](size_t) { return std::string("x\n"); }},
    {"values without a name", [](size_t) { return std::string("=\n"); }},
    {"one short value again and again", [](size_t) { return std::string("a=\n"); }},
    {"short values of different names", [](size_t i) { return Hex(i) + "=\n"; }},
    {"a section for each value", [](size_t i) { return "[" + Hex(i) + "]\nv=\n"; }},
    {"sections alone", [](size_t i) { return "[" + Hex(i) + "]\n"; }},
    {"a server list", [](size_t i) { return "server-" + std::to_string(i) + ".example.org,9200=\n"; }},
    {"a long value", nullptr},
};

} // namespace

int main() {
    bool ok = true;
    std::printf("%-34s %10s %10s %10s %8s %8s\n", "shape", "file KB", "peak KB", "kept KB", "peak x", "kept x");
    for (const TShape& shape : kShapes) {
        // A folder of its own: the snapshots of the shapes before stay as they are.
        QTemporaryDir dir;
        qputenv("ORVEL_SETTINGS_DIR", dir.path().toLocal8Bit());
        std::string text = shape.piece ? Repeat(shape.piece)
                                       : "[Software\\Orvel\\Broker]\nServer=" + std::string(kBytes - 64, 'v') + "\n";
        std::ofstream(SettingsFilePath(HKLM), std::ios::binary | std::ios::trunc) << text;
        const double size = static_cast<double>(text.size());
        text.clear();
        text.shrink_to_fit();
        const size_t before = gHeld;
        gPeak = before;
        if (ReadRegData(HKLM, "Software\\Orvel\\Broker", "Server").size() > kBytes) std::abort();
        const size_t peak = gPeak - before, kept = gHeld - before;
        const double peakRatio = static_cast<double>(peak) / size, keptRatio = static_cast<double>(kept) / size;
        const bool pass = peakRatio <= 4.0 && keptRatio <= 4.0;
        ok = ok && pass;
        std::printf("%-34s %10.0f %10.0f %10.0f %8.2f %8.2f %s\n", shape.name, size / 1024, peak / 1024.0,
                    kept / 1024.0, peakRatio, keptRatio, pass ? "ok" : "MISSED (target: <= 4 x the file)");
    }
    return ok ? 0 : 1;
}
