/*
 * Checks that a text is cut into the same lines along three ways: SplitLines in one call, a
 * TStringList set from the text, and TLineSplitter fed in pieces. SplitLines is held against
 * written-out lines first and then serves as the measure for the splitter. The list tests go on to
 * edits, copies and appended lists, where a change to one list must not show in another.
 */
#include "StringList.h"

#include <stdexcept>

#include <gtest/gtest.h>

using namespace orvel;

TEST(SplitLines, BreaksAtCrLfOrCrLf) {
    using L = std::vector<std::string>;
    // CR LF is one break but LF CR is two: in "a\n\r" the LF ends "a" and the CR ends an empty
    // line. A break ends a line rather than starting one, so "a\r\n" gives one line, not two.
    const struct {
        const char* what;
        std::string text;
        L lines;
    } cases[] = {
        {"empty", "", {}},
        {"one line without an end", "a", {"a"}},
        {"CR LF", "a\r\nb", {"a", "b"}},
        {"CR and LF alone", "a\rb\nc", {"a", "b", "c"}},
        {"an empty line", "a\n\nb", {"a", "", "b"}},
        {"a line end last", "a\r\n", {"a"}},
        {"CR before CR LF", "a\r\r\n", {"a", ""}},
        {"LF then CR", "a\n\r", {"a", ""}},
        {"two empty lines", "\r\n\r\n", {"", ""}},
        {"one empty line", "\n", {""}},
        {"CR alone last", "x\ry\r", {"x", "y"}},
        {"a zero byte inside", std::string("a\0b\r\nc", 6), {std::string("a\0b", 3), "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TStringList::SplitLines(c.text), c.lines) << c.text;
        // A list set from the text keeps only where lines start; its copy too, and the lines
        // stay the same when a change turns it into one entry per line.
        TStringList l;
        l.SetText(c.text);
        const TStringList copy = l;
        EXPECT_EQ(l.Lines(), c.lines) << c.text;
        EXPECT_EQ(copy.Lines(), c.lines) << c.text;
        // An empty text has no last line to change: Count() - 1 would be -1.
        if (c.lines.empty()) continue;
        L changed = c.lines;
        changed.back() = "changed";
        l.Put(l.Count() - 1, "changed");
        EXPECT_EQ(l.Lines(), changed) << c.text;
        EXPECT_EQ(copy.Lines(), c.lines) << c.text;
    }
}

namespace {
std::vector<std::string> Of(const TStringList& l) { return l.Lines(); }
TStringList FromText(std::string text) {
    TStringList l;
    l.SetText(std::move(text));
    return l;
}
// Goes through the SetText overload that takes over a byte buffer, so both ways in can be compared
// on the same bytes.
TStringList FromBytes(const std::string& text) {
    TByteBuffer b;
    b.Append(text.data(), text.size());
    TStringList l;
    l.SetText(std::move(b));
    return l;
}
} // namespace

TEST(StringList, ATextSetAsTextOrAsBytesSplitsAlikeAndKeepsEveryByte) {
    using L = std::vector<std::string>;
    const std::string bytes("a\0b\r\n\xe9\xff\x80\n\r\nz", 12);
    const L want = {std::string("a\0b", 3), "\xe9\xff\x80", "", "z"};
    EXPECT_EQ(Of(FromText(bytes)), want);
    EXPECT_EQ(Of(FromBytes(bytes)), want);
    // Text() ends each line with CR LF whatever ended it before, the last one included: 12 bytes
    // in, 15 out. The lone LF grows by one byte and the unended "z" by two.
    EXPECT_EQ(FromText(bytes).Text(), std::string("a\0b\r\n\xe9\xff\x80\r\n\r\nz\r\n", 15));
    EXPECT_EQ(FromText("").Count(), 0);
    EXPECT_EQ(FromText("x\r").Lines(), L{"x"});
}

TEST(StringList, LinesFromATextAndLinesAddedMixAsOneList) {
    using L = std::vector<std::string>;
    TStringList l = FromText("one\r\ntwo\r\nthree");
    l.Add("four");
    l.Insert(0, "zero");
    l.Put(2, "TWO");   // a line of the text changed
    l.Put(4, "FOUR");  // an added line changed
    EXPECT_EQ(Of(l), (L{"zero", "one", "TWO", "three", "FOUR"}));
    // Each Delete shifts the later lines down, so the index counts from the list as it is now: 2
    // is "TWO", then 0 is "zero".
    l.Delete(2);
    l.Delete(0);
    EXPECT_EQ(Of(l), (L{"one", "three", "FOUR"}));
    l.Delete(2);
    l.Add("five");
    EXPECT_EQ(Of(l), (L{"one", "three", "five"}));
    EXPECT_EQ(l.IndexOf("three"), 1);
    EXPECT_EQ(l.IndexOf("two"), -1);
    EXPECT_EQ(l[2], "five");
    EXPECT_EQ(l.Strings(0), "one");
    // The list has 3 lines here, so 3 is the first index past the end.
    EXPECT_THROW(l[3], std::out_of_range);
    EXPECT_THROW(l[-1], std::out_of_range);
    EXPECT_THROW(l.Insert(4, "x"), std::out_of_range);
    EXPECT_THROW(l.Delete(3), std::out_of_range);
    l.Clear();
    EXPECT_TRUE(l.Empty());
    EXPECT_EQ(l.Text(), "");
}

TEST(StringList, CopiesAndAppendedListsKeepTheirLinesWhenTheOriginalChanges) {
    using L = std::vector<std::string>;
    TStringList first = FromText("a\nb");
    TStringList copy = first;
    first.Put(0, "A");
    first.Add("c");
    EXPECT_EQ(Of(copy), (L{"a", "b"}));
    EXPECT_EQ(copy, TStringList(L{"a", "b"}));

    // Lines of two texts (as with results that accumulate over calls), and of one list twice.
    TStringList all(L{"before"});
    all.AddStrings(FromText("x\r\ny"));
    all.AddStrings(FromText("z"));
    all.AddStrings(copy);
    // The source is the list being grown. It must add the six lines present at the start, giving
    // twelve, and not run on over the ones it has just added.
    all.AddStrings(all);
    EXPECT_EQ(Of(all), (L{"before", "x", "y", "z", "a", "b", "before", "x", "y", "z", "a", "b"}));
    first.Clear();
    copy.Clear();
    EXPECT_EQ(all[4], "a");

    TStringList moved = FromText("m\nn");
    TStringList into;
    into.AddStrings(std::move(moved));
    EXPECT_EQ(Of(into), (L{"m", "n"}));
    // A list whose lines were moved out is left empty and can still be asked.
    EXPECT_TRUE(moved.Empty());
}

TEST(LineSplitter, LinesOfAnyPiecesAreTheLinesOfTheWholeText) {
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"one line without its end", "abc"},
        {"CR LF", "a\r\nb\r\n"},
        {"LF and CR", "a\nb\rc"},
        {"empty lines", "\r\n\r\n\n\r"},
        {"CR then CR LF", "a\r\r\nb"},
        {"LF CR", "a\n\rb\n"},
        {"zero and 8-bit bytes", std::string("x\0y\r\n\xff\x80", 7)},
        {"long lines", std::string(5000, 'L') + "\r\n" + std::string(7000, 'M')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::string> whole = TStringList::SplitLines(c.text);
        // Pieces of 1 part a CR from its LF, which then comes with the next Feed and must not give
        // an empty line. 4096 cuts inside the long lines, and size() + 1 hands over the whole text
        // at once.
        for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(7), size_t(4096), c.text.size() + 1}) {
            TLineSplitter splitter;
            std::vector<std::string> lines;
            for (size_t at = 0; at < c.text.size(); at += piece) {
                splitter.Feed(std::string_view(c.text).substr(at, piece));
                // Takes out the lines completed so far before more is fed, copying each view into
                // a string.
                for (std::string_view line; splitter.Next(line);) lines.emplace_back(line);
            }
            std::string_view last;
            // Gives the line that has no end, such as "c" in "a\nb\rc". After a text that ends in
            // a break it must return false, or an empty line too many would appear.
            if (splitter.Finish(last)) lines.emplace_back(last);
            EXPECT_EQ(lines, whole) << "pieces of " << piece;
        }
    }
}
