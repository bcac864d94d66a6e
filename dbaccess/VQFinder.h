// The finder: the records of a file that match a value ("ZUB FINDER").
#pragma once
#include "VQListAccess.h"

namespace orvel {

class TVQFinder : public TVQListAccess<TVQFinderSettings> {
public:
    explicit TVQFinder(TComponent* owner);
    std::string ClassName() const override { return "TVQFinder"; }

    // Published properties.
    const std::string& Value() const { return F.Value; }
    void SetValue(const std::string& v) { F.Value = v; }
    const TFinderFlags& FinderFlags() const { return F.FinderFlags; }
    void SetFinderFlags(const TFinderFlags& v) { F.FinderFlags = v; }
    const TFinderOptions& FinderOptions() const { return F.FinderOptions; }
    void SetFinderOptions(const TFinderOptions& v) { F.FinderOptions = v; }

    // Clears the records and displayList, runs "ZUB FINDER" and reads its reply.
    void GetFinderList(TVQDisplayList* displayList = nullptr);
    // The display text with external values.
    std::string DisplayData(const TVQRecordObj& record) const override;
    // Reads a reply of the finder's form into the records (no call).
    void LoadResults(const TStringList& lines, TVQDisplayList* displayList) override;

protected:
    std::vector<std::pair<std::string, std::string>> RequiredProps() const override {
        return {{F.FileNumber, " File Number"}, {F.Value, " Value"}};
    }
};

}  // namespace orvel
