// The settings file text, fed arbitrary files and values (the input up to its first zero byte is
// the value, the rest the file): reading leaves the text as it was, a stored value reads back,
// also from the file written, and no other value changes.
#include "Pzkut1Ini.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

using namespace orvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string value = cut == std::string::npos ? std::string() : input.substr(0, cut);
    const std::string file = cut == std::string::npos ? input : input.substr(cut + 1);
    TIniText text(file);
    if (text.Text() != file) std::abort();

    std::map<std::string, std::string> before;
    for (const char* group : {"", "Software", "Software/Orvel", "Software/Orvel/JOVR3", "Software/Orvel/Broker"})
        for (const auto& name : text.Names(group)) {
            const std::string path = *group ? group + std::string("/") + name : name;
            before[path] = text.Value(path).value_or("(none)");
        }
    const std::string path = "Software/Orvel/JOVR3/ScrambleAlphabets";
    text.SetValue(path, value);
    if (text.Value(path) != value) std::abort();
    const TIniText again(text.Text());
    if (again.Value(path) != value) std::abort();
    for (const auto& [p, v] : before)
        if (p != path && again.Value(p).value_or("(none)") != v) std::abort();
    return 0;
}
