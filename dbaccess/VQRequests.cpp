/*
 * Turns the settings of the lister, the record reader and the finder into the subscripted list
 * sent as the first call parameter. Each Build function clears that parameter through
 * ListParameter, then fills it with quoted subscripts, taking flags and options from the matching
 * text functions. Some subscripts are sent even when empty and others are left out, and the choice
 * differs between the three requests.
 */
#include "VQRequests.h"

namespace orvel {

std::string MSubscript(const std::string& word) { return "\"" + word + "\""; }

// Already a complete two-level subscript, "FROM","IEN" with its quotes, so it goes straight to
// SetFMultiple; Put would quote it a second time.
std::string FromIENSubscript() { return MSubscript("FROM") + "," + MSubscript("IEN"); }

// Every field is followed by a semicolon, the last one too: ".01", "" and "2" give ".01;2;".
std::string FieldListText(const TStringList& fieldNumbers) {
    std::string text;
    for (std::string_view f : fieldNumbers)
        if (!f.empty()) {
            text += f;
            text += ';';
        }
    return text;
}

// Skips the same empty entries as FieldListText, so the n-th element is the n-th field named in
// the request.
std::vector<std::string> RequestedFields(const TStringList& fieldNumbers) {
    std::vector<std::string> fields;
    for (std::string_view f : fieldNumbers)
        if (!f.empty()) fields.emplace_back(f);
    return fields;
}

namespace {
// Clears the value and all subscripts, so nothing of an earlier request in the same params is sent
// again. The reference points into params.
TMult& ListParameter(TParams& params) {
    TParamRecord& p = params[0];
    p.PType = list;
    p.Value.clear();
    p.Mult().ClearAll();
    return p.Mult();
}

void Put(TMult& mult, const char* word, const std::string& value) { mult.SetFMultiple(MSubscript(word), value); }
// Leaves the subscript out altogether for an empty value, where Put would send it empty.
void PutWhenSet(TMult& mult, const char* word, const std::string& value) {
    if (!value.empty()) Put(mult, word, value);
}
} // namespace

std::string ListerFlagsText(const TVQListerSettings& s) {
    std::string flags;
    if (s.ListerFlags.count(lfInternal)) flags += "I";
    if (s.ListerFlags.count(lfBackwards)) flags += "B";
    if (s.ListerOptions.count(loPackedResults)) flags += "P";
    if (s.ListerOptions.count(loQuickList)) flags += "Q";
    return flags;
}

std::string ListerOptionsText(const TVQListerSettings& s) {
    std::string options;
    if (!s.Identifier.empty()) options = "WID";
    // An identifier has already added WID, and the search keeps it from appearing twice. An
    // identifier with both options set gives "WIDIX".
    if (s.ListerOptions.count(loReturnWriteIDs) && options.find("WID") == std::string::npos) options += "WID";
    if (s.ListerOptions.count(loReturnIXValues)) options += "IX";
    return options;
}

void BuildListerParams(const TVQListerSettings& s, const TStringList& fromSent, const std::string& fromIENSent,
                       TParams& params) {
    TMult& m = ListParameter(params);
    Put(m, "FILE", s.FileNumber);
    Put(m, "FIELDS", FieldListText(s.FieldNumbers));
    PutWhenSet(m, "FLAGS", ListerFlagsText(s));
    PutWhenSet(m, "ID", s.Identifier);
    PutWhenSet(m, "IENS", s.IENS);
    PutWhenSet(m, "MAX", s.Number);
    if (!s.PartList.Empty()) PutWhenSet(m, "PART", s.PartList.Strings(0));
    PutWhenSet(m, "SCREEN", s.Screen);
    PutWhenSet(m, "XREF", s.VQIndex);
    // Only an empty list leaves FROM out; a first string that is itself empty is still sent. Later
    // strings are ignored, as with PART.
    if (!fromSent.Empty()) Put(m, "FROM", fromSent.Strings(0));
    if (!fromIENSent.empty()) m.SetFMultiple(FromIENSubscript(), fromIENSent);
    Put(m, "OPTIONS", ListerOptionsText(s));
}

// With controls both forms are requested, whatever GetsFlags says. Otherwise neither flag set
// gives empty text, and BuildGetsParams leaves FLAGS out.
std::string GetsFlagsText(const TVQGetsSettings& s, bool withControls) {
    if (withControls) return "IE";
    std::string flags;
    if (s.GetsFlags.count(gfInternal)) flags += "I";
    if (s.GetsFlags.count(gfExternal)) flags += "E";
    return flags;
}

std::string GetsOptionsText(const TVQGetsSettings& s) { return s.GetsOptions.count(goDDHelp) ? "U?" : "U"; }

void BuildGetsParams(const TVQGetsSettings& s, bool withControls, TParams& params) {
    TMult& m = ListParameter(params);
    Put(m, "FILE", s.FileNumber);
    Put(m, "FIELDS", FieldListText(s.FieldNumbers));
    // Sent even when empty, unlike in the lister and finder requests.
    Put(m, "IENS", s.IENS);
    PutWhenSet(m, "FLAGS", GetsFlagsText(s, withControls));
    Put(m, "OPTIONS", GetsOptionsText(s));
}

std::string FinderFlagsText(const TVQFinderSettings& s) {
    std::string flags;
    if (s.FinderFlags.count(fnfAllowNumeric)) flags += "A";
    if (s.FinderFlags.count(fnfMultipleIndex)) flags += "M";
    if (s.FinderFlags.count(fnfOnlyExact)) flags += "O";
    if (s.FinderFlags.count(fnfQuickLookup)) flags += "Q";
    if (s.FinderFlags.count(fnfXactMatch)) flags += "X";
    return flags;
}

std::string FinderOptionsText(const TVQFinderSettings& s) {
    return (!s.Identifier.empty() || s.FinderOptions.count(foReturnWriteIDs)) ? "WID" : "";
}

// VALUE is sent even when empty. OPTIONS is left out when empty, while the lister always sends it.
void BuildFinderParams(const TVQFinderSettings& s, TParams& params) {
    TMult& m = ListParameter(params);
    Put(m, "FILE", s.FileNumber);
    Put(m, "FIELDS", FieldListText(s.FieldNumbers));
    Put(m, "VALUE", s.Value);
    PutWhenSet(m, "FLAGS", FinderFlagsText(s));
    PutWhenSet(m, "SCREEN", s.Screen);
    PutWhenSet(m, "XREF", s.VQIndex);
    PutWhenSet(m, "ID", s.Identifier);
    PutWhenSet(m, "OPTIONS", FinderOptionsText(s));
    PutWhenSet(m, "IENS", s.IENS);
    PutWhenSet(m, "MAX", s.Number);
}

}  // namespace orvel
