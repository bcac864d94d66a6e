#include "VQReplies.h"

#include "Exceptions.h"
#include "VQReplyLines.h"
#include "VQSections.h"

#include <algorithm>
#include <unordered_set>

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
    const TVQRecordSource* source = reply.Records.KeepSource(std::move(shared));
    reply.RecordFields = options.FieldNumbers;
    reply.Records.Reserve(lines.Size() - marker);
    std::vector<uint64_t> hashes;  // of each record's entry number, in order
    hashes.reserve(lines.Size() - marker);
    std::vector<std::string_view> pieces;
    for (size_t i = marker + 1;; ++i) {
        if (i >= lines.Size() || (lines[i] != kEndData && IsMarkerLine(lines[i])))
            SectionNeverEnds(lines, marker, kEndData, i);
        if (lines[i] == kEndData) break;
        SplitPieces(source->Lines[i], pieces);
        if (!IsIEN(pieces[0])) NotARecord(i, "its first piece is not an entry number");
        if (pieces.size() < k + 1)
            NotARecord(i, "it holds " + std::to_string(pieces.size() - 1) + " values for " + std::to_string(k) +
                              " fields");
        hashes.push_back(IENHash(pieces[0]));
        auto record = std::make_unique<TVQRecordObj>();
        record->IEN = std::string(pieces[0]);
        record->VQFLDValues.SetPackedLine(source, static_cast<uint32_t>(i));  // LoadFLDVal
        if (options.WriteIDs)  // LoadWIDVal
            for (size_t w = k + 1; w < pieces.size(); ++w) record->VQWIDValues.AddPart(source->Lines, pieces[w]);
        reply.Records.Add(std::move(record));
    }
    ExpectEachIENOnce(std::move(hashes), [&](size_t j) { return std::string_view(reply.Records[static_cast<int>(j)].IEN); },
                      marker + 1);
    return reply;
}

