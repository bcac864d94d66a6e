/*
 * Turns the argument list into one RpcArgs, fills a parameter list from it and fetches the sign-on
 * codes. ParseRpcArgs goes through the arguments once, left to right, and checks the combinations
 * of options afterwards; FillParams carries the slots it gathered over into a TParams.
 * ReadAccessVerify takes one line of codes from a terminal, standard input or a file and passes it
 * through PrepareCodesLine before handing it out. Bad input leaves by exception, RpcUsageError or
 * RpcCodesError, so nothing here prints an error or ends the process.
 */
#include "RpcArgs.h"

#include "PortNumber.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <io.h>
#else
#include <termios.h>
#endif

using namespace orvel;

// The limits and the combinations that ParseRpcArgs refuses are coded there, not derived from this
// text: a change of an option has to be made in both places.
const char* const kRpcUsage =
    "Usage: orvel-rpc [OPTIONS] PROCEDURE [PARAM ...]\n"
    "       orvel-rpc [OPTIONS] --check\n"
    "Makes one remote procedure call to an M server and writes the result, one line per result line.\n"
    "Options come before PROCEDURE; long options also take their value as --option=VALUE.\n"
    "  -s, --server HOST      server name, dotted address or IPv6 address (::1 or [::1]) (default: the\n"
    "                         broker's Server setting)\n"
    "  -p, --port PORT        listener port (default: the broker's ListenerPort setting)\n"
    "      --rpc-version V    RPC version sent with the call (default 0)\n"
    "  -t, --timeout SECONDS  time limit of each call (the broker's smallest limit is 30)\n"
    "      --callback         callback mode only\n"
    "      --single-only      no fallback to callback mode\n"
    "  -n, --repeat N         run the call N times on one connection; print the result once and,\n"
    "                         on standard error, the median time per call in microseconds\n"
    "      --raw              write the result text exactly as received instead of one line per result line\n"
    "                         (otherwise control characters show as \\xNN)\n"
    "      --json             write one JSON object: {\"lines\":[...]} or {\"error\":{...}}; with --check\n"
    "                         one object per step, then {\"summary\":{...}}\n"
    "  -a, --av FILE          read \"access;verify\" from FILE and sign on without a window; \"-\": standard\n"
    "                         input (on a terminal the codes are asked for, with echo off); a FILE that\n"
    "                         its group or others may read is refused (chmod 600 FILE)\n"
    "      --division ID      the division to set when the user has several\n"
    "      --context NAME     create this application context before the call\n"
    "      --tls              encrypt the connection (TLS), whatever the broker's TLS setting\n"
    "      --tls-ca FILE      trust the CAs in FILE (PEM) instead of the TLSCAFile setting; implies --tls\n"
    "      --check            make no call: check the way to the server, one line per step (name lookup,\n"
    "                         TCP connect, TLS, the handshake in each mode, with --av the sign-on), for\n"
    "                         the server the window programs take: -s and -p, else each entry of the\n"
    "                         server list\n"
    "  -q, --quiet            with --check: write nothing, only set the exit status\n"
    "  -h, --help, --version\n"
    "PARAM, one per parameter slot, in order:\n"
    "  literal:TEXT  reference:TEXT  stream:TEXT  empty  undefined\n"
    "  list:SUB=VALUE  global:SUB=VALUE   one entry; each following +SUB=VALUE adds an entry to the\n"
    "                                      same slot; list: alone is a list without entries\n"
    "The subscript ends at the first \"=\".\n"
    "Exit status: 0 success (with --check: every step passed), 1 another failure, 2 a usage error,\n"
    "3 unknown host, 4 connection refused or no route, 5 time-out, 6 TLS handshake, 7 TLS certificate,\n"
    "8 sign-on refused, 9 server (M) error, 10 context refused or unknown.\n";

