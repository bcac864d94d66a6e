// The broker's failures as Python exceptions: orvel.Error and the classes under it (defined in
// orvel/__init__.py), the class chosen by orvel-rpc's one table of exit statuses (RpcStatus.h),
// each exception carrying the broker error's action, code and mnemonic and the message text.
#pragma once
#include "TrpcbError.h"

#include <optional>
#include <string>

namespace orvel {

enum class TPyErrorKind { Error, Connection, Timeout, SignOnRefused, ContextRefused, Server };

// The kind of a broker error; connectionGone: the connection is no longer open and idle (a
// failure of the connection itself rather than of the call on it).
TPyErrorKind KindOf(const EBrokerError& e, bool connectionGone);

// Takes the classes from the package orvel (once, when the module is loaded).
void LoadErrorClasses();

// Raises the Python exception of kind with the message text; action, code and mnemonic as a
// broker error has them (empty, None, empty when there is none). The texts are the server's
// bytes read as Latin-1.
[[noreturn]] void RaisePyError(TPyErrorKind kind, const std::string& text, const std::string& action = "",
                               std::optional<int> code = std::nullopt, const std::string& mnemonic = "");
// The exception of a broker error: text is the message (the broker's RPCBError when it has one).
[[noreturn]] void RaiseBrokerError(const EBrokerError& e, const std::string& text, bool connectionGone);

}  // namespace orvel
