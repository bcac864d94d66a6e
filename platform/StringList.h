// The platform's list of text lines, where the system relies on its behaviour: setting the
// text splits it into lines at CR, LF or CR LF; reading the text joins the lines, each
// followed by CR LF.
#pragma once
#include <string>
#include <vector>

class TStringList {
public:
    std::vector<std::string> Lines;

    int Count() const { return static_cast<int>(Lines.size()); }
    const std::string& operator[](int i) const { return Lines.at(static_cast<size_t>(i)); }
    std::string& operator[](int i) { return Lines.at(static_cast<size_t>(i)); }
    void Add(const std::string& line) { Lines.push_back(line); }
    void Clear() { Lines.clear(); }
    bool Empty() const { return Lines.empty(); }

    void SetText(const std::string& text) { Lines = SplitLines(text); }
    std::string Text() const;

    // Splits at CR, LF or CR LF; a text that ends with a line break has no empty last line.
    static std::vector<std::string> SplitLines(const std::string& text);
};
