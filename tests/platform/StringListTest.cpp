#include "StringList.h"

#include <gtest/gtest.h>

TEST(SplitLines, BreaksAtCrLfOrCrLf) {
    using L = std::vector<std::string>;
    const struct {
        std::string text;
        L lines;
    } cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb\nc", {"a", "b", "c"}},
        {"a\n\nb", {"a", "", "b"}},
        {"a\r\n", {"a"}},
        {"a\r\r\n", {"a", ""}},
        {"a\n\r", {"a", ""}},
        {"\r\n\r\n", {"", ""}},
        {"\n", {""}},
        {"x\ry\r", {"x", "y"}},
        {std::string("a\0b\r\nc", 6), {std::string("a\0b", 3), "c"}},
    };
    for (const auto& c : cases) EXPECT_EQ(TStringList::SplitLines(c.text), c.lines) << c.text;
}
