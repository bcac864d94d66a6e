#include "SelDiv.h"

#include "FormHooks.h"
#include "MFunStr.h"

#include <algorithm>

namespace orvel {

thread_local int CntDiv = 0;
thread_local TStringList DivArray;
thread_local std::string DivSel;

TDivisionListing ListDivisions(const TStringList& reply, int count) {
    TDivisionListing listing;
    for (int i = 1; i <= count && i < reply.Count(); ++i) {
        const std::string_view line = reply[i];
        std::string entry = '(' + Piece(line, "^", 3) + ") " + Piece(line, "^", 2);
        if (Piece(line, "^", 4) == "1") listing.Default = entry;
        listing.Entries.push_back(std::move(entry));
    }
    std::stable_sort(listing.Entries.begin(), listing.Entries.end());
    return listing;
}

std::string DivisionOfEntry(const std::string& entry) {
    const size_t open = entry.find('(');
    if (open == std::string::npos) return {};
    const size_t close = entry.find(')', open + 1);
    if (close == std::string::npos) return {};
    return entry.substr(open + 1, close - open - 1);
}

int DivisionCount(const TStringList& reply) { return StrToInt(reply.Count() > 0 ? reply[0] : std::string_view()); }

namespace {

// A new sign-on: no count, no list and no choice of an earlier one.
void StartDivisionState() {
    CntDiv = 0;
    DivArray.Clear();
    DivSel.clear();
}

// "KVY DIVISION GET" with the literals given (none, or the user id); the reply's count becomes
// CntDiv.
const TStringList& ReadDivisions(ISignonBroker& broker, const std::vector<std::string>& literals) {
    const TStringList& reply = broker.CallProcedure("KVY DIVISION GET", literals);
    CntDiv = DivisionCount(reply);
    return reply;
}

// Shows the selection window over DivArray; without the windows library nothing is chosen,
// as when the window is closed.
void RunSelectionWindow() {
    auto& create = FormHooks().CreateSelDivWindow;
    if (!create) {
        DivSel.clear();
        return;
    }
    std::unique_ptr<ISelDivWindow> window = create();
    ShowApplicationAndFocusOK(Application());
    window->BringToFront();
    window->ShowModal();
}

// Sends the division of DivSel; an accepted one becomes the user's division.
void SendChosenDivision(ISignonBroker& broker) {
    const std::string division = DivisionOfEntry(DivSel);
    if (SetDiv(division, broker)) broker.User().Division = division;
}

} // namespace

bool ChooseDiv(const std::string& userid, ISignonBroker& mDivBroker) {
    StartDivisionState();
    const TStringList& reply =
        ReadDivisions(mDivBroker, userid.empty() ? std::vector<std::string>{} : std::vector<std::string>{userid});
    bool result = CntDiv == 0;
    if (CntDiv > 0) {
        DivArray = reply;
        RunSelectionWindow();
    }
    if (!DivSel.empty()) {
        result = true;
        SendChosenDivision(mDivBroker);
    }
    return result;
}

bool MultDiv(ISignonBroker& mDivBroker) {
    StartDivisionState();
    const TStringList& reply = ReadDivisions(mDivBroker, {});
    if (CntDiv <= 0) return false;
    TOrvelLogin& login = mDivBroker.LogIn();
    login.DivList() = reply;
    login.MultiDivision = true;
    return true;
}

bool SelectDivision(TStringList& divisionArray, ISignonBroker& mDivBroker) {
    DivSel.clear();  // the choice of this sign-on only; CntDiv is the count MultDiv read
    if (divisionArray.Empty()) divisionArray = ReadDivisions(mDivBroker, {});
    if (CntDiv == 0) return true;
    if (CntDiv > 0) {
        DivArray = divisionArray;
        RunSelectionWindow();
    }
    if (DivSel.empty()) {
        mDivBroker.LogIn().ErrorText = "Invalid Division";
        return false;
    }
    SendChosenDivision(mDivBroker);
    return true;
}

bool SetDiv(const std::string& division, ISignonBroker& mDivBroker) {
    const TStringList& reply = mDivBroker.CallProcedure("KVY DIVISION SET", {division});
    if (!reply.Empty() && reply[0] == "1") return true;
    mDivBroker.LogIn().ErrorText = "Invalid Division";
    return false;
}

}  // namespace orvel
