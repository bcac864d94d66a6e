// Helpers of the database-access tests: the entries of a request, reply lines from text.
#pragma once
#include "TrpcbParams.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using Entries = std::vector<std::pair<std::string, std::string>>;

inline Entries EntriesOf(const orvel::TMult& mult) {
    Entries e;
    for (size_t i = 0; i < mult.EntryCount(); ++i) e.emplace_back(mult.SubscriptAt(i), mult.ValueAt(i));
    return e;
}

// "a|b|c" -> {"a", "b", "c"}: replies written on one line.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = text.find('|', start);
        out.push_back(text.substr(start, p == std::string::npos ? std::string::npos : p - start));
        if (p == std::string::npos) return out;
        start = p + 1;
    }
}

// The message of the exception of kind E that run raises; a failure when it raises none.
template <class E, class F>
std::string MessageOf(F run) {
    try {
        run();
    } catch (const E& e) {
        return e.Message;
    }
    ADD_FAILURE() << "no exception was raised";
    return "(no exception)";
}
