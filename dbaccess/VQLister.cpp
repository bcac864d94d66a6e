/*
 * Fetches a file's records in batches. GetList starts over with an empty continuation, while
 * GetMoreList sends the one the last reply left. Both go through GoGetList, whose reply reaches
 * LoadResults, which stores the next continuation and appends the records.
 */
#include "VQLister.h"

namespace orvel {

TVQLister::TVQLister(TComponent* owner) : TVQListAccess(owner) {}

void TVQLister::GetList(TVQDisplayList* displayList) {
    FRecords.Clear();
    FFromSent.Clear();
    FFromIENSent.clear();
    if (displayList) displayList->Clear();
    GoGetList(displayList);
}

void TVQLister::GetMoreList(TVQDisplayList* displayList) {
    // Copied before the call: the request is built from the Sent pair, and LoadResults then
    // overwrites FFromList.
    FFromSent = FFromList;
    FFromIENSent = FFromIEN;
    GoGetList(displayList);
}

void TVQLister::GoGetList(TVQDisplayList* displayList) {
    RunListCall(
        kListerProcedure, [this](TParams& p) { BuildListerParams(F, FFromSent, FFromIENSent, p); }, displayList);
}

void TVQLister::LoadResults(const TStringList& lines, TVQDisplayList* displayList) {
    TVQListerReplyOptions options = ReplyOptions();
    options.Internal = F.ListerFlags.count(lfInternal) > 0;
    options.WriteIDs = F.ListerOptions.count(loReturnWriteIDs) > 0;
    const bool packed = F.ListerOptions.count(loPackedResults) > 0;
    TVQListerReply reply = packed ? ParsePackedListerReply(lines, options) : ParseUnpackedReply(lines, options);

    FFromList.Clear();
    FMore = reply.More;
    if (reply.More) {
        FFromList.Add(reply.From);
        FFromIEN = reply.FromIEN;
    }
    // ParsePackedListerReply sets none of these three.
    if (!packed) {
        FIDFields = reply.IDFields;
        FIDCount = reply.IDCount;
        FIXCount = reply.IXCount;
    }
    AppendRecords(reply, displayList, options.Internal);
}

std::string TVQLister::DisplayData(const TVQRecordObj& record) const {
    return DisplayText(record, F.DisplayFields, F.ListerFlags.count(lfInternal) > 0);
}

// The records, the Sent pair and the counts of the last reply are not copied.
void TVQLister::Assign(const TVQLister& source) {
    F = source.F;
    FFromList = source.FFromList;
    FFromIEN = source.FFromIEN;
    SetZUZIrezav(source.ZUZIrezav());
}

}  // namespace orvel
