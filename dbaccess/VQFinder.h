// The finder: the records of a file that match a value ("ZUB FINDER").
#pragma once
#include "VQAccess.h"
#include "VQReplies.h"
#include "VQRequests.h"

class TVQFinder : public TVQAccess {
public:
    explicit TVQFinder(TComponent* owner);
    std::string ClassName() const override { return "TVQFinder"; }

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
    const std::string& Value() const { return F.Value; }
    void SetValue(const std::string& v) { F.Value = v; }
    const TFinderFlags& FinderFlags() const { return F.FinderFlags; }
    void SetFinderFlags(const TFinderFlags& v) { F.FinderFlags = v; }
    const TFinderOptions& FinderOptions() const { return F.FinderOptions; }
    void SetFinderOptions(const TFinderOptions& v) { F.FinderOptions = v; }
    const TVQFinderSettings& Settings() const { return F; }

    bool More() const { return FMore; }
    const std::vector<std::string>& IDFields() const { return FIDFields; }
    long long IDCount() const { return FIDCount; }
    const TVQRecordList& Records() const { return FRecords; }

    // Clears the records and displayList, runs "ZUB FINDER" and reads its reply.
    void GetFinderList(TVQDisplayList* displayList = nullptr);
    TVQRecordObj* GetRecord(const std::string& ien) const { return FRecords.Find(ien); }
    // The display text with external values.
    std::string DisplayData(const TVQRecordObj& record) const;
    // Reads a reply of the finder's form into the records (no call).
    void LoadResults(const std::vector<std::string>& lines, TVQDisplayList* displayList);

protected:
    std::vector<std::pair<std::string, std::string>> RequiredProps() const override {
        return {{F.FileNumber, " File Number"}, {F.Value, " Value"}};
    }

private:
    TVQFinderSettings F;
    bool FMore = false;
    std::vector<std::string> FIDFields;
    long long FIDCount = 0;
    TVQRecordList FRecords;
};
