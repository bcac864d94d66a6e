// The test procedures of the simulated server: "ZZ ECHO", "ZZ BYTES" (see ProceduresTest.cpp).
#pragma once
#include "MServer.h"

class TTestProcedures : public TMProcedureGroup {
public:
    void Register(MServer& server) override;
};
