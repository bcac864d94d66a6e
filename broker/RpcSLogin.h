// Sign-on without the window: with access and verify codes, with a handle that another
// application obtained, or with an operating-system token (always refused). The reading of
// the sign-on replies is kept in plain functions over reply lines.
#pragma once
#include "SignonBroker.h"
#include "StringList.h"

#include <string>
#include <vector>

namespace orvel {

// What "KVY SIGNON SETUP" says.
struct TSignonSetupReply {
    std::string DomainName;             // line 6, only when the reply has more than 7 lines
    bool IsProductionAccount = false;   // line 7 is "1", only when the reply has more than 7 lines
    bool SignedOnWithoutCodes = false;  // more than 5 lines and line 5 is "1"
};
TSignonSetupReply ReadSignonSetupReply(const TStringList& reply);

// What "KVY AV CODE" says. numericCheck: success is line 0 as a whole number of 1 or more
// (the handle check; a line 0 that is not a whole number raises EConvertError); otherwise
// line 0 compared as text must come after "0". A missing line raises EListError.
struct TAVCodeVerdict {
    bool Accepted = false;
    std::string DUZ;        // line 0 when accepted
    std::string ErrorText;  // when refused
};
TAVCodeVerdict ReadAVCodeReply(const TStringList& reply, bool numericCheck);

// What "KVY AV CODE" tells the sign-on window, read in the window's order: line 1 "1" is a
// refusal that ends the sign-on with the text of line 3; line 2 "1" asks for a new verify code;
// line 0 "0" is a refusal after which the user may try again (line 3 the text); anything else
// signs on, with the greeting of lines 6 on. A missing line 0 to 3 raises EListError as the
// window met it; the greeting never raises.
struct TSignonWindowVerdict {
    enum class TKind { Refused, ChangeVerifyCode, TryAgain, Accepted };
    TKind Kind = TKind::Refused;
    std::string ErrorText;              // Refused and TryAgain
    std::vector<std::string> Greeting;  // Accepted: the lines to show (none: no greeting window)
};
TSignonWindowVerdict ReadSignonWindowReply(const TStringList& reply);

// What "KVY CVC" says: line 0 "0" is a changed verify code; anything else is a refusal whose
// reason is line 1 (empty without one). Never raises.
struct TVerifyCodeChange {
    bool Changed = false;
    std::string Reason;
};
TVerifyCodeChange ReadVerifyCodeChangeReply(const TStringList& reply);

// The number of greeting lines of a "KVY AV CODE" reply: line 5 read as a count, bounded by
// the lines after it. A count that is no number, or one above the lines there, gives every
// line there; "0", a negative count or no line 5 gives none.
size_t GreetingLineCount(const TStringList& reply);

// Lines 0..8 of "KVY GET USER INFO" into the user: fills the fields up to the first missing
// line; Vpid is emptied when line 8 is missing but line 7 is there. Never raises.
void ReadUserInfoReply(const TStringList& reply, TOrvelUser& user);

// Line i of a reply; raises EListError when the reply has no such line.
std::string_view ReplyLine(const TStringList& reply, int i);

bool SilentLogIn(ISignonBroker& slBroker);
bool ValidAVCodes(ISignonBroker& slBroker);
bool ValidAppHandle(ISignonBroker& slBroker);
bool ValidNTToken(ISignonBroker& slBroker);
void GetUserInfo(ISignonBroker& connectedBroker);
bool NoSignOnNeeded();

}  // namespace orvel
