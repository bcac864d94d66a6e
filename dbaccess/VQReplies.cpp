#include "VQReplies.h"

#include "Exceptions.h"
#include "VQReplyLines.h"
#include "VQSections.h"

#include <algorithm>

namespace orvel {

using namespace vqreply;

namespace {
const std::string kMisc = "[Misc]";

void ReadMisc(const TStringList& lines, bool finder, TVQListerReply& reply) {
    if (lines.Empty() || lines[0] != kMisc) return;
    reply.More = true;
    if (finder) return;
    const std::string_view continuation = LineAt(lines, 1, "[Misc]");
    if (IsMarkerLine(continuation))
        throw EListError("Reply line 1: the [Misc] section holds no continuation line (it is " + std::string(continuation) + ")");
    reply.From = std::string(PieceOf(continuation, 2));
    reply.FromIEN = std::string(PieceOf(continuation, 3));
}

// Raises EListError naming the second line of an entry listed twice among the first count
// records of block; record j is on line firstLine + j.
void ExpectEachRecordOnce(size_t count, const TVQRecordObj* block, size_t firstLine) {
    vqreply::ExpectEachIENOnce(count, [block](size_t j) { return std::string_view(block[j].IEN); }, firstLine);
}

[[noreturn]] void NotARecord(size_t index, const std::string& why) {
    throw EListError("Reply line " + std::to_string(index) + " is not a record: " + why);
}

void PlaceValue(TVQFieldObj& field, std::string_view value, bool internal) {
    if (internal)
        field.InternalValue = std::string(value);
    else
        field.ExternalValue = std::string(value);
}

// An IENS as the server writes it: entry numbers, each followed by "," (the last "," may be
// left out; the field object adds it).
bool IsIENS(std::string_view text) {
    if (!text.empty() && text.back() == ',') text.remove_suffix(1);
    if (text.empty()) return false;
    for (size_t start = 0;;) {
        const size_t comma = text.find(',', start);
        if (!IsIEN(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start)))
            return false;
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

// Why the line is not a record reader field header "file^IENS^field^kind[^n]", or nullptr.
const char* FieldHeaderFault(std::string_view header) {
    if (!IsIEN(PieceOf(header, 1))) return "its file number is not a number";
    if (!IsIENS(PieceOf(header, 2))) return "its record address is not an IENS";
    if (!IsIEN(PieceOf(header, 3))) return "its field number is not a number";
    if (PieceOf(header, 4).find_first_of("BEIW") == std::string_view::npos) return "it names no kind of value";
    return nullptr;
}

std::string RecordIENS(const std::string& ien, const std::string& fileIENS) { return ien + "," + fileIENS; }
} // namespace

TVQListerReply ParsePackedListerReply(const TStringList& lines, const TVQListerReplyOptions& options) {
    TVQListerReply reply;
    ReadMisc(lines, options.Finder, reply);
    const size_t marker = reply.More ? 2 : 0;
    if (marker >= lines.Size() || lines[marker] != kBeginData) return reply;
    const size_t k = options.FieldNumbers.size();
    // The records share the reply's lines (and so its text), the field list and the file's
    // record address; their field objects are made from their lines when first asked for.
    auto shared = std::make_unique<TVQRecordSource>();
    shared->Lines = lines;
    shared->FieldNumbers = options.FieldNumbers;
    shared->FileIENS = options.IENS;
    shared->Internal = options.Internal;
    shared->WriteIDs = options.WriteIDs;
    const TVQRecordSource* source = reply.Records.KeepSource(std::move(shared));
    reply.RecordFields = options.FieldNumbers;
    // One block for the records: at most one a line up to the end of the reply.
    const size_t most = lines.Size() - marker - 1;
    auto block = std::make_unique<TVQRecordObj[]>(most);
    size_t count = 0;
    std::vector<std::string_view> pieces;
    for (size_t i = marker + 1;; ++i) {
        if (i >= lines.Size()) SectionNeverEnds(lines, marker, kEndData, i);
        const std::string_view line = source->Lines[i];
        if (line == kEndData) break;
        if (IsMarkerLine(line)) SectionNeverEnds(lines, marker, kEndData, i);
        SplitPieces(line, pieces);
        if (!IsIEN(pieces[0])) NotARecord(i, "its first piece is not an entry number");
        if (pieces.size() < k + 1)
            NotARecord(i, "it holds " + std::to_string(pieces.size() - 1) + " values for " + std::to_string(k) +
                              " fields");
        TVQRecordObj& record = block[count++];
        record.IEN.assign(pieces[0]);
        // LoadFLDVal and LoadWIDVal: the values and write identifiers are read from the line
        // when first asked for.
        record.VQFLDValues.SetPackedLine(source, static_cast<uint32_t>(i));
    }
    ExpectEachRecordOnce(count, block.get(), marker + 1);
    reply.Records.AddBlock(std::move(block), count);
    return reply;
}

namespace {

const size_t npos = std::string::npos;

// A section of count lines per record, in the order of the records: the ID values
// ("BEGIN_IDVALUES", a header "fields;fields^count": the count in piece 2) and the index values
// ("BEGIN_IXVALUES", a header "count": the whole line, countPiece 0). Absent: Begin is npos.
struct TPerRecordSection {
    const TStringList& Lines;
    const char* Name;
    size_t Begin = npos, End = npos;
    long long PerRecord = 0;

