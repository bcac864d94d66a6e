// The names of the codes of a broker error (see the header).
#include "WsockcErrors.h"

#include <cstddef>

namespace orvel {

namespace {

struct TCodeName {
    int Code;
    const char* Mnemonic;
};

#define ORVEL_CODE_ROW(name, code, mnemonic) {code, mnemonic},
constexpr TCodeName kSocketCodeNames[] = {ORVEL_SOCKET_CODES(ORVEL_CODE_ROW)};
constexpr TCodeName kBrokerCodeNames[] = {ORVEL_BROKER_CODES(ORVEL_CODE_ROW)};
#undef ORVEL_CODE_ROW

template <size_t N> const char* NameIn(const TCodeName (&names)[N], int code) {
    for (const TCodeName& name : names)
        if (name.Code == code) return name.Mnemonic;
    return nullptr;
}

} // namespace

const char* SocketCodeName(int code) { return NameIn(kSocketCodeNames, code); }

std::string NetErrorMnemonic(int code) {
    const char* name = SocketCodeName(code);
    if (!name) name = NameIn(kBrokerCodeNames, code);
    return name ? name : std::to_string(code);
}

std::string FailureMessage(const std::string& action, const std::string& mnemonic) {
    return "Error encountered.\r\nFunction was: " + action + "\r\nError was: " + mnemonic;
}

}  // namespace orvel
