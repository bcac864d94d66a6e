#include "MFunStr.h"

namespace orvel {

std::string Piece(std::string_view x, std::string_view del, int piece1, int piece2) {
    if (piece2 == 0) piece2 = piece1;
    // The rest of the text is x from pos on. Once it is empty nothing more can be added, so
    // the walk ends there (a huge piece2 costs nothing).
    size_t pos = 0;
    std::string result;
    for (long long n = 1; n <= piece2 && pos < x.size(); ++n) {
        const size_t at = del.empty() ? std::string::npos : x.find(del, pos);
        if (n >= piece1) {
            if (n > piece1) result += del;
            if (at != std::string::npos) result.append(x.substr(pos, at - pos));
            else result.append(x.substr(pos));
        }
        pos = at != std::string::npos ? at + del.size() : x.size();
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

}  // namespace orvel
