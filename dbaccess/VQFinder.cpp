#include "VQFinder.h"

TVQFinder::TVQFinder(TComponent* owner) : TVQListAccess(owner) {}

void TVQFinder::GetFinderList(TVQDisplayList* displayList) {
    FRecords.Clear();
    if (displayList) displayList->Clear();
    FMore = false;
    const auto& lines = RunCall(kFinderProcedure, [this](TParams& p) { BuildFinderParams(F, p); });
    LoadResults(lines, displayList);
    ParseHelpErrors(lines);
}

void TVQFinder::LoadResults(const std::vector<std::string>& lines, TVQDisplayList* displayList) {
    TVQListerReplyOptions options;
    options.FieldNumbers = RequestedFields(F.FieldNumbers);
    options.IENS = F.IENS;
    options.Finder = true;
    TVQListerReply reply = ParseUnpackedReply(lines, options);
    FMore = reply.More;
    FIDFields = reply.IDFields;
    FIDCount = reply.IDCount;
    AppendRecords(reply, displayList);
}

std::string TVQFinder::DisplayData(const TVQRecordObj& record) const {
    return DisplayText(record, F.DisplayFields, false);
}
