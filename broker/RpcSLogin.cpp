/*
 * Signs a user on to a connected broker without a window and turns the sign-on replies into plain
 * structs. SilentLogIn leads: it asks for the setup, checks the codes or the handle according to
 * the login's Mode, settles the division through SelDiv when the user has divisions, and then
 * loads the user's details. The Read functions work on reply lines alone and call no server. The
 * steps share the broker's LogIn() record, where the checks leave the DUZ or the ErrorText.
 */
#include "RpcSLogin.h"

#include "Hash.h"
#include "MFunStr.h"
#include "SelDiv.h"

namespace orvel {

std::string_view ReplyLine(const TStringList& reply, int i) {
    if (i < 0 || i >= reply.Count()) throw EListError("List index out of bounds (" + IntToStr(i) + ")");
    return reply[i];
}

TSignonSetupReply ReadSignonSetupReply(const TStringList& reply) {
    TSignonSetupReply r;
    if (reply.Count() > 7) {
        r.DomainName = reply[6];
        r.IsProductionAccount = reply[7] == "1";
    }
    // Tested apart from the block above: a reply of six or seven lines can still report a sign-on
    // while the domain stays empty.
    r.SignedOnWithoutCodes = reply.Count() > 5 && reply[5] == "1";
    return r;
}

TVerifyCodeChange ReadVerifyCodeChangeReply(const TStringList& reply) {
    TVerifyCodeChange v;
    v.Changed = reply.Size() > 0 && reply[0] == "0";
    if (!v.Changed && reply.Size() >= 2) v.Reason = reply[1];
    return v;
}

size_t GreetingLineCount(const TStringList& reply) {
    if (reply.Size() <= 6) return 0;
    const size_t present = reply.Size() - 6;
    const std::string_view count = reply[5];
    size_t i = 0;
    if (i < count.size() && (count[i] == '+' || count[i] == '-')) ++i;
    const bool negative = i > 0 && count[0] == '-';
    if (i == count.size()) return present;  // no digits: no number
    size_t value = 0;
    for (; i < count.size(); ++i) {
        const char c = count[i];
        if (c < '0' || c > '9') return present;  // no number
        // Above the lines there, the count is spent: no larger number is ever formed.
        if (value <= present) value = value * 10 + static_cast<size_t>(c - '0');
    }
    // Decided only after the loop, so "-2" gives 0 while "-2x" is no number and gives every line.
    if (negative) return 0;
    return value < present ? value : present;
}

TSignonWindowVerdict ReadSignonWindowReply(const TStringList& reply) {
    using TKind = TSignonWindowVerdict::TKind;
    TSignonWindowVerdict v;
    if (ReplyLine(reply, 1) == "1") {
        v.Kind = TKind::Refused;
        v.ErrorText = ReplyLine(reply, 3);
    } else if (ReplyLine(reply, 2) == "1") {
        v.Kind = TKind::ChangeVerifyCode;
    } else if (ReplyLine(reply, 0) == "0") {
        v.Kind = TKind::TryAgain;
        v.ErrorText = ReplyLine(reply, 3);
    } else {
        v.Kind = TKind::Accepted;
        const size_t n = GreetingLineCount(reply);
        v.Greeting.reserve(n);
        for (size_t i = 0; i < n; ++i) v.Greeting.emplace_back(reply[6 + i]);
    }
    return v;
}

TAVCodeVerdict ReadAVCodeReply(const TStringList& reply, bool numericCheck) {
    TAVCodeVerdict v;
    const std::string line0(ReplyLine(reply, 0));
    // std::string compares characters as unsigned codes.
    v.Accepted = numericCheck ? StrToInt(line0) >= 1 : line0 > std::string("0");
    if (v.Accepted) {
        v.DUZ = line0;
        return v;
    }
    if (ReplyLine(reply, 2) == "1")
        v.ErrorText = "Expired Verify Code";
    else if (line0 == "0")
        v.ErrorText = "Invalid Access/Verify Codes";
    else
        v.ErrorText = ReplyLine(reply, 3);
    return v;
}

void ReadUserInfoReply(const TStringList& reply, TOrvelUser& user) {
    if (reply.Count() < 1) return;
    std::string* fields[] = {&user.DUZ,   &user.Name,           &user.StandardName, &user.Division,
                             &user.Title, &user.ServiceSection, &user.Language,     &user.DTime};
    for (int i = 0; i < 8; ++i) {
        // A short reply leaves the rest as it was: three lines set DUZ, Name and StandardName,
        // while Division and the fields after it, Vpid included, keep their old values.
        if (i >= reply.Count()) return;
        *fields[i] = reply[i];
    }
    user.Vpid = reply.Count() >= 9 ? reply.Strings(8) : std::string();
}

namespace {

// The verdict of a check of the codes or handle ("KVY AV CODE").
bool TakeVerdict(ISignonBroker& broker, const TStringList& reply, bool numericCheck) {
    const TAVCodeVerdict v = ReadAVCodeReply(reply, numericCheck);
    TOrvelLogin& login = broker.LogIn();
    if (v.Accepted) {
        login.DUZ = v.DUZ;
        return true;
    }
    login.ErrorText = v.ErrorText;
    return false;
}

} // namespace

bool ValidAVCodes(ISignonBroker& slBroker) {
    TOrvelLogin& login = slBroker.LogIn();
    TSecret codes;
    codes.Reserve(login.AccessCode.Size() + 1 + login.VerifyCode.Size());
    codes.Append(login.AccessCode.View());
    codes.Append(';');
    codes.Append(login.VerifyCode.View());
    const TSecret encoded = Encrypt(codes);
    // The plain codes are dropped before the call, which is given only the encoded text.
    codes.Clear();
    return TakeVerdict(slBroker, slBroker.CallWithSecret("KVY AV CODE", encoded), false);
}

bool ValidAppHandle(ISignonBroker& slBroker) {
    return TakeVerdict(slBroker, slBroker.CallProcedure("KVY AV CODE", {slBroker.LogIn().LogInHandle}), true);
}

bool ValidNTToken(ISignonBroker& /*slBroker*/) { return false; }

bool NoSignOnNeeded() { return true; }

// Failures end here, so that SilentLogIn's own catch does not turn a sign-on already accepted into
// a refusal.
void GetUserInfo(ISignonBroker& connectedBroker) {
    try {
        ReadUserInfoReply(connectedBroker.CallProcedure("KVY GET USER INFO", {}), connectedBroker.User());
    } catch (...) {
        // A failed call leaves the user as it was.
    }
}

bool SilentLogIn(ISignonBroker& slBroker) {
    bool answer = false;
    TOrvelLogin& login = slBroker.LogIn();
    try {
        const TStringList& reply = slBroker.CallProcedure("KVY SIGNON SETUP", {});
        login.IsProductionAccount = false;
        login.DomainName.clear();
        const TSignonSetupReply setup = ReadSignonSetupReply(reply);
        login.DomainName = setup.DomainName;
        login.IsProductionAccount = setup.IsProductionAccount;
        if (setup.SignedOnWithoutCodes) {
            GetUserInfo(slBroker);
            return true;
        }
        switch (login.Mode) {
        case lmAVCodes: answer = ValidAVCodes(slBroker); break;
        case lmAppHandle: answer = ValidAppHandle(slBroker); break;
        case lmNTToken: answer = ValidNTToken(slBroker); break;
        }
        if (answer) {
            // MultDiv must come before SelectDivision: it resets the thread's division state,
            // reads the count into CntDiv and fills the DivList handed on below.
            login.MultiDivision = MultDiv(slBroker);
            if (!login.MultiDivision) return true;
            // PromptDivision wins over a Division set beforehand.
            if (login.PromptDivision) {
                answer = SelectDivision(login.DivList(), slBroker);
            } else if (!login.Division.empty()) {
                answer = SetDiv(login.Division, slBroker);
            } else {
                answer = false;
                login.ErrorText = "No Division Selected";
            }
            if (!answer) return false;
        }
        if (answer) GetUserInfo(slBroker);
    } catch (...) {
        // Every failure inside the silent sign-on counts as a refusal, also one that comes
        // after the codes were accepted (a failed division call must not sign the user on).
        return false;
    }
    return answer;
}

}  // namespace orvel
