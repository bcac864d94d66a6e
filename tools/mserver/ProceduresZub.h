// The database procedures of the simulated server: "ZUB LISTER", "ZUB GETS ENTRY DATA", "ZUB
// FINDER" over the fixture section "database" (see ProceduresZub.cpp).
#pragma once
#include "MServer.h"

class TZubProcedures : public TMProcedureGroup {
public:
    void Register(MServer& server) override;
};
