// The platform's exception classes: a base class that carries the message text, and the
// few specific ones the system relies on (conversion, list index, invalid cast, range).
#pragma once
#include <exception>
#include <string>
#include <string_view>

namespace orvel {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }
    std::string Message;
};

// A text that is not a number where a number is needed.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// An index outside a list.
class EListError : public Exception {
public:
    using Exception::Exception;
};

// An object of the wrong class handed to an operation.
class EInvalidCast : public Exception {
public:
    using Exception::Exception;
};

// A number outside the range of its type.
class ERangeError : public Exception {
public:
    using Exception::Exception;
};

// Decimal whole number, as the platform converts it: optional sign, digits, nothing else
// (surrounding blanks are not allowed). Throws EConvertError "'x' is not a valid integer value".
int StrToInt(std::string_view text);
// Like StrToInt, but returns fallback instead of throwing.
int StrToIntDef(std::string_view text, int fallback);
std::string IntToStr(long long value);

}  // namespace orvel
