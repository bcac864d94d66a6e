// Division selection: the routines that ask the server for the user's divisions, let the
// user pick one in the selection window (FormHooks.h) and send the choice back.
#pragma once
#include "SignonBroker.h"
#include "StringList.h"

#include <string>
#include <vector>

namespace orvel {

// Module state for the sign-on in progress, one per thread (a sign-on runs on the thread of its
// broker, and brokers on other threads sign on side by side): ChooseDiv and MultDiv (the first
// division routine of an interactive or a silent sign-on) start it empty, SelectDivision starts
// with no choice, so nothing of an earlier sign-on is read or sent again.
extern thread_local int CntDiv;          // the count of the last division reply read
extern thread_local TStringList DivArray;  // the reply the selection window lists (line 0 is the
                                           // count; it may hold fewer lines than CntDiv says)
extern thread_local std::string DivSel;  // the chosen list entry, "(" id ") " name; empty when none

// The entries of a division reply as the selection window lists them: lines 1..count (lines
// beyond the reply are skipped), each "(" + field 3 + ") " + field 2, sorted by text; Default
// is the entry of the last line whose field 4 is "1" (empty when none).
struct TDivisionListing {
    std::vector<std::string> Entries;
    std::string Default;
};
TDivisionListing ListDivisions(const TStringList& reply, int count);
// The identifier in a list entry: the text between the first "(" and the ")" after it
// (empty when there is no such pair).
std::string DivisionOfEntry(const std::string& entry);
// Line 0 of a division reply as a whole number; a missing or non-numeric line raises
// EConvertError.
int DivisionCount(const TStringList& reply);

// True when the sign-on may go on: no divisions, or one chosen (and sent).
bool ChooseDiv(const std::string& userid, ISignonBroker& mDivBroker);
// True when the user has divisions; fills the login's DivList and sets MultiDivision.
bool MultDiv(ISignonBroker& mDivBroker);
// True when the sign-on may go on; divisionArray empty: read from the server first.
bool SelectDivision(TStringList& divisionArray, ISignonBroker& mDivBroker);
// True when the server accepted the division.
bool SetDiv(const std::string& division, ISignonBroker& mDivBroker);

}  // namespace orvel