namespace {

// Being noreturn, it lets a function such as ParseParam end in it without a return value.
[[noreturn]] void Usage(const std::string& message) { throw RpcUsageError{message}; }

[[noreturn]] void BadNumber(const std::string& option, const std::string& text, int min, int max) {
    Usage("bad value \"" + text + "\" for " + option + ": a whole number from " + std::to_string(min) + " to " +
          std::to_string(max) + " is needed");
}

// stoi stops at the first character that is no digit, so the count of characters used has to equal
// the length: "30x" uses 2 of 3 and is refused. Text without a number, or one too big for an int,
// makes stoi throw, which ends in the same message through used = 0.
int WholeNumber(const std::string& option, const std::string& text, int min, int max) {
    size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (...) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value < min || value > max) BadNumber(option, text, min, max);
    return value;
}

// A port takes the broker's one reading of port numbers.
int Port(const std::string& option, const std::string& text) {
    int port = 0;
    if (!ParsePortNumber(text, port)) BadNumber(option, text, kLowestPort, kHighestPort);
    return port;
}

// Splits at the first "=" only, so the value may hold more of them or be empty: "A=B=C" gives A
// and "B=C", "A=" gives A and "". arg is the argument as typed and serves the messages alone; body
// is what follows the prefix or the "+".
std::pair<std::string, std::string> Entry(const std::string& arg, const std::string& body) {
    const size_t eq = body.find('=');
    if (eq == std::string::npos) Usage("bad parameter \"" + arg + "\": an entry is SUB=VALUE");
    if (eq == 0) Usage("bad parameter \"" + arg + "\": the subscript is empty");
    return {body.substr(0, eq), body.substr(eq + 1)};
}

bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

bool TerminalInput() { return isatty(STDIN_FILENO) == 1; }

// The first line that fd gives (at most one byte more than kMaxCodesLine), without its line feed,
// read straight into line: no stream buffer keeps a copy of the codes. 0, or the errno of a read
// that failed.
int ReadFirstLine(int fd, TSecret& line) {
    char buffer[256];
    int rc = 0;
    // A line of exactly kMaxCodesLine bytes still gets another read, so that a longer one ends up
    // over the limit and PrepareCodesLine can refuse it instead of using a cut-off code.
    while (line.Size() <= kMaxCodesLine) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal that came before any data is no failure: read again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            rc = errno;
            break;
        }
        // The end of the input ends the line too, so a last line without a line feed counts.
        if (n == 0) break;
        const auto* end = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<size_t>(n)));
        // Bytes of this read that follow the line feed are dropped; they are not kept for a later
        // call.
        line.Append(std::string_view(buffer, end ? static_cast<size_t>(end - buffer) : static_cast<size_t>(n)));
        if (end) break;
    }
    // The loop is left by break, not by return, so that a failed read also comes past this wipe.
    WipeBytes(buffer, sizeof buffer);
    return rc;
}

