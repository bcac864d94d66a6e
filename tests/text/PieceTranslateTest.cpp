/*
 * Checks cutting delimited pieces out of a text and replacing characters by position. Both are run
 * on small inputs that fix the results for empty, missing and out-of-range arguments, and Piece
 * also on very large piece numbers.
 */
#include "MFunStr.h"

#include <gtest/gtest.h>

using namespace orvel;

// A p2 of 0 asks for piece p1 alone. Piece 0 is an empty one before the first, so pieces 0 to 2 of
// a^b^c are ^a^b.
struct PieceCase {
    const char* what;
    const char* x;
    const char* del;
    int p1, p2;
    const char* expected;
};

TEST(Piece, Table) {
    const PieceCase cases[] = {
        {"the second piece", "a^b^c", "^", 2, 0, "b"},
        {"the second to the third", "a^b^c", "^", 2, 3, "b^c"},
        {"beyond the last piece", "a^b^c", "^", 4, 0, ""},
        {"no delimiter: the first piece is all", "abc", "^", 1, 0, "abc"},
        {"no delimiter: no second piece", "abc", "^", 2, 0, ""},
        {"a delimiter of two characters", "a;;b", ";;", 2, 0, "b"},
        {"delimiters compare with their case", "A^b", "a", 1, 0, "A^b"},
        {"an empty last piece", "a^b^", "^", 2, 3, "b"},
        {"from piece 0", "a^b^c", "^", 0, 2, "^a^b"},
        {"the last piece before the first", "a^b^c", "^", 3, 2, ""},
        {"piece 0 alone", "a^b^c", "^", 0, 0, ""},
        {"negative pieces", "a^b^c", "^", -1, -1, ""},
        {"an empty delimiter: the first piece is all", "a^b", "", 1, 0, "a^b"},
        {"an empty delimiter: no second piece", "a^b", "", 2, 0, ""},
        {"after empty pieces", "^^x", "^", 3, 0, "x"},
        {"an empty piece inside", "a^^c", "^", 1, 3, "a^^c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Piece(c.x, c.del, c.p1, c.p2), c.expected) << c.x << " " << c.del << " " << c.p1 << "-" << c.p2;
    }
}

TEST(Translate, Table) {
    // A character without a partner at its position is dropped: & becomes the blank, while * and #
    // vanish.
    EXPECT_EQ(Translate("A&B*C#D", "&*#", " "), "A BCD");
    EXPECT_EQ(Translate("0123", "0123456789", "ABCDEFGHIJ"), "ABCD");
    EXPECT_EQ(Translate("abc", "", "xyz"), "abc");
    EXPECT_EQ(Translate("aab", "aa", "xy"), "xxb");  // the first position counts
}

TEST(Piece, LargePieceNumbersEndWithTheText) {
    // Pieces beyond the end of the text add nothing, so the walk stops there.
    EXPECT_EQ(Piece("a^b^c", "^", 2, 2147483647), "b^c");
    EXPECT_EQ(Piece("a^b^c", "^", 2147483647, 0), "");
    // The text has 100001 empty pieces. The last three would be joined by two carets, but the
    // empty last piece brings none.
    EXPECT_EQ(Piece(std::string(100000, '^'), "^", 99999, 100001), "^");
}
