// The procedure groups of the simulated server, which its program and the tests hand to the
// server they make:
//   MServer server(fixture, ProcedureGroups());
// Each group lives in Procedures<Group>.h/.cpp; add a group by adding it to ProcedureGroups().
#pragma once
#include "MServer.h"

// Every group, in this order: the test procedures ("ZZ ECHO", "ZZ BYTES"), the broker and sign-on
// procedures, the patient-order procedures, the database procedures.
TMProcedureGroups ProcedureGroups();
