/*
 * Runs one find request: GetFinderList drops the old records and sends the settings, and
 * LoadResults takes in the reply.
 */
#include "VQFinder.h"

namespace orvel {

TVQFinder::TVQFinder(TComponent* owner) : TVQListAccess(owner) {}

void TVQFinder::GetFinderList(TVQDisplayList* displayList) {
    FRecords.Clear();
    // Its items point at the records just destroyed, so it is emptied too.
    if (displayList) displayList->Clear();
    RunListCall(kFinderProcedure, [this](TParams& p) { BuildFinderParams(F, p); }, displayList);
}

void TVQFinder::LoadResults(const TStringList& lines, TVQDisplayList* displayList) {
    TVQListerReplyOptions options = ReplyOptions();
    // Skips the index values and expects no continuation line after [Misc].
    options.Finder = true;
    TVQListerReply reply = ParseUnpackedReply(lines, options);
    FMore = reply.More;
    FIDFields = reply.IDFields;
    FIDCount = reply.IDCount;
    AppendRecords(reply, displayList, false);
}

std::string TVQFinder::DisplayData(const TVQRecordObj& record) const {
    return DisplayText(record, F.DisplayFields, false);
}

}  // namespace orvel
