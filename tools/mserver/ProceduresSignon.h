// The broker and sign-on procedures of the simulated server: "PZK CREATE CONTEXT", "PZK GET
// BROKER INFO", "PZK IM HERE", "KVY SIGNON SETUP", "KVY INTRO MSG", "KVY AV CODE", "KVY GET USER
// INFO", "KVY DIVISION GET", "KVY DIVISION SET", "KVY CVC", "KVY AV HELP". Fixture: "server",
// "intro", "users", "autoSignOn", "verifyCode" (see ProceduresSignon.cpp).
#pragma once
#include "MServer.h"

class TSignonProcedures : public TMProcedureGroup {
public:
    void Register(MServer& server) override;
};
