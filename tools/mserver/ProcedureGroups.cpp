/*
 * Makes new group objects on every call, so messages stored by one server's patient-order group do
 * not appear in another server's group.
 */
#include "ProcedureGroups.h"

#include "ProceduresLumq.h"
#include "ProceduresSignon.h"
#include "ProceduresTest.h"
#include "ProceduresZub.h"

TMProcedureGroups ProcedureGroups() {
    TMProcedureGroups groups;
    groups.push_back(std::make_unique<TTestProcedures>());
    groups.push_back(std::make_unique<TSignonProcedures>());
    groups.push_back(std::make_unique<TLumqProcedures>());
    groups.push_back(std::make_unique<TZubProcedures>());
    return groups;
}