// One line from the terminal with its echo off (restored afterwards, also when reading fails).
// The prompt comes after the echo is off, so nothing typed in answer to it is echoed.
#ifdef _WIN32
TSecret ReadHidden(const char* prompt) {
    const HANDLE console = GetStdHandle(STD_INPUT_HANDLE);
    DWORD saved = 0;
    // Without a console on standard input there is no mode to read; then nothing is changed and
    // nothing restored.
    const bool haveSaved = GetConsoleMode(console, &saved) != 0;
    if (haveSaved) SetConsoleMode(console, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
    std::cerr << prompt << std::flush;
    TSecret line;
    ReadFirstLine(STDIN_FILENO, line);
    if (haveSaved) SetConsoleMode(console, saved);
    // With echo off the user's Enter does not move the cursor on, so the line break is written
    // here.
    std::cerr << '\n' << std::flush;
    return line;
}

// Whether the file's access list lets another than its owner, the system and the
// administrators read it; also when the list cannot be read.
bool OthersMayRead(int fd) {
    // owner and dacl point into the block that descriptor holds: that block alone is freed, and
    // not before the last use of the other two.
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                        nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return true;
    struct TFree {
        PSECURITY_DESCRIPTOR Descriptor;
        ~TFree() { LocalFree(Descriptor); }
    } freer{descriptor};
    if (!dacl) return true;  // no list: everyone may do everything
    // An empty list grants nobody anything: the loop does not run and the answer is false, unlike
    // the missing list above.
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return true;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Such an entry is only handed down to child objects and does not count for this file.
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        // Entries that deny or audit grant nothing. A denial that would cancel a later grant is
        // not weighed, which can only make the answer stricter.
        if (header->AceType == ACCESS_DENIED_ACE_TYPE || header->AceType == SYSTEM_AUDIT_ACE_TYPE ||
            header->AceType == SYSTEM_ALARM_ACE_TYPE)
            continue;
        // Any other kind of entry that may grant access (a callback or object entry) is not read
        // here: the file is taken for one that others may read.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return true;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        // An entry without one of the read rights, such as one for writing attributes alone, does
        // not matter here.
        if (!(allowed->Mask & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL))) continue;
        const PSID sid = &allowed->SidStart;
        if ((owner && EqualSid(sid, owner)) || IsWellKnownSid(sid, WinLocalSystemSid) ||
            IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
            continue;
        return true;
    }
    return false;
}
#else
TSecret ReadHidden(const char* prompt) {
    termios saved{};
    const bool haveSaved = tcgetattr(STDIN_FILENO, &saved) == 0;
    if (haveSaved) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // ECHONL still shows the line feed of Enter while ECHO is off, so no line break has to be
        // written after the read.
        quiet.c_lflag |= ECHONL;
        // TCSADRAIN waits for pending output but keeps what was typed ahead; a flushing change
        // would throw that input away.
        tcsetattr(STDIN_FILENO, TCSADRAIN, &quiet);
    }
    std::cerr << prompt << std::flush;
    TSecret line;
    ReadFirstLine(STDIN_FILENO, line);
    if (haveSaved) tcsetattr(STDIN_FILENO, TCSADRAIN, &saved);
    return line;
}
#endif

// The two codes asked for on the terminal, joined as a codes file holds them.
TSecret AskCodes() {
    // Relies on a terminal in line mode, which gives one line per read. From a pipe the first read
    // could take both lines, and ReadFirstLine would drop the second; ReadAccessVerify comes here
    // for a terminal only.
    TSecret codes = ReadHidden("Access code: ");
    const TSecret verify = ReadHidden("Verify code: ");
    codes.Append(';');
    codes.Append(verify.View());
    return codes;
}

// The caller passes the error number, because building the message could change errno before it is
// read.
[[noreturn]] void CodesFileFails(const std::string& file, int err) {
    throw RpcCodesError{"cannot read the codes file \"" + file + "\": " + std::strerror(err)};
}

