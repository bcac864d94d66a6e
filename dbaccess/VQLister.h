// The lister: the records of a file, in batches, with chosen fields ("ZUB LISTER").
#pragma once
#include "VQListAccess.h"

namespace orvel {

class TVQLister : public TVQListAccess<TVQListerSettings> {
public:
    explicit TVQLister(TComponent* owner);
    std::string ClassName() const override { return "TVQLister"; }

    // Published properties.
    TStringList& PartList() { return F.PartList; }
    void SetPartList(const TStringList& v) { F.PartList = v; }
    const TListerFlags& ListerFlags() const { return F.ListerFlags; }
    void SetListerFlags(const TListerFlags& v) { F.ListerFlags = v; }
    const TListerOptions& ListerOptions() const { return F.ListerOptions; }
    void SetListerOptions(const TListerOptions& v) { F.ListerOptions = v; }

    // Where the next batch starts, as the server last said (or as set).
    TStringList& FromList() { return FFromList; }
    const std::string& FromIEN() const { return FFromIEN; }
    void SetFromIEN(const std::string& v) { FFromIEN = v; }
    // The continuation sent with the last call.
    const TStringList& FromListSent() const { return FFromSent; }
    const std::string& FromIENSent() const { return FFromIENSent; }
    // Of the last reply: the index lines per record.
    long long IXCount() const { return FIXCount; }

    // A new list: clears the records, the continuation sent and displayList, then GoGetList.
    void GetList(TVQDisplayList* displayList = nullptr);
    // The next batch: sends FromList and FromIEN as the continuation; the records are appended.
    void GetMoreList(TVQDisplayList* displayList = nullptr);
    // Runs "ZUB LISTER" and reads its reply.
    virtual void GoGetList(TVQDisplayList* displayList);
    std::string DisplayData(const TVQRecordObj& record) const override;
    // Copies every setting (and the continuation and the broker) of source.
    void Assign(const TVQLister& source);

    // Reads a reply of this lister's form into the records (no call).
    void LoadResults(const TStringList& lines, TVQDisplayList* displayList) override;

protected:
    std::vector<std::pair<std::string, std::string>> RequiredProps() const override {
        return {{F.FileNumber, " File Number"}};
    }

private:
    TStringList FFromList;
    std::string FFromIEN;
    TStringList FFromSent;
    std::string FFromIENSent;
    long long FIXCount = 0;
};

}  // namespace orvel
