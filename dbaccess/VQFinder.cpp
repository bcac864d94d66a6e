#include "VQFinder.h"

TVQFinder::TVQFinder(TComponent* owner) : TVQAccess(owner) {}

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
    if (displayList && displayList->Count() == 0) displayList->Reserve(static_cast<size_t>(reply.Records.Count()));
    if (displayList)
        for (int i = 0; i < reply.Records.Count(); ++i) {
            TVQRecordObj& r = reply.Records[i];
            displayList->AddObject(DisplayData(r), &r);
        }
    FRecords.Append(std::move(reply.Records));
}

std::string TVQFinder::DisplayData(const TVQRecordObj& record) const {
    return DisplayText(record, F.DisplayFields, false);
}
