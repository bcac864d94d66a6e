// The exception of every broker failure: the platform's exception (with the message) and
// what was being done, the code and the code's name.
#pragma once
#include "Exceptions.h"

#include <string>

namespace orvel {

class EBrokerError : public Exception {
public:
    // step: the name of what failed (NetAction of WsockcErrors.h), which the action says to the
    // user with words of its own where it has more to tell; without one it is the action.
    EBrokerError(std::string message, std::string action, int code, std::string mnemonic, std::string step)
        : Exception(std::move(message)), Action(std::move(action)), Code(code), Mnemonic(std::move(mnemonic)),
          Step(std::move(step)) {}
    EBrokerError(std::string message, std::string action, int code, std::string mnemonic)
        : EBrokerError(std::move(message), action, code, std::move(mnemonic), action) {}

    std::string Action;
    int Code = 0;
    std::string Mnemonic;
    // What code decides by, with Code: the action may carry the server's text (an M error) or
    // words about the case ("NetCall (over IPv6: ...)"), the step never does.
    std::string Step;
};

}  // namespace orvel
