// The exception of every broker failure: the platform's exception (with the message) and
// what was being done, the code and the code's name.
#pragma once
#include "Exceptions.h"

#include <string>

namespace orvel {

class EBrokerError : public Exception {
public:
    EBrokerError(std::string message, std::string action, int code, std::string mnemonic)
        : Exception(std::move(message)), Action(std::move(action)), Code(code), Mnemonic(std::move(mnemonic)) {}

    std::string Action;
    int Code = 0;
    std::string Mnemonic;
};

}  // namespace orvel