    TPerRecordSection(const TStringList& lines, const char* name, const char* endMarker, int countPiece, bool look)
        : Lines(lines), Name(name) {
        if (!look) return;
        Begin = FindLine(lines, name);
        if (Begin == npos) return;
        // The header is read before the end is looked for, so a bad header is named first.
        const std::string_view header = Header();
        PerRecord = Count(countPiece ? PieceOf(header, countPiece) : header, Begin + 1, false);
        End = SectionEnd(lines, Begin, endMarker, Begin + 2);
    }
    bool Present() const { return Begin != npos; }
    std::string_view Header() const { return LineAt(Lines, Begin + 1, Name); }

    // Calls use(n, line) for the lines of record j (from 0), stopping at the end marker.
    template <class Use> void Each(size_t j, Use&& use) const {
        const unsigned long long first = Begin + 2 + static_cast<unsigned long long>(PerRecord) * j;
        for (long long n = 0; n < PerRecord; ++n) {
            const unsigned long long index = first + static_cast<unsigned long long>(n);
            if (index >= End) return;
            use(static_cast<size_t>(n), Lines[static_cast<size_t>(index)]);
        }
    }
};

// The field numbers of the ID values' header: "fields;fields^count".
std::vector<std::string> IDFieldsOf(std::string_view header) {
    std::vector<std::string> fields;
    const std::string_view list = PieceOf(header, 1);
    if (list.empty()) return fields;
    for (size_t start = 0;;) {
        const size_t p = list.find(';', start);
        fields.emplace_back(list.substr(start, p == npos ? npos : p - start));
        if (p == npos) return fields;
        start = p + 1;
    }
}

// The write identifiers ("BEGIN_WIDVALUES"): "WID^ien^n" headers with n lines each, other lines
// skipped. Headers that follow the order of the records are read while the record is made
// (ReadFor); the others at the end (ReadRest), for the record with their IEN.
class TWIDReader {
public:
    explicit TWIDReader(const TStringList& lines) : FLines(lines) {
        FBegin = FindLine(lines, "BEGIN_WIDVALUES");
        FAt = FBegin == npos ? npos : FBegin + 1;
    }
    // Reads the headers of ien that come next.
    void ReadFor(TVQRecordObj& record) {
        while (NextHeader() && FIEN == record.IEN) ReadLines(&record);
    }
    void ReadRest(const TVQRecordList& records) {
        while (NextHeader()) ReadLines(records.Find(FIEN));
    }

private:
    // At the section's end marker (or without a section); a section that reaches the end of the
    // reply or another marker first raises.
    bool Ended() const {
        if (FAt == npos) return true;
        if (FAt >= FLines.Size() || (IsMarkerLine(FLines[FAt]) && FLines[FAt] != "END_WIDVALUES"))
            SectionNeverEnds(FLines, FBegin, "END_WIDVALUES", FAt);
        return FLines[FAt] == "END_WIDVALUES";
    }
    // Reads the header at FAt (after skipping other lines), or false at the section's end. A
    // header already read and not yet used is kept.
    bool NextHeader() {
        if (FPending) return true;
        while (!Ended() && PieceOf(FLines[FAt], 1) != "WID") ++FAt;
        if (Ended()) return false;
        FIEN = std::string(PieceOf(FLines[FAt], 2));
        FCount = Count(PieceOf(FLines[FAt], 3), FAt, false);
        if (FCount < 1)
            throw EConvertError("Reply line " + std::to_string(FAt) + ": the write-identifier count of entry " + FIEN +
                                " is below 1");
        FPending = true;
        return true;
    }
    // Reads the lines of the header at FAt into record (may be nullptr) and moves past them.
    void ReadLines(TVQRecordObj* record) {
        FPending = false;
        const size_t header = FAt;
        for (long long t = 0; t < FCount; ++t) {
            const std::string_view v = LineAt(FLines, ++FAt, "BEGIN_WIDVALUES");
            if (v == "END_WIDVALUES")
                throw EListError("Reply line " + std::to_string(header) + ": entry " + FIEN + " names " +
                                 std::to_string(FCount) + " write-identifier lines, more than its section holds");
            if (IsMarkerLine(v)) SectionNeverEnds(FLines, FBegin, "END_WIDVALUES", FAt);
            if (record) record->VQWIDValues().Add(std::string(v));
        }
        ++FAt;
    }

