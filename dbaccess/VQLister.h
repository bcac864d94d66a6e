// The lister: the records of a file, in batches, with chosen fields ("ZUB LISTER").
#pragma once
#include "VQAccess.h"
#include "VQReplies.h"
#include "VQRequests.h"

class TVQLister : public TVQAccess {
public:
    explicit TVQLister(TComponent* owner);
    std::string ClassName() const override { return "TVQLister"; }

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
    TStringList& PartList() { return F.PartList; }
    void SetPartList(const TStringList& v) { F.PartList = v; }
    const TListerFlags& ListerFlags() const { return F.ListerFlags; }
    void SetListerFlags(const TListerFlags& v) { F.ListerFlags = v; }
    const TListerOptions& ListerOptions() const { return F.ListerOptions; }
    void SetListerOptions(const TListerOptions& v) { F.ListerOptions = v; }
    const TVQListerSettings& Settings() const { return F; }

    // Where the next batch starts, as the server last said (or as set).
    TStringList& FromList() { return FFromList; }
    const std::string& FromIEN() const { return FFromIEN; }
    void SetFromIEN(const std::string& v) { FFromIEN = v; }
    // The server has more records.
    bool More() const { return FMore; }
    // The continuation sent with the last call.
    const TStringList& FromListSent() const { return FFromSent; }
    const std::string& FromIENSent() const { return FFromIENSent; }
    // Of the last reply: the ID field numbers, ID lines and index lines per record.
    const std::vector<std::string>& IDFields() const { return FIDFields; }
    long long IDCount() const { return FIDCount; }
    long long IXCount() const { return FIXCount; }

    // The records of the batches read since the last GetList, in order.
    const TVQRecordList& Records() const { return FRecords; }

    // A new list: clears the records, the continuation sent and displayList, then GoGetList.
    void GetList(TVQDisplayList* displayList = nullptr);
    // The next batch: sends FromList and FromIEN as the continuation; the records are appended.
    void GetMoreList(TVQDisplayList* displayList = nullptr);
    // Runs "ZUB LISTER" and reads its reply.
    virtual void GoGetList(TVQDisplayList* displayList);
    TVQRecordObj* GetRecord(const std::string& ien) const { return FRecords.Find(ien); }
    std::string DisplayData(const TVQRecordObj& record) const;
    // Copies every setting (and the continuation and the broker) of source.
    void Assign(const TVQLister& source);

    // Reads a reply of this lister's form into the records (no call).
    void LoadResults(const std::vector<std::string>& lines, TVQDisplayList* displayList);

protected:
    std::vector<std::pair<std::string, std::string>> RequiredProps() const override {
        return {{F.FileNumber, " File Number"}};
    }

private:
    TVQListerSettings F;
    TStringList FFromList;
    std::string FFromIEN;
    TStringList FFromSent;
    std::string FFromIENSent;
    bool FMore = false;
    std::vector<std::string> FIDFields;
    long long FIDCount = 0;
    long long FIXCount = 0;
    TVQRecordList FRecords;
};
