/*
 * Encodes text by replacing each character with the one at the same position in another row of a
 * 20-row table, and reverses this. The overloads without a table get one from CipherPad, where a
 * named file goes through LoadCipherPadFile, ParseCipherPad and CheckRow, and a fault is thrown to
 * the caller. Encrypt puts the two row numbers around the text, so Decrypt needs only the same
 * table.
 */
#include "Hash.h"

#include "Exceptions.h"
#include "MFunStr.h"
#include "SettingsTable.h"
#ifdef _WIN32
#include "Utf16.h"
#endif

#include <chrono>
#include <fstream>
#include <random>
#ifdef _WIN32
#include <filesystem>
#endif

namespace orvel {

namespace {
const char* const kDefaultRows[CipherPadRows] = {
#include "HashDefaultPad.inc"
};

// Returns the fault as the end of a sentence, or empty when the row passes. Space to tilde is 95
// characters, 94 without the caret, so 94 allowed characters with no repeat are the whole set in
// some order; the reversal in Decrypt depends on that.
std::string CheckRow(const std::string& row) {
    if (row.size() != static_cast<size_t>(CipherPadRowLength))
        return "has " + std::to_string(row.size()) + " characters instead of " + std::to_string(CipherPadRowLength);
    bool seen[128] = {};
    for (unsigned char c : row) {
        if (c < 32 || c > 126 || c == '^') return "holds a character outside space to tilde, or a caret";
        if (seen[c]) return "holds the character '" + std::string(1, static_cast<char>(c)) + "' twice";
        seen[c] = true;
    }
    return {};
}
} // namespace

const TCipherPad& DefaultCipherPad() {
    static const TCipherPad pad(std::begin(kDefaultRows), std::end(kDefaultRows));
    return pad;
}

TCipherPad ParseCipherPad(const std::string& text, const std::string& name) {
    TCipherPad rows;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        rows.push_back(std::move(line));
        // Without a final line break, end is text.size() and this step ends the loop. A break at
        // the very end adds no row, but a blank line does.
        at = end + 1;
    }
    if (rows.size() != static_cast<size_t>(CipherPadRows))
        throw Exception("The code table file " + name + " has " + std::to_string(rows.size()) + " lines instead of " +
                        std::to_string(CipherPadRows) + ".");
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string fault = CheckRow(rows[i]);
        if (!fault.empty())
            throw Exception("The code table file " + name + ": line " + std::to_string(i + 1) + " " + fault + ".");
    }
    return rows;
}

TCipherPad LoadCipherPadFile(const std::string& path) {
#ifdef _WIN32
    std::ifstream in(std::filesystem::path(Utf16(path)), std::ios::binary);  // a UTF-8 name
#else
    std::ifstream in(path, std::ios::binary);
#endif
    if (!in) throw Exception("The code table file " + path + " cannot be read.");
    // A table is 20 lines of 94 characters: a file many times that size is no table, and is
    // not read whole.
    std::string text(kCipherPadFileMaxSize + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    // The buffer holds one byte more than the limit, so 16384 bytes pass and a read of 16385 shows
    // the file is too large.
    if (text.size() > kCipherPadFileMaxSize)
        throw Exception("The code table file " + path + " is larger than " + std::to_string(kCipherPadFileMaxSize) +
                        " bytes.");
    return ParseCipherPad(text, path);
}

TCipherPad CipherPad() {
    const std::string file = ReadSettingFileName(Settings::CipherPadFile);
    return file.empty() ? DefaultCipherPad() : LoadCipherPadFile(file);
}

std::string Encrypt(const std::string& normalText) { return Encrypt(normalText, CipherPad()); }

std::string Encrypt(const std::string& normalText, const TCipherPad& pad) {
    const TSecret encoded = Encrypt(TSecret(normalText), pad);
    return std::string(encoded.View());
}

TSecret Encrypt(const TSecret& normalText) { return Encrypt(normalText, CipherPad()); }

TSecret Encrypt(const TSecret& normalText, const TCipherPad& pad) {
    // Seeded from the clock at every call.
    std::mt19937 gen(static_cast<unsigned>(std::chrono::high_resolution_clock::now().time_since_epoch().count()));
    std::uniform_int_distribution<int> row(0, CipherPadRows - 1);
    const int associatorIndex = row(gen);
    // Two equal rows would map each character to itself, so the second is drawn until it differs.
    int identifierIndex = row(gen);
    while (identifierIndex == associatorIndex) identifierIndex = row(gen);
    // Translate (MFunStr) from row associatorIndex to row identifierIndex, written straight into
    // the holder.
    const std::string& from = pad[associatorIndex];
    const std::string& to = pad[identifierIndex];
    TSecret encoded;
    encoded.Reserve(normalText.Size() + 2);
    // Rows 0 to 19 travel as characters 32 to 51: row 3 becomes '#' (35), and Decrypt subtracts 32
    // again.
    encoded.Append(static_cast<char>(associatorIndex + 32));
    for (const char c : normalText.View()) {
        const size_t k = from.find(c);
        if (k == std::string::npos) encoded.Append(c);
        else if (k < to.size()) encoded.Append(to[k]);
    }
    encoded.Append(static_cast<char>(identifierIndex + 32));
    return encoded;
}

std::string Decrypt(const std::string& encoded) { return Decrypt(encoded, CipherPad()); }

std::string Decrypt(const std::string& encoded, const TCipherPad& pad) {
    // Text too short for both row numbers gives an empty result, as does a row number out of
    // range.
    if (encoded.size() < 2) return {};
    const int a = static_cast<unsigned char>(encoded.front()) - 32;
    const int b = static_cast<unsigned char>(encoded.back()) - 32;
    if (a < 0 || a >= CipherPadRows || b < 0 || b >= CipherPadRows) return {};
    // The rows trade places against Encrypt: each character is looked up in the row named last and
    // read from the row named first.
    return Translate(encoded.substr(1, encoded.size() - 2), pad[b], pad[a]);
}

}  // namespace orvel
