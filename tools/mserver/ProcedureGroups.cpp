#include "ProcedureGroups.h"

#include "Exceptions.h"
#include "MServer.h"

using namespace orvel;

std::string ServerText(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() > 0xFF)
            throw Exception("The fixture's text \"" + text.toStdString() +
                            "\" holds a character that the server's code page (Latin-1) cannot send.");
    return text.toLatin1().toStdString();
}

void RegisterProcedureGroups(MServer& server) {
    RegisterTestProcedures(server);
    RegisterSignonProcedures(server);
    RegisterLumqProcedures(server);
    RegisterZubProcedures(server);
}