TVQListerReply ParseUnpackedReply(const TStringList& lines, const TVQListerReplyOptions& options) {
    TVQListerReply reply;
    const size_t npos = std::string::npos;

    const size_t idBegin = FindLine(lines, "BEGIN_IDVALUES");
    size_t idEnd = npos;
    if (idBegin != npos) {
        const std::string_view header = LineAt(lines, idBegin + 1, "BEGIN_IDVALUES");
        const std::string_view fields = PieceOf(header, 1);
        size_t start = 0;
        if (!fields.empty())
            for (;;) {
                size_t p = fields.find(';', start);
                reply.IDFields.emplace_back(fields.substr(start, p == npos ? npos : p - start));
                if (p == npos) break;
                start = p + 1;
            }
        reply.IDCount = Count(PieceOf(header, 2), idBegin + 1, false);
        // Fields beyond the numbers the header names have no number; no record has more
        // fields than the reply has lines.
        reply.RecordFields = reply.IDFields;
        reply.RecordFields.resize(std::max(reply.IDFields.size(),
                                           static_cast<size_t>(std::min<long long>(reply.IDCount, lines.Count()))));
        idEnd = SectionEnd(lines, idBegin, "END_IDVALUES", idBegin + 2);
    }

    size_t ixBegin = npos, ixEnd = npos;
    if (!options.Finder) {
        ixBegin = FindLine(lines, "BEGIN_IXVALUES");
        if (ixBegin != npos) {
            reply.IXCount = Count(LineAt(lines, ixBegin + 1, "BEGIN_IXVALUES"), ixBegin + 1, false);
            ixEnd = SectionEnd(lines, ixBegin, "END_IXVALUES", ixBegin + 2);
        }
    }

    ReadMisc(lines, options.Finder, reply);

    // Reads the count lines of record j (from 0) of a section, stopping at its end marker.
    auto blockOf = [&](size_t begin, size_t end, long long count, size_t j, const char* section, auto&& use) {
        const unsigned long long first = begin + 2 + static_cast<unsigned long long>(count) * j;
        for (long long i = 0; i < count; ++i) {
            const unsigned long long index = first + static_cast<unsigned long long>(i);
            if (end != npos && index >= end) return;
            if (index >= lines.Size()) LineAt(lines, lines.Size(), section);  // raises
            use(static_cast<size_t>(i), lines[static_cast<size_t>(index)]);
        }
    };

    // Write identifiers: "WID^ien^n" headers with n lines each, other lines skipped. Headers
    // that follow the order of the records are read while the record is made; the others at
    // the end, for the record with their IEN.
    const size_t widBegin = FindLine(lines, "BEGIN_WIDVALUES");  // LoadWIDVals
    size_t widAt = widBegin == npos ? npos : widBegin + 1;
    // At the section's end marker (or without a section); a section that reaches the end of the
    // reply or another marker first raises.
    auto widEnded = [&] {
        if (widAt == npos) return true;
        if (widAt >= lines.Size() || (IsMarkerLine(lines[widAt]) && lines[widAt] != "END_WIDVALUES"))
            SectionNeverEnds(lines, widBegin, "END_WIDVALUES", widAt);
        return lines[widAt] == "END_WIDVALUES";
    };
    // The header at widAt (after skipping other lines), or false at the section's end.
    auto nextWidHeader = [&](std::string& ien, long long& n) {
        while (!widEnded() && PieceOf(lines[widAt], 1) != "WID") ++widAt;
        if (widEnded()) return false;
        ien = std::string(PieceOf(lines[widAt], 2));
        n = Count(PieceOf(lines[widAt], 3), widAt, false);
        if (n < 1)
            throw EConvertError("Reply line " + std::to_string(widAt) + ": the write-identifier count of entry " + ien +
                                " is below 1");
        return true;
    };
    // Reads the n lines of the header at widAt into record (may be nullptr) and moves past them.
    auto readWidLines = [&](TVQRecordObj* record, const std::string& ien, long long n) {
        const size_t header = widAt;
        for (long long t = 0; t < n; ++t) {
            const std::string_view v = LineAt(lines, ++widAt, "BEGIN_WIDVALUES");
            if (v == "END_WIDVALUES")
                throw EListError("Reply line " + std::to_string(header) + ": entry " + ien + " names " +
                                 std::to_string(n) + " write-identifier lines, more than its section holds");
            if (IsMarkerLine(v)) SectionNeverEnds(lines, widBegin, "END_WIDVALUES", widAt);
            if (record) record->VQWIDValues.Add(std::string(v));
        }
        ++widAt;
    };

    const size_t iensBegin = FindLine(lines, "BEGIN_IENs");
    if (iensBegin != npos) {
        const size_t iensEnd = SectionEnd(lines, iensBegin, "END_IENs");
        reply.Records.Reserve(iensEnd - iensBegin);
        std::vector<std::string_view> entries;
        entries.reserve(iensEnd - iensBegin);
        size_t j = 0;
        for (size_t i = iensBegin + 1; i < iensEnd; ++i, ++j) {
            if (!IsIEN(lines[i])) NotARecord(i, "it is not an entry number");
            entries.push_back(lines[i]);
            auto record = std::make_unique<TVQRecordObj>();
            record->IEN = lines[i];
            if (ixBegin != npos)  // LoadIXVals
                blockOf(ixBegin, ixEnd, reply.IXCount, j, "BEGIN_IXVALUES", [&](size_t, std::string_view v) {
                    (options.Internal ? record->VQIXInternalValues : record->VQIXExternalValues).Add(std::string(v));
                });
            if (idBegin != npos) {  // LoadFLDVals
                const std::string iens = RecordIENS(record->IEN, options.IENS);
                const bool internal = options.Internal && !options.Finder;
                record->VQFLDValues.Reserve(static_cast<size_t>(std::min<long long>(reply.IDCount, 64)));
                blockOf(idBegin, idEnd, reply.IDCount, j, "BEGIN_IDVALUES", [&](size_t n, std::string_view v) {
                    auto field = std::make_unique<TVQFieldObj>();
                    field->FieldNumber = n < reply.IDFields.size() ? reply.IDFields[n] : std::string();
                    field->SetIENS(iens);
                    PlaceValue(*field, v, internal);
                    record->VQFLDValues.Add(std::move(field));
                });
            }
            std::string ien;
            long long n = 0;
            if (!widEnded())
                while (nextWidHeader(ien, n) && ien == record->IEN) readWidLines(record.get(), ien, n);
            reply.Records.Add(std::move(record));
        }
        ExpectEachIENOnce(entries, iensBegin + 1);
    }
    std::string ien;
    long long n = 0;
    while (nextWidHeader(ien, n)) readWidLines(reply.Records.Find(ien), ien, n);
    return reply;
}

void ParseGetsReply(const TStringList& lines, TVQFieldList& fields) {
    if (lines.Empty() || lines[0] != kBeginData) return;  // no data: an error-only reply
    // Each field of an entry once: file, record address and field number.
    std::unordered_set<std::string> seen;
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
        if (!seen.insert(std::string(PieceOf(header, 1)) + "^" + field->IENS() + "^" + field->FieldNumber).second)
            throw EListError("Reply line " + std::to_string(i) + ": field " + field->FieldNumber + " of entry " +
                             field->IENS() + " is listed twice");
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
