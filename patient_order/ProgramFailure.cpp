/*
 * Builds the failure log's record from the broker, the exception and the application's exit code,
 * and gives back the line that message boxes add; ReportNoBrowser writes to standard error first
 * and then logs the same text.
 */
#include "ProgramFailure.h"

#include "Application.h"
#include "FailureLog.h"
#include "FailureNotice.h"
#include "Trpcb.h"
#include "TrpcbError.h"
#include "WsockcAddress.h"

#include <cstdio>

using namespace orvel;

std::string LogProgramFailure(const TZUZIrezav* broker, const std::string& text, const std::exception* cause) {
    TFailureRecord record;
    // Without a broker or a server name, the record's server and port keep their defaults.
    if (broker && !broker->Server().empty()) {
        // The log writes an IPv6 address in brackets itself ("[fd00::17]:9200").
        record.Server = BareServer(broker->Server());
        record.Port = broker->ListenerPort();
    }
    record.Text = cause ? cause->what() : text;
    // A null cause gives a null result here, so a plain text and an exception of another type both
    // skip the broker fields.
    if (const auto* error = dynamic_cast<const EBrokerError*>(cause)) {
        record.Action = error->Action;
        record.Code = error->Code;
        record.Mnemonic = error->Mnemonic;
    }
    record.ExitStatus = Application().ExitCode;
    const bool written = LogFailure(record);
    return SayWhereToLook(record.Server, record.Port, written);
}

std::string WithWhereToLook(const std::string& shown, const std::string& where) {
    return where.empty() ? shown : shown + "\r\n\r\n" + where;
}

std::string ReportNoBrowser(const std::string& program, const TZUZIrezav* broker, const std::string& tried) {
    const std::string text = "No browser could be started: " + tried;
    std::fprintf(stderr, "%s: %s\n", program.c_str(), text.c_str());
    std::fflush(stderr);
    return LogProgramFailure(broker, text);
}