// The first line of a codes file (at most one byte more than kMaxCodesLine), without its line
// feed. The file is refused, unread, when its permissions let others than its owner read it.
TSecret FirstLineOfCodesFile(const std::string& file) {
#ifdef _WIN32
    // Binary mode leaves the carriage return of a CR LF line in place; PrepareCodesLine takes it
    // off.
    const int fd = ::_open(file.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
#else
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
#endif
    if (fd < 0) CodesFileFails(file, errno);
    // Closes the descriptor on each way out, the throws below included.
    struct TClose {
        int Fd;
        ~TClose() { ::close(Fd); }
    } closer{fd};
#ifdef _WIN32
    // The check goes by the open descriptor and not by the name, so the file examined is the one
    // read afterwards, even if the name is given to another file in between.
    if (OthersMayRead(fd))
        throw RpcCodesError{"the codes file \"" + file + "\" can be read by others: it is not used. Make it readable "
                            "by its owner only: icacls \"" + file + "\" /inheritance:r /grant:r %USERNAME%:R"};
#else
    struct stat st {};
    if (::fstat(fd, &st) != 0) CodesFileFails(file, errno);
    // Mode 0640 has the group's read bit and is refused; 0600 has neither bit and passes.
    if (st.st_mode & (S_IRGRP | S_IROTH)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        throw RpcCodesError{"the codes file \"" + file + "\" can be read by others (permissions " + mode +
                            "): it is not used. Make it readable by its owner only: chmod 600 " + file};
    }
#endif
    TSecret line;
    if (const int rc = ReadFirstLine(fd, line)) CodesFileFails(file, rc);
    return line;
}

// The text after a prefix is taken as it stands and may be empty: "literal:" is an empty literal.
// "empty" and "undefined" must match whole. A list or global starts with one entry at most, as in
// "list:1=A"; ParseRpcArgs adds the others.
RpcParamArg ParseParam(const std::string& arg) {
    struct Text { const char* prefix; TParamType type; };
    static const Text texts[] = {{"literal:", literal}, {"reference:", reference}, {"stream:", stream}};
    for (const auto& t : texts)
        if (StartsWith(arg, t.prefix)) return RpcParamArg{t.type, arg.substr(std::string(t.prefix).size()), {}};
    if (arg == "empty") return RpcParamArg{empty, "", {}};
    if (arg == "undefined") return RpcParamArg{undefined, "", {}};
    for (const auto& [prefix, type] : {std::pair{std::string("list:"), list}, std::pair{std::string("global:"), global}}) {
        if (!StartsWith(arg, prefix)) continue;
        RpcParamArg p{type, "", {}};
        const std::string body = arg.substr(prefix.size());
        if (!body.empty()) p.Entries.push_back(Entry(arg, body));
        return p;
    }
    Usage("bad parameter \"" + arg + "\": use literal:, reference:, stream:, list:, global:, empty or undefined");
}

} // namespace

// args starts with the first real argument, not the program name. Options are recognised only
// until the procedure name is seen; whatever follows is a parameter, so a "--json" after it is
// refused by ParseParam. An option given twice keeps its last value.
RpcArgs ParseRpcArgs(const std::vector<std::string>& args) {
    RpcArgs r;
    bool procedureSeen = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        // --option=VALUE is --option VALUE.
        std::optional<std::string> attached;
        // The first "=" splits: "--context=A=B" is --context with "A=B". Short options are not
        // split, so "-p=9200" is an unknown option.
        if (!procedureSeen && StartsWith(a, "--") && a.find('=') != std::string::npos) {
            attached = a.substr(a.find('=') + 1);
            a = a.substr(0, a.find('='));
        }
        bool valueUsed = false;
        // Takes the attached value, even an empty one, or else the next argument, whatever it
        // looks like, and moves i past it. Call it once per option: a second call would swallow
        // another argument.
        auto value = [&](const std::string& option) -> std::string {
            valueUsed = true;
            if (attached) return *attached;
            if (i + 1 >= args.size()) Usage("option " + option + " needs a value");
            return args[++i];
        };
        // "--" makes the next argument the procedure even if it starts with "-". With nothing
        // after it, the checks below the loop decide whether a procedure was needed.
        if (!procedureSeen && a == "--") {
            if (++i >= args.size()) break;
            r.Procedure = args[i];
            if (r.Procedure.empty()) Usage("the procedure name is empty");
            procedureSeen = true;
            continue;
        }
        if (!procedureSeen && StartsWith(a, "-") && a.size() > 1) {
            if (a == "-h" || a == "--help") r.Help = true;
            else if (a == "--version") r.Version = true;
            else if (a == "-s" || a == "--server") r.Server = value(a);
            else if (a == "-p" || a == "--port") r.Port = Port(a, value(a));
            else if (a == "--rpc-version") r.RpcVersion = value(a);
            else if (a == "-t" || a == "--timeout") r.TimeOut = WholeNumber(a, value(a), 1, 86400);
            else if (a == "--callback") r.CallbackOnly = true;
            else if (a == "--single-only") r.SingleOnly = true;
            else if (a == "-n" || a == "--repeat") r.Repeat = WholeNumber(a, value(a), 1, 100000000);
            else if (a == "--raw") r.Raw = true;
            else if (a == "--json") r.Json = true;
            else if (a == "-a" || a == "--av") r.AvFile = value(a);
            else if (a == "--division") r.Division = value(a);
            else if (a == "--context") r.Context = value(a);
            else if (a == "--tls") r.Tls = true;
            else if (a == "--check") r.Check = true;
            else if (a == "-q" || a == "--quiet") r.Quiet = true;
            else if (a == "--tls-ca") {
                r.Tls = true;
                r.TlsCaFile = value(a);
            }
            else Usage("unknown option \"" + a + "\"");
            // Can only be told after the branch has run: "--json=1" attaches a value that no
            // branch asked for.
            if (attached && !valueUsed) Usage("option " + a + " takes no value");
            continue;
        }
        if (!procedureSeen) {
            if (a.empty()) Usage("the procedure name is empty");
            r.Procedure = a;
            procedureSeen = true;
            continue;
        }
        // A text that itself starts with "+" does not clash with this, as it is written with its
        // prefix: "literal:+1".
        if (StartsWith(a, "+")) {
            if (r.Params.empty() || (r.Params.back().Type != list && r.Params.back().Type != global))
                Usage("bad parameter \"" + a + "\": +SUB=VALUE must follow a list: or global: parameter");
            r.Params.back().Entries.push_back(Entry(a, a.substr(1)));
            continue;
        }
        r.Params.push_back(ParseParam(a));
    }
    // These checks wait for the end of the loop, so the order of the options makes no difference.
    if (r.CallbackOnly && r.SingleOnly) Usage("--callback and --single-only exclude each other");
    if (r.Json && r.Raw) Usage("--json and --raw exclude each other");
    if (r.Check && procedureSeen) Usage("--check makes no call: give no PROCEDURE with it");
    if (r.Check && r.Raw) Usage("--check writes its report as lines or, with --json, as JSON: --raw does not go with it");
    if (r.Quiet && !r.Check) Usage("-q goes with --check only: a call always writes its result");
    if (r.Quiet && r.Json) Usage("-q writes nothing: --json does not go with it");
    if (!procedureSeen && !r.Help && !r.Version && !r.Check) Usage("no PROCEDURE given");
    return r;
}

