// A time budget for one input of a fuzz target: a target that bounds its input's size declares
// one at the start of LLVMFuzzerTestOneInput, and an input that takes longer ends the run as a
// failure, so that time quadratic in the input shows as a found input, not as a slow run.
#pragma once
#include <chrono>
#include <cstdio>
#include <cstdlib>

class TFuzzBudget {
public:
    explicit TFuzzBudget(std::chrono::milliseconds limit = std::chrono::milliseconds(1000))
        : limit_(limit), start_(std::chrono::steady_clock::now()) {}
    ~TFuzzBudget() {
        if (std::chrono::steady_clock::now() - start_ > limit_) {
            std::fprintf(stderr, "one input took longer than its budget of %lld ms\n",
                         static_cast<long long>(limit_.count()));
            std::abort();
        }
    }
    TFuzzBudget(const TFuzzBudget&) = delete;
    TFuzzBudget& operator=(const TFuzzBudget&) = delete;

private:
    std::chrono::milliseconds limit_;
    std::chrono::steady_clock::time_point start_;
};

// Splits the input at its NUL bytes into arguments, as a command line arrives.
#include <string>
#include <vector>
inline std::vector<std::string> FuzzArguments(const unsigned char* data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0) args.emplace_back();
        else args.back() += static_cast<char>(data[i]);
    }
    return args;
}
