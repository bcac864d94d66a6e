#include "MFunStr.h"

std::string Piece(const std::string& x, const std::string& del, int piece1, int piece2) {
    if (piece2 == 0) piece2 = piece1;
    std::string r = x;
    std::string result;
    for (int n = 1; n <= piece2; ++n) {
        const size_t at = del.empty() ? std::string::npos : r.find(del);
        if (n >= piece1 && n <= piece2) {
            if (n > piece1 && !r.empty()) result += del;
            if (at != std::string::npos) {
                result.append(r, 0, at);
                r.erase(0, at + del.size());
            } else {
                result += r;
                r.clear();
            }
        } else if (at != std::string::npos) {
            r.erase(0, at + del.size());
        } else {
            r.clear();
        }
    }
    return result;
}

std::string Translate(const std::string& text, const std::string& identifier, const std::string& associator) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        const size_t k = identifier.find(c);
        if (k == std::string::npos) result += c;
        else if (k < associator.size()) result += associator[k];
    }
    return result;
}