    const TStringList& FLines;
    size_t FBegin, FAt;
    bool FPending = false;  // the header at FAt is read: FIEN, FCount
    std::string FIEN;
    long long FCount = 0;
};

} // namespace

TVQListerReply ParseUnpackedReply(const TStringList& lines, const TVQListerReplyOptions& options) {
    TVQListerReply reply;
    const TPerRecordSection id(lines, "BEGIN_IDVALUES", "END_IDVALUES", 2, true);
    if (id.Present()) {
        reply.IDFields = IDFieldsOf(id.Header());
        reply.IDCount = id.PerRecord;
        // Fields beyond the numbers the header names have no number; no record has more
        // fields than the reply has lines.
        reply.RecordFields = reply.IDFields;
        reply.RecordFields.resize(std::max(reply.IDFields.size(),
                                           static_cast<size_t>(std::min<long long>(reply.IDCount, lines.Count()))));
    }
    const TPerRecordSection ix(lines, "BEGIN_IXVALUES", "END_IXVALUES", 0, !options.Finder);
    reply.IXCount = ix.PerRecord;
    ReadMisc(lines, options.Finder, reply);
    TWIDReader wid(lines);  // LoadWIDVals

    const size_t iensBegin = FindLine(lines, "BEGIN_IENs");
    if (iensBegin != npos) {
        const size_t iensEnd = SectionEnd(lines, iensBegin, "END_IENs");
        const size_t count = iensEnd - iensBegin - 1;
        auto block = std::make_unique<TVQRecordObj[]>(count);
        const bool internal = options.Internal && !options.Finder;
        for (size_t j = 0; j < count; ++j) {
            const size_t i = iensBegin + 1 + j;
            if (!IsIEN(lines[i])) NotARecord(i, "it is not an entry number");
            TVQRecordObj& record = block[j];
            record.IEN = lines[i];
            // LoadIXVals
            TStringList& ixValues = options.Internal ? record.VQIXInternalValues : record.VQIXExternalValues;
            if (ix.Present()) ix.Each(j, [&](size_t, std::string_view v) { ixValues.Add(std::string(v)); });
            if (id.Present()) {  // LoadFLDVals
                const std::string iens = RecordIENS(record.IEN, options.IENS);
                record.VQFLDValues.Reserve(static_cast<size_t>(std::min<long long>(reply.IDCount, 64)));
                id.Each(j, [&](size_t n, std::string_view v) {
                    auto field = std::make_unique<TVQFieldObj>();
                    field->FieldNumber = n < reply.IDFields.size() ? reply.IDFields[n] : std::string();
                    field->SetIENS(iens);
                    PlaceValue(*field, v, internal);
                    record.VQFLDValues.Add(std::move(field));
                });
            }
            wid.ReadFor(record);
        }
        ExpectEachRecordOnce(count, block.get(), iensBegin + 1);
        reply.Records.AddBlock(std::move(block), count);
    }
    wid.ReadRest(reply.Records);
    return reply;
}

void ParseGetsReply(const TStringList& lines, TVQFieldList& fields) {
    if (lines.Empty() || lines[0] != kBeginData) return;  // no data: an error-only reply
    // A field that the reply names twice for one entry gives two field objects, in the order of
    // the reply; the field list answers the first.
    for (size_t i = 1;; ++i) {
        if (i >= lines.Size()) SectionNeverEnds(lines, 0, kEndData, i);
        const std::string_view header = lines[i];
        if (header == kEndData || header == kBeginErrors || header == kBeginHelp) break;
        if (IsMarkerLine(header)) SectionNeverEnds(lines, 0, kEndData, i);
        if (const char* why = FieldHeaderFault(header))
            throw EListError("Reply line " + std::to_string(i) + " is not a field header: " + why);
        auto field = std::make_unique<TVQFieldObj>();
        field->SetIENS(std::string(PieceOf(header, 2)));
        field->FieldNumber = std::string(PieceOf(header, 3));
        const std::string_view kind = PieceOf(header, 4);
        const bool wp = kind.find('W') != std::string_view::npos;
        const bool external = kind.find('E') != std::string_view::npos;
        const bool internal = kind.find('I') != std::string_view::npos;
        const size_t headerIndex = i;
        // A value line that is a marker line: the field's values end early.
        auto valueLine = [&] {
            const std::string_view v = LineAt(lines, ++i, "record data");
            if (IsMarkerLine(v))
                throw EListError("Reply line " + std::to_string(headerIndex) + ": the values of field " +
                                 field->FieldNumber + " end early: line " + std::to_string(i) + " is " +
                                 std::string(v));
            return std::string(v);
        };
        if (wp) {
            const long long n = Count(PieceOf(header, 5), headerIndex, false);
            for (long long t = 0; t < n; ++t) field->VQWPTextLines.Add(valueLine());
        } else if (kind.find('B') != std::string_view::npos || (external && internal)) {
            field->ExternalValue = valueLine();
            field->InternalValue = valueLine();
        } else if (external) {
            field->ExternalValue = valueLine();
        } else if (internal) {
            field->InternalValue = valueLine();
        }
        fields.Add(std::move(field));
    }
}

std::vector<size_t> DisplayIndexes(const TStringList& displayFields, const std::vector<std::string>& recordFields) {
    std::vector<size_t> indexes;
    for (std::string_view f : displayFields) {
        const auto at = std::find(recordFields.begin(), recordFields.end(), f);  // the first, as GetTObject
        indexes.push_back(at == recordFields.end() ? std::string::npos : static_cast<size_t>(at - recordFields.begin()));
    }
    return indexes;
}

std::string DisplayText(const TVQRecordObj& record, const std::vector<size_t>& displayIndexes, bool internal) {
    std::string text;
    const size_t count = static_cast<size_t>(record.VQFLDValues.Count());
    for (size_t index : displayIndexes) {
        if (index >= count) continue;
        text += record.VQFLDValues.ValueAt(index, internal);
        text += "    ";
    }
    if (text.size() >= 4) text.resize(text.size() - 4);
    return text;
}

std::string DisplayText(const TVQRecordObj& record, const TStringList& displayFields, bool internal) {
    std::string text;
    for (std::string_view f : displayFields) {
        const TVQFieldObj* field = record.GetTObject(f);
        if (!field) continue;
        text += internal ? field->InternalValue : field->ExternalValue;
        text += "    ";
    }
    if (text.size() >= 4) text.resize(text.size() - 4);
    return text;
}

}  // namespace orvel
