// The settings of the three database-access components and the requests built from them.
// Each request is parameter 0 of the broker, a list whose subscripts are M string subscripts
// ("FILE" with its double quotes); the builders are pure functions over TParams.
#pragma once
#include "StringList.h"
#include "TrpcbParams.h"

#include <set>
#include <string>

namespace orvel {

enum TListerFlag { lfBackwards, lfInternal };
using TListerFlags = std::set<TListerFlag>;
enum TListerOption { loPackedResults, loReturnWriteIDs, loReturnIXValues, loQuickList };
using TListerOptions = std::set<TListerOption>;
enum TGetsFlag { gfExternal, gfInternal };
using TGetsFlags = std::set<TGetsFlag>;
enum TGetsOption { goDDHelp };
using TGetsOptions = std::set<TGetsOption>;
enum TFinderFlag { fnfAllowNumeric, fnfMultipleIndex, fnfOnlyExact, fnfQuickLookup, fnfXactMatch };
using TFinderFlags = std::set<TFinderFlag>;
enum TFinderOption { foReturnWriteIDs };
using TFinderOptions = std::set<TFinderOption>;

inline const char* const kListerProcedure = "ZUB LISTER";
inline const char* const kGetsProcedure = "ZUB GETS ENTRY DATA";
inline const char* const kFinderProcedure = "ZUB FINDER";

// The settings that the lister and the finder share.
struct TVQListSettings {
    std::string FileNumber;
    TStringList FieldNumbers{{".01"}};
    TStringList DisplayFields{{".01"}};
    std::string IENS;
    std::string Number = "*";
    std::string Screen;
    std::string VQIndex;
    std::string Identifier;
};

struct TVQListerSettings : TVQListSettings {
    TStringList PartList;
    TListerFlags ListerFlags;
    TListerOptions ListerOptions;
};

struct TVQGetsSettings {
    std::string FileNumber;
    TStringList FieldNumbers{{".01"}};
    std::string IENS;
    TGetsFlags GetsFlags{gfExternal, gfInternal};
    TGetsOptions GetsOptions;
};

struct TVQFinderSettings : TVQListSettings {
    std::string Value;
    TFinderFlags FinderFlags;
    TFinderOptions FinderOptions;
};

// "FILE" -> "\"FILE\"".
std::string MSubscript(const std::string& word);
// The continuation subscript "FROM","IEN".
std::string FromIENSubscript();
// Each non-empty entry followed by ";" (".01;.02;").
std::string FieldListText(const TStringList& fieldNumbers);
// The non-empty entries, in order (the fields a reply carries values for).
std::vector<std::string> RequestedFields(const TStringList& fieldNumbers);

// Parameter 0 of "ZUB LISTER". fromSent: the continuation values sent with this call (the
// first one is sent), fromIENSent: the continuation IEN (sent when not empty).
void BuildListerParams(const TVQListerSettings& s, const TStringList& fromSent, const std::string& fromIENSent,
                       TParams& params);
// The FLAGS and OPTIONS texts of "ZUB LISTER".
std::string ListerFlagsText(const TVQListerSettings& s);
std::string ListerOptionsText(const TVQListerSettings& s);

// Parameter 0 of "ZUB GETS ENTRY DATA"; withControls: data-aware controls are registered.
void BuildGetsParams(const TVQGetsSettings& s, bool withControls, TParams& params);
std::string GetsFlagsText(const TVQGetsSettings& s, bool withControls);
std::string GetsOptionsText(const TVQGetsSettings& s);

// Parameter 0 of "ZUB FINDER".
void BuildFinderParams(const TVQFinderSettings& s, TParams& params);
std::string FinderFlagsText(const TVQFinderSettings& s);
std::string FinderOptionsText(const TVQFinderSettings& s);

}  // namespace orvel
