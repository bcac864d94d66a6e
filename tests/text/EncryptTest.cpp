/*
 * Checks the substitution cipher: the built-in table, the texts Encrypt makes from it, and a table
 * read from the file that a setting names. Encrypt puts one marker before and one after the text,
 * each a row number plus 32, and Decrypt needs those markers to find the two rows again. The
 * markers vary between calls, so the tests repeat the round trip rather than compare with one
 * fixed result. The file tests must write the setting before they call, because it decides which
 * table the call uses.
 */
#include "Exceptions.h"
#include "Hash.h"
#include "Pzkut1.h"
#include "SettingsTable.h"
#include "SettingsText.h"

#include <QDir>

#include <QTemporaryDir>
#include <fstream>
#include <gtest/gtest.h>
#include <set>

using namespace orvel;

TEST(Encrypt, DefaultTableIsWellFormed) {
    ASSERT_EQ(DefaultCipherPad().size(), 20u);
    std::set<std::string> rows(DefaultCipherPad().begin(), DefaultCipherPad().end());
    EXPECT_EQ(rows.size(), 20u);
    for (const auto& r : DefaultCipherPad()) {
        ASSERT_EQ(r.size(), 94u);
        // A character that stood twice in a row would have two positions, and Decrypt could not
        // tell which one was meant.
        EXPECT_EQ(std::set<char>(r.begin(), r.end()).size(), 94u);
        EXPECT_EQ(r.find('^'), std::string::npos);
    }
}

TEST(Encrypt, MarkersAndReversal) {
    const std::string codes = "DOC1234;PASS99!";
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string e = Encrypt(codes);
        ASSERT_EQ(e.size(), codes.size() + 2);
        EXPECT_GE(e.front(), ' ');
        // '3' is character 51, so the markers from space (32) to '3' cover the row numbers 0 to
        // 19.
        EXPECT_LE(e.front(), '3');
        EXPECT_GE(e.back(), ' ');
        EXPECT_LE(e.back(), '3');
        EXPECT_NE(e.front(), e.back());
        EXPECT_EQ(e.find('^'), std::string::npos);
        EXPECT_EQ(Decrypt(e), codes);
        seen.insert(e);
    }
    EXPECT_GT(seen.size(), 1u);
}

TEST(Encrypt, EmptyTextAndCarets) {
    const std::string e = Encrypt("");
    EXPECT_EQ(e.size(), 2u);
    EXPECT_EQ(Encrypt("^^^").substr(1, 3), "^^^");
}

TEST(Encrypt, SubstitutesFromTheFirstMarkersRowIntoTheLastMarkersRow) {
    // Row k of this table is the 94 characters rotated by k, so the character at position p of
    // row a is the one at position p of row b shifted by b - a.
    std::string chars;
    for (int c = ' '; c <= '~'; ++c)
        if (c != '^') chars += static_cast<char>(c);
    TCipherPad pad;
    for (size_t k = 0; k < 20; ++k) pad.push_back(chars.substr(k) + chars.substr(0, k));
    // The caret and \x01 are not in the table and must come through unchanged; the tilde and the
    // blank are its last and first characters, so they try the wrap at either end.
    const std::string text = "DOC1;PASS^\x01~ ";
    for (int i = 0; i < 20; ++i) {
        const std::string e = Encrypt(text, pad);
        ASSERT_EQ(e.size(), text.size() + 2);
        const int a = e.front() - 32, b = e.back() - 32;
        std::string expected;
        for (char c : text) {
            const size_t at = chars.find(c);
            // Adding 94 keeps the sum from going below zero when b is less than a. With a = 2 and
            // b = 5, 'D' at 36 becomes 'G' at 39; with a = 5 and b = 2, the blank at 0 goes to 91.
            expected += at == std::string::npos ? c : chars[(at + 94 + static_cast<size_t>(b - a)) % 94];
        }
        EXPECT_EQ(e.substr(1, text.size()), expected) << a << " " << b;
        EXPECT_EQ(Decrypt(e, pad), text);
    }
}

namespace {
std::string WriteFile(const QTemporaryDir& dir, const std::string& name, const std::string& body) {
    const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is used.
    std::ofstream(path, std::ios::binary) << body;
    return path;
}
} // namespace

TEST(Encrypt, TableFromSettingIsUsedAndChecked) {
    QTemporaryDir dir;
    std::string body;
    // The default rows in reverse order make a different, valid table.
    for (int i = 19; i >= 0; --i) body += DefaultCipherPad()[static_cast<size_t>(i)] + "\n";
    const std::string path = WriteFile(dir, "pad.txt", body);
    WriteSetting(Settings::CipherPadFile, path);
    EXPECT_EQ(CipherPad()[0], DefaultCipherPad()[19]);
    EXPECT_EQ(Decrypt(Encrypt("ABC;DEF")), "ABC;DEF");

    struct Bad {
        const char* what;
        std::string body;
        std::string fault;
    };
    std::string row0 = DefaultCipherPad()[0];
    std::string dup = row0;
    // The row keeps its 94 characters, so the repeated character is found and not a wrong length.
    dup[1] = dup[0];
    std::string caret = row0;
    caret[0] = '^';
    const Bad bad[] = {
        {"one line", row0 + "\n", "has 1 lines instead of 20"},
        {"a character twice in a line", std::string(body).replace(0, 94, dup), "line 1 holds the character"},
        {"a short line", std::string(body).replace(0, 94, row0.substr(0, 93)), "line 1 has 93 characters"},
        {"a caret", std::string(body).replace(0, 94, caret),
         "line 1 holds a character outside space to tilde, or a caret"},
        {"a file too large", body + std::string(kCipherPadFileMaxSize, '\n'), "is larger than 16384 bytes"},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        // Each case overwrites the same file, so the setting's value stays the same and the new
        // content must still be noticed.
        const std::string p = WriteFile(dir, "bad.txt", b.body);
        WriteSetting(Settings::CipherPadFile, p);
        try {
            Encrypt("X");
            ADD_FAILURE() << "no error for " << b.fault;
        } catch (const Exception& e) {
            EXPECT_NE(e.Message.find(p), std::string::npos) << e.Message;
            EXPECT_NE(e.Message.find(b.fault), std::string::npos) << e.Message;
        }
    }
    // A missing file is an error too; Encrypt does not fall back to the default table.
    WriteSetting(Settings::CipherPadFile, dir.filePath("missing.txt").toStdString());
    EXPECT_THROW(Encrypt("X"), Exception);
}

// The code table file lies in a folder whose name holds a letter beyond ASCII, named in UTF-8 in
// a settings file written by hand.
TEST(Encrypt, TableFileInAFolderNamedCafeIsRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QString::fromUtf8("caf\xC3\xA9")));
    std::string body;
    for (int i = 19; i >= 0; --i) body += DefaultCipherPad()[static_cast<size_t>(i)] + "\n";
    const std::string path = WriteFile(dir, "caf\xC3\xA9/pad.txt", body);
    WriteSettingsText(HKLM, "[Software\\Orvel\\Broker]\nCipherPadFile=" + path + "\n");
    EXPECT_EQ(CipherPad()[0], DefaultCipherPad()[19]);
}
