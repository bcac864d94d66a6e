// The procedure groups of the simulated server. Each group lives in Procedures<Group>.cpp and
// registers its procedures (and reads its fixture sections) in its registration function; add a
// group by declaring its function here and calling it in RegisterProcedureGroups.
#pragma once
#include <QString>

#include <string>

class MServer;

// A text of the fixture (stored in UTF-8) as the server sends it: in the server's code page,
// Latin-1, one byte per character. A character that Latin-1 does not hold raises Exception
// naming the text, so a fixture never sends a different text than it says.
std::string ServerText(const QString& text);

// Test procedures: "ZZ ECHO", "ZZ BYTES".
void RegisterTestProcedures(MServer& server);

// Broker and sign-on procedures: "PZK CREATE CONTEXT", "PZK GET BROKER INFO", "PZK IM HERE",
// "KVY SIGNON SETUP", "KVY INTRO MSG", "KVY AV CODE", "KVY GET USER INFO", "KVY DIVISION GET",
// "KVY DIVISION SET", "KVY CVC", "KVY AV HELP". Fixture: "server", "intro", "users", "autoSignOn",
// "verifyCode".
void RegisterSignonProcedures(MServer& server);
// Database procedures: "ZUB LISTER", "ZUB GETS ENTRY DATA", "ZUB FINDER" (fixture "database").
void RegisterZubProcedures(MServer& server);

// The patient-order procedures: "LUMQDEMOG", "LUMQ ELIG MSG" (ProceduresLumq.h).
void RegisterLumqProcedures(MServer& server);

// Calls every group's registration function; run once by the server's constructor.
void RegisterProcedureGroups(MServer& server);
