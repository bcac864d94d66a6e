#include "ProcedureGroups.h"

#include "MServer.h"

void RegisterProcedureGroups(MServer& server) {
    RegisterTestProcedures(server);
    RegisterSignonProcedures(server);
    RegisterLumqProcedures(server);
    RegisterZubProcedures(server);
}
