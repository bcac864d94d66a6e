// What the lister and the finder share: the settings common to both requests (published
// properties), and the records their replies deliver.
#pragma once
#include "VQAccess.h"
#include "VQReplies.h"
#include "VQRequests.h"

namespace orvel {

template <class TSettings>
class TVQListAccess : public TVQAccess {
public:
    explicit TVQListAccess(TComponent* owner) : TVQAccess(owner) {}

    // Published properties.
    const std::string& FileNumber() const { return F.FileNumber; }
    void SetFileNumber(const std::string& v) { F.FileNumber = v; }
    TStringList& FieldNumbers() { return F.FieldNumbers; }
    void SetFieldNumbers(const TStringList& v) { F.FieldNumbers = v; }
    TStringList& DisplayFields() { return F.DisplayFields; }
    void SetDisplayFields(const TStringList& v) { F.DisplayFields = v; }
    const std::string& IENS() const { return F.IENS; }
    void SetIENS(const std::string& v) { F.IENS = NormalizeIENS(v); }
    const std::string& Number() const { return F.Number; }
    void SetNumber(const std::string& v) { F.Number = v; }
    const std::string& Screen() const { return F.Screen; }
    void SetScreen(const std::string& v) { F.Screen = v; }
    const std::string& VQIndex() const { return F.VQIndex; }
    void SetVQIndex(const std::string& v) { F.VQIndex = v; }
    const std::string& Identifier() const { return F.Identifier; }
    void SetIdentifier(const std::string& v) { F.Identifier = v; }
    const TSettings& Settings() const { return F; }

    // The server has more records.
    bool More() const { return FMore; }
    // Of the last reply: the ID field numbers and ID lines per record.
    const std::vector<std::string>& IDFields() const { return FIDFields; }
    long long IDCount() const { return FIDCount; }
    const TVQRecordList& Records() const { return FRecords; }
    TVQRecordObj* GetRecord(const std::string& ien) const { return FRecords.Find(ien); }
    virtual std::string DisplayData(const TVQRecordObj& record) const = 0;

    // Reads a reply of this component's form into the records (no call).
    virtual void LoadResults(const TStringList& lines, TVQDisplayList* displayList) = 0;

protected:
    // A call: More becomes false, the procedure runs with the request build fills in (after the
    // checks), and its reply is read into the records, then its help and error sections.
    template <class Build>
    void RunListCall(const char* procedure, Build build, TVQDisplayList* displayList) {
        FMore = false;
        const auto& lines = RunCall(procedure, build);
        LoadResults(lines, displayList);
        ParseHelpErrors(lines);
    }
    // The reading options that follow from the common settings: the fields asked for and the
    // file's record address.
    TVQListerReplyOptions ReplyOptions() const {
        TVQListerReplyOptions options;
        options.FieldNumbers = RequestedFields(F.FieldNumbers);
        options.IENS = F.IENS;
        return options;
    }
    // Lists the reply's records in displayList (each with its display text, internal or
    // external values as DisplayData shows them, made when first asked for) and keeps them.
    // Where each display field is in the records is found once for the reply.
    void AppendRecords(TVQListerReply& reply, TVQDisplayList* displayList, bool internal) {
        if (displayList) {
            if (displayList->Count() == 0) displayList->Reserve(static_cast<size_t>(reply.Records.Count()));
            const size_t maker = displayList->AddMaker(
                [indexes = DisplayIndexes(F.DisplayFields, reply.RecordFields), internal](const TVQRecordObj& r) {
                    return DisplayText(r, indexes, internal);
                });
            for (int i = 0; i < reply.Records.Count(); ++i) displayList->AddMade(&reply.Records[i], maker);
        }
        FRecords.Append(std::move(reply.Records));
    }

    TSettings F;
    bool FMore = false;
    std::vector<std::string> FIDFields;
    long long FIDCount = 0;
    TVQRecordList FRecords;
};

}  // namespace orvel
