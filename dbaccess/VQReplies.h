// Reading the replies of "ZUB LISTER" (packed and unpacked), "ZUB FINDER" and
// "ZUB GETS ENTRY DATA": pure functions over the reply lines. A count that is not a whole
// number raises EConvertError; a section that names more lines or records than the reply
// holds raises EListError. Nothing reads past the end of the lines.
//
// The readers are strict, so that no record or field is ever made of other lines: a reply
// without its data marker (an error-only reply) has no records and no fields; a section that
// reaches the end of the reply or another section's marker before its own end marker, a line
// that is not a record (not an entry number, too few values, not a field header) and an entry
// listed twice raise EListError naming the line.
//
// Packed lister reply:          Unpacked lister / finder reply (sections in any order):
//   [Misc]          (optional)    [Misc]  and its continuation line (optional, line 0)
//   MORE^from^fromIEN             BEGIN_IDVALUES / fields;fields^c / c lines per record / END_IDVALUES
//   [BEGIN_xqDATA]                BEGIN_IXVALUES / x / x lines per record / END_IXVALUES
//   ien^value1^..^valuek^wid..    BEGIN_IENs / one IEN per line / END_IENs
//   [END_xqDATA]                  BEGIN_WIDVALUES / WID^ien^n and n lines ... / END_WIDVALUES
//
// Record reader reply: "[BEGIN_xqDATA]", then per field a header
// "file^IENS^field^kind[^n]" and its value lines, up to "[END_xqDATA]".
#pragma once
#include "StringList.h"
#include "VQRecords.h"

#include <string>
#include <vector>

namespace orvel {

struct TVQListerReplyOptions {
    std::vector<std::string> FieldNumbers;  // the fields asked for (packed values, in order)
    std::string IENS;                       // record address of the file (normalised)
    bool Internal = false;                  // values are internal (lfInternal)
    bool WriteIDs = false;                  // packed lines carry write identifiers after the values
    bool Finder = false;                    // the finder's form: no continuation, no index values,
                                            // ID values always external
};

struct TVQListerReply {
    bool More = false;         // line 0 was "[Misc]"
    std::string From;          // continuation value (lister only)
    std::string FromIEN;       // continuation IEN (lister only)
    TVQRecordList Records;     // in the order of the reply
    std::vector<std::string> IDFields;  // field numbers of the ID values (unpacked)
    long long IDCount = 0;     // ID lines per record (unpacked)
    long long IXCount = 0;     // index lines per record (unpacked)
    // The field number of each field of a record, in order (a record may have fewer fields).
    std::vector<std::string> RecordFields;
};

TVQListerReply ParsePackedListerReply(const TStringList& lines, const TVQListerReplyOptions& options);
TVQListerReply ParseUnpackedReply(const TStringList& lines, const TVQListerReplyOptions& options);

// The field objects of a record reader reply (FldObjLoad), one per header in the order of the
// reply: a field that the reply names twice for one entry keeps both objects, and the list's
// Find answers the first. Each header's kind letters hold for that header alone: "W" reads n text lines, "B" (or "I" with "E") the external then the
// internal value line, "E" alone one external value line, "I" alone one internal value line.
void ParseGetsReply(const TStringList& lines, TVQFieldList& fields);

// The display text of a record: the value of each display field that the record has (internal
// or external), separated by four spaces.
std::string DisplayText(const TVQRecordObj& record, const TStringList& displayFields, bool internal);
// The same for the records of one reply, whose fields have the numbers recordFields in order:
// displayIndexes (from DisplayIndexes) tell where each display field is, found once per reply.
std::vector<size_t> DisplayIndexes(const TStringList& displayFields, const std::vector<std::string>& recordFields);
std::string DisplayText(const TVQRecordObj& record, const std::vector<size_t>& displayIndexes, bool internal);

}  // namespace orvel