void FillParams(const std::vector<RpcParamArg>& params, TParams& into) {
    // Without this, slots of an earlier call could stay behind the new ones.
    into.Clear();
    for (size_t i = 0; i < params.size(); ++i) {
        const RpcParamArg& p = params[i];
        TParamRecord& rec = into[static_cast<int>(i)];
        rec.PType = p.Type;
        rec.Value = p.Value;
        // A list without entries never touches Mult().
        for (const auto& [sub, val] : p.Entries) rec.Mult().SetFMultiple(sub, val);
    }
}

TSecret ReadAccessVerify(const std::string& file) {
    TSecret line;
    if (file == "-" && TerminalInput()) {
        line = AskCodes();
    } else if (file == "-") {
        ReadFirstLine(STDIN_FILENO, line);
    } else {
        line = FirstLineOfCodesFile(file);
    }
    PrepareCodesLine(line, "the codes file \"" + file + "\"");
    return line;
}

// The length is checked first, with a trailing carriage return counted in. Only the presence of
// ";" is required, so either code may be empty, while an empty line is refused.
void PrepareCodesLine(TSecret& line, const std::string& source) {
    if (line.Size() > kMaxCodesLine)
        Usage("the first line of " + source + " is longer than " + std::to_string(kMaxCodesLine) + " bytes");
    if (!line.Empty() && line.View().back() == '\r') line.Assign(line.View().substr(0, line.Size() - 1));
    // As the sign-on window does, the codes go to the server in upper case.
    char* c = line.Data();
    // Changed in place, so no second copy of the codes arises. The cast to unsigned char is needed
    // because toupper is undefined for negative values, which bytes above 127 are where char is
    // signed.
    for (size_t i = 0; i < line.Size(); ++i) c[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(c[i])));
    if (line.View().find(';') == std::string_view::npos)
        Usage(source + " must hold access code, \";\" and verify code on its first line");
}
