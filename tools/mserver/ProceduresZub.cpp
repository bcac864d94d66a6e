// The database procedures of the simulated server: "ZUB LISTER", "ZUB GETS ENTRY DATA" and
// "ZUB FINDER" over the fixture section "database".
//
// Fixture:
//   "database": { "files": [ {
//       "number": "200", "name": "NEW PERSON",
//       "fields": [ {"number": ".01", "label": "NAME", "type": "F", "help": ["..."]},
//                   {"number": "4", "label": "SEX", "type": "S", "codes": {"M": "MALE"}},
//                   {"number": "20", "label": "NOTES", "type": "W"}, ... ],
//       "indexes": {"B": ".01", "C": "1"},          index name -> field
//       "writeIdentifiers": ["8"],                  fields shown as "LABEL: value"
//       "entries": [ {"ien": "1", ".01": "ADAMS,ALICE", "20": ["line", "line"]}, ... ],
//       "generatedEntries": { "first": 100, "count": 300, "surnames": [...], "givenNames": [...],
//                             "titles": [...] }   more entries made from the lists (field .01
//                             SURNAME,GIVEN, 1 initials, 4 sex, 8 title, 20 notes for every 7th)
//   } ] }
// Types: F free text, N number, S set of codes (internal code, external text), W word processing.
//
// Every procedure takes parameter 0, a list whose subscripts are M string subscripts ("FILE"
// with its quotes); an empty value arrives as the byte 1 and counts as empty.
//
// "ZUB LISTER": FILE, FIELDS (";"-separated), FLAGS (I internal values, B backwards,
//   P packed reply, Q quick: accepted), ID (in this server: field numbers, ";"-separated, whose
//   values follow the write identifiers), IENS (the parent entry of a subfile; the fixture has
//   none, accepted), MAX (records per batch, "*" or empty: all), PART (index values that start
//   with it), SCREEN (M code, ignored), XREF (index, default "B"; "#" lists by IEN), FROM and
//   "FROM","IEN" (the list continues after that index value and entry), OPTIONS (WID write
//   identifiers, IX index values, ? help for the fields).
//   When records remain, line 0 is "[Misc]" and line 1 "MORE^<index value>^<IEN>" of the last
//   record sent. Packed: "[BEGIN_xqDATA]", "ien^value^...^wid^...", "[END_xqDATA]". Unpacked:
//   BEGIN_IDVALUES (fields^count, one line per field and record), BEGIN_IXVALUES (1, the index
//   value), BEGIN_IENs, BEGIN_WIDVALUES ("WID^ien^n" and n lines, only for records with n >= 1).
// "ZUB GETS ENTRY DATA": FILE, FIELDS ("*" all), IENS, FLAGS (I, E; none: E), OPTIONS (U, ?).
//   "[BEGIN_xqDATA]", per field "file^IENS^field^kind" with kind B (external and internal line),
//   E or I (one line), or "file^IENS^field^W^n" with n text lines, "[END_xqDATA]".
// "ZUB FINDER": FILE, FIELDS, VALUE, FLAGS (A a number is also tried as an IEN, M every index,
//   O exact matches when there are any, else partial ones, Q no upper-casing of the value,
//   X exact matches only), SCREEN (ignored), XREF, ID, OPTIONS (WID, ?), IENS, MAX. The reply
//   is the unpacked form without index values; "[Misc]" on line 0 when more matched than MAX.
//
// Faults of the request give an error section: 401 unknown file, 501 unknown field, 202
// unknown index, 601 unknown entry. "?" in OPTIONS adds a help section with the help of every
// field asked for ("file^field^?^k" and k lines).
#include "ProceduresZub.h"

#include "Exceptions.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

using namespace orvel;

namespace {

constexpr long long kMaxGeneratedEntries = 100000;
constexpr long long kMaxGeneratedFirst = 1000000000000000;  // 10^15


std::string Std(const QString& s) { return ServerText(s); }
std::string Std(const QJsonValue& v) {
    if (v.isDouble()) return std::to_string(v.toInteger());
    return Std(v.toString());
}

bool IsCanonicNumber(const std::string& s) {
    if (s.empty() || s.size() > 15) return false;
    char* end = nullptr;
    std::strtod(s.c_str(), &end);
    if (*end != '\0') return false;
    // Canonic: no leading zero before digits, no trailing zero after a point, no "+".
    if (s[0] == '+' || (s.size() > 1 && s[0] == '0' && s[1] != '.')) return false;
    if (s.find('.') != std::string::npos && (s.back() == '0' || s.back() == '.')) return false;
    return true;
}

// M collation: canonic numbers first, in numeric order, then texts in byte order.
bool MLess(const std::string& a, const std::string& b) {
    const bool na = IsCanonicNumber(a), nb = IsCanonicNumber(b);
    if (na && nb) return std::strtod(a.c_str(), nullptr) < std::strtod(b.c_str(), nullptr);
    if (na != nb) return na;
    return a < b;
}

struct MOrder {
    bool operator()(const std::string& a, const std::string& b) const { return MLess(a, b); }
};

struct TDbField {
    std::string number, label, type;
    std::map<std::string, std::string> codes;
    std::vector<std::string> help;
};

struct TDbEntry {
    std::string ien;
    std::map<std::string, std::string> values;               // field -> internal value
    std::map<std::string, std::vector<std::string>> text;    // word-processing fields
};

struct TDbFile {
    std::string number, name;
    std::map<std::string, TDbField, MOrder> fields;
    std::map<std::string, std::string> indexes;  // name -> field
    std::vector<std::string> writeIdentifiers;
    std::map<std::string, TDbEntry, MOrder> entries;  // IEN -> entry

    std::string Internal(const TDbEntry& e, const std::string& field) const {
        auto it = e.values.find(field);
        return it == e.values.end() ? std::string() : it->second;
    }
    std::string External(const TDbEntry& e, const std::string& field) const {
        const std::string v = Internal(e, field);
        auto f = fields.find(field);
        if (f != fields.end() && f->second.type == "S") {
            auto c = f->second.codes.find(v);
            if (c != f->second.codes.end()) return c->second;
        }
        return v;
    }
    std::string Value(const TDbEntry& e, const std::string& field, bool internal) const {
        return internal ? Internal(e, field) : External(e, field);
    }
    std::vector<std::string> WriteIdentifiers(const TDbEntry& e, const std::vector<std::string>& idFields) const {
        std::vector<std::string> out;
        for (const auto& f : writeIdentifiers) {
            const std::string v = External(e, f);
            if (!v.empty()) out.push_back(fields.at(f).label + ": " + v);
        }
        for (const auto& f : idFields) {
            const std::string v = External(e, f);
            if (!v.empty()) out.push_back(v);
        }
        return out;
    }
    // (index value, IEN) in collating order; "#": by IEN.
    std::vector<std::pair<std::string, std::string>> Index(const std::string& name) const {
        std::vector<std::pair<std::string, std::string>> items;
        if (name == "#") {
            for (const auto& [ien, e] : entries) items.emplace_back(ien, ien);
            return items;
        }
        const std::string& field = indexes.at(name);
        for (const auto& [ien, e] : entries) {
            const std::string v = External(e, field);
            if (!v.empty()) items.emplace_back(v, ien);
        }
        std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
            if (a.first != b.first) return MLess(a.first, b.first);
            return MLess(a.second, b.second);
        });
        return items;
    }
};

struct TDatabase {
    std::map<std::string, TDbFile> files;
};

void LoadFile(const QJsonObject& o, TDatabase& db) {
    TDbFile file;
    file.number = Std(o.value("number"));
    if (file.number.empty()) throw Exception("database fixture: a file without \"number\"");
    file.name = Std(o.value("name"));
    for (const QJsonValue& fv : o.value("fields").toArray()) {
        const QJsonObject fo = fv.toObject();
        TDbField f;
        f.number = Std(fo.value("number"));
        f.label = Std(fo.value("label"));
        f.type = fo.contains("type") ? Std(fo.value("type")) : "F";
        const QJsonObject codes = fo.value("codes").toObject();
        for (auto it = codes.begin(); it != codes.end(); ++it) f.codes[Std(it.key())] = Std(it.value());
        for (const QJsonValue& h : fo.value("help").toArray()) f.help.push_back(Std(h));
        if (f.number.empty()) throw Exception("database fixture: a field of file " + file.number + " without \"number\"");
        file.fields[f.number] = f;
    }
    const QJsonObject indexes = o.value("indexes").toObject();
    for (auto it = indexes.begin(); it != indexes.end(); ++it) {
        const std::string field = Std(it.value());
        if (!file.fields.count(field))
            throw Exception("database fixture: index " + Std(it.key()) + " of file " + file.number + " names no field");
        file.indexes[Std(it.key())] = field;
    }
    for (const QJsonValue& w : o.value("writeIdentifiers").toArray()) {
        const std::string field = Std(w);
        if (!file.fields.count(field))
            throw Exception("database fixture: write identifier " + field + " of file " + file.number + " names no field");
        file.writeIdentifiers.push_back(field);
    }
    auto addEntry = [&](TDbEntry e) {
        if (e.ien.empty()) throw Exception("database fixture: an entry of file " + file.number + " without \"ien\"");
        file.entries[e.ien] = std::move(e);
    };
    for (const QJsonValue& ev : o.value("entries").toArray()) {
        const QJsonObject eo = ev.toObject();
        TDbEntry e;
        e.ien = Std(eo.value("ien"));
        for (auto it = eo.begin(); it != eo.end(); ++it) {
            if (it.key() == "ien") continue;
            const std::string field = Std(it.key());
            if (!file.fields.count(field))
                throw Exception("database fixture: entry " + e.ien + " of file " + file.number + " has unknown field " + field);
            if (it.value().isArray())
                for (const QJsonValue& l : it.value().toArray()) e.text[field].push_back(Std(l));
            else
                e.values[field] = Std(it.value());
        }
        addEntry(std::move(e));
    }
    const QJsonObject gen = o.value("generatedEntries").toObject();
    if (!gen.isEmpty()) {
        std::vector<std::string> surnames, given, titles;
        for (const QJsonValue& v : gen.value("surnames").toArray()) surnames.push_back(Std(v));
        for (const QJsonValue& v : gen.value("givenNames").toArray()) given.push_back(Std(v));
        for (const QJsonValue& v : gen.value("titles").toArray()) titles.push_back(Std(v));
        if (surnames.empty() || given.empty()) throw Exception("database fixture: generatedEntries needs surnames and givenNames");
        const long long first = gen.value("first").toInteger(1);
        const long long count = gen.value("count").toInteger(0);
        // Bounded, so that no fixture makes the server build without end or numbers wrap.
        if (count < 0 || count > kMaxGeneratedEntries)
            throw Exception("database fixture: generatedEntries count must be from 0 to " +
                            std::to_string(kMaxGeneratedEntries));
        if (first < 0 || first > kMaxGeneratedFirst)
            throw Exception("database fixture: generatedEntries first must be from 0 to " +
                            std::to_string(kMaxGeneratedFirst));
        for (long long i = 0; i < count; ++i) {
            TDbEntry e;
            e.ien = std::to_string(first + i);
            const std::string& s = surnames[static_cast<size_t>(i) % surnames.size()];
            const std::string& g = given[static_cast<size_t>(i / static_cast<long long>(surnames.size())) % given.size()];
            e.values[".01"] = s + "," + g;
            if (file.fields.count("1")) e.values["1"] = std::string(1, g[0]) + s[0];
            if (file.fields.count("4")) e.values["4"] = i % 2 ? "M" : "F";
            if (file.fields.count("8") && !titles.empty()) e.values["8"] = titles[static_cast<size_t>(i) % titles.size()];
            if (file.fields.count("20") && i % 7 == 0)
                e.text["20"] = {"Entry " + e.ien + " was made by the fixture.", "Second line of entry " + e.ien + "."};
            addEntry(std::move(e));
        }
    }
    db.files[file.number] = std::move(file);
}

// ---- requests ----

struct TArgs {
    std::map<std::string, std::string> values;  // subscript without quotes ("FROM,IEN") -> value

    explicit TArgs(const TMCall& call) {
        if (call.request.params.empty()) return;
        for (const auto& [sub, value] : call.request.params[0].entries) {
            std::string key;
            for (char c : sub)
                if (c != '"') key += c;
            values[key] = value == "\x01" ? std::string() : value;
        }
    }
    std::string operator[](const std::string& key) const {
        auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    }
    bool Has(const std::string& key) const { return values.count(key) > 0; }
};

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t p = text.find(';', start);
        std::string item = text.substr(start, p == std::string::npos ? std::string::npos : p - start);
        if (!item.empty()) out.push_back(item);
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return out;
}

struct TReplyBuilder {
    std::vector<std::string> misc, data, errors, help;

    void Error(const std::string& number, const std::string& file, const std::string& iens, const std::string& field,
               const std::vector<std::string>& params, const std::vector<std::string>& message) {
        errors.push_back(number + "^" + std::to_string(message.size()) + "^" + file + "^" + iens + "^" + field + "^" +
                         std::to_string(params.size()));
        errors.insert(errors.end(), params.begin(), params.end());
        errors.insert(errors.end(), message.begin(), message.end());
    }
    void Help(const TDbFile& file, const std::vector<std::string>& fields) {
        for (const auto& f : fields) {
            auto it = file.fields.find(f);
            if (it == file.fields.end()) continue;
            std::vector<std::string> text = it->second.help;
            if (text.empty()) text.push_back("Enter the " + it->second.label + ".");
            help.push_back(file.number + "^" + f + "^?^" + std::to_string(text.size()));
            help.insert(help.end(), text.begin(), text.end());
        }
    }
    TMReply Reply() const {
        std::vector<std::string> lines = misc;
        lines.insert(lines.end(), data.begin(), data.end());
        if (!help.empty()) {
            lines.push_back("[BEGIN_xqHELP]");
            lines.insert(lines.end(), help.begin(), help.end());
            lines.push_back("[END_xqHELP]");
        }
        if (!errors.empty()) {
            lines.push_back("[BEGIN_xqERRORS]");
            lines.insert(lines.end(), errors.begin(), errors.end());
            lines.push_back("[END_xqERRORS]");
        }
        return TMReply::Lines(lines);
    }
};

// The file of the request, or nullptr with an error block.
const TDbFile* FileOf(const TDatabase& db, const TArgs& args, TReplyBuilder& reply) {
    const std::string number = args["FILE"];
    auto it = db.files.find(number);
    if (it != db.files.end()) return &it->second;
    reply.Error("401", number, "", "", {"FILE^" + number}, {"File #" + number + " does not exist."});
    return nullptr;
}

// The fields of the request; false (with error blocks) when one is unknown.
bool FieldsOf(const TDbFile& file, const std::string& text, std::vector<std::string>& fields, TReplyBuilder& reply) {
    if (text == "*" || text == "**") {
        for (const auto& [n, f] : file.fields) fields.push_back(n);
        return true;
    }
    bool ok = true;
    for (const auto& f : SplitList(text)) {
        if (!file.fields.count(f)) {
            reply.Error("501", file.number, "", f, {"FIELD^" + f, "FILE^" + file.number},
                        {"File #" + file.number + " does not contain a field " + f + "."});
            ok = false;
        }
        fields.push_back(f);
    }
    return ok;
}

bool IndexOf(const TDbFile& file, const std::string& name, TReplyBuilder& reply) {
    if (name == "#" || file.indexes.count(name)) return true;
    reply.Error("202", file.number, "", "", {"XREF^" + name},
                {"The cross-reference " + name + " does not exist in file #" + file.number + "."});
    return false;
}

long long MaxOf(const std::string& text) {
    if (text.empty() || text == "*") return -1;
    const long long n = std::atoll(text.c_str());
    return n > 0 ? n : -1;
}

struct TListed {
    std::string indexValue;
    const TDbEntry* entry;
};

// The unpacked record sections (BEGIN_IDVALUES .. END_WIDVALUES).
void Unpacked(const TDbFile& file, const std::vector<TListed>& records, const std::vector<std::string>& fields,
              bool internal, bool ix, bool wid, const std::vector<std::string>& idFields, TReplyBuilder& reply) {
    auto& d = reply.data;
    d.push_back("[BEGIN_xqDATA]");
    if (!fields.empty()) {
        std::string list;
        for (size_t i = 0; i < fields.size(); ++i) list += (i ? ";" : "") + fields[i];
        d.push_back("BEGIN_IDVALUES");
        d.push_back(list + "^" + std::to_string(fields.size()));
        for (const auto& r : records)
            for (const auto& f : fields) d.push_back(file.Value(*r.entry, f, internal));
        d.push_back("END_IDVALUES");
    }
    if (ix) {
        d.push_back("BEGIN_IXVALUES");
        d.push_back("1");
        for (const auto& r : records) d.push_back(r.indexValue);
        d.push_back("END_IXVALUES");
    }
    d.push_back("BEGIN_IENs");
    for (const auto& r : records) d.push_back(r.entry->ien);
    d.push_back("END_IENs");
    if (wid) {
        d.push_back("BEGIN_WIDVALUES");
        for (const auto& r : records) {
            const auto w = file.WriteIdentifiers(*r.entry, idFields);
            if (w.empty()) continue;
            d.push_back("WID^" + r.entry->ien + "^" + std::to_string(w.size()));
            d.insert(d.end(), w.begin(), w.end());
        }
        d.push_back("END_WIDVALUES");
    }
    d.push_back("[END_xqDATA]");
}

TMReply Lister(const TDatabase& db, TMCall& call) {
    const TArgs args(call);
    TReplyBuilder reply;
    const TDbFile* file = FileOf(db, args, reply);
    std::vector<std::string> fields;
    const std::string xref = args["XREF"].empty() ? "B" : args["XREF"];
    if (!file || !FieldsOf(*file, args["FIELDS"], fields, reply) || !IndexOf(*file, xref, reply)) {
        reply.data = {"[BEGIN_xqDATA]", "[END_xqDATA]"};
        return reply.Reply();
    }
    const std::string flags = args["FLAGS"], options = args["OPTIONS"];
    const bool internal = flags.find('I') != std::string::npos;
    const bool backwards = flags.find('B') != std::string::npos;
    const bool packed = flags.find('P') != std::string::npos;
    const std::vector<std::string> idFields = SplitList(args["ID"]);
    const bool wid = options.find("WID") != std::string::npos || !idFields.empty();
    const bool ix = options.find("IX") != std::string::npos;
    if (options.find('?') != std::string::npos) reply.Help(*file, fields);

    auto items = file->Index(xref);
    if (backwards) std::reverse(items.begin(), items.end());
    const std::string part = args["PART"];
    const std::string from = args["FROM"], fromIEN = args["FROM,IEN"];
    const bool hasFrom = !from.empty() || !fromIEN.empty();
    // After (from, fromIEN) in the direction of the list.
    auto after = [&](const std::pair<std::string, std::string>& item) {
        if (!hasFrom) return true;
        if (item.first != from) return backwards ? MLess(item.first, from) : MLess(from, item.first);
        if (fromIEN.empty()) return false;
        return backwards ? MLess(item.second, fromIEN) : MLess(fromIEN, item.second);
    };
    const long long max = MaxOf(args["MAX"]);
    std::vector<TListed> records;
    bool more = false;
    for (const auto& item : items) {
        if (!part.empty() && item.first.compare(0, part.size(), part) != 0) continue;
        if (!after(item)) continue;
        if (max >= 0 && static_cast<long long>(records.size()) >= max) {
            more = true;
            break;
        }
        records.push_back({item.first, &file->entries.at(item.second)});
    }
    if (more) reply.misc = {"[Misc]", "MORE^" + records.back().indexValue + "^" + records.back().entry->ien};

    if (packed) {
        reply.data.push_back("[BEGIN_xqDATA]");
        for (const auto& r : records) {
            std::string line = r.entry->ien;
            for (const auto& f : fields) {
                line += '^';
                line += file->Value(*r.entry, f, internal);
            }
            if (wid)
                for (const auto& w : file->WriteIdentifiers(*r.entry, idFields)) {
                    line += '^';
                    line += w;
                }
            reply.data.push_back(line);
        }
        reply.data.push_back("[END_xqDATA]");
    } else {
        Unpacked(*file, records, fields, internal, ix, wid, idFields, reply);
    }
    return reply.Reply();
}

TMReply Gets(const TDatabase& db, TMCall& call) {
    const TArgs args(call);
    TReplyBuilder reply;
    reply.data.push_back("[BEGIN_xqDATA]");
    const TDbFile* file = FileOf(db, args, reply);
    std::vector<std::string> fields;
    if (file && FieldsOf(*file, args["FIELDS"], fields, reply)) {
        std::string iens = args["IENS"];
        const std::string ien = iens.substr(0, iens.find(','));
        if (!iens.empty() && iens.back() != ',') iens += ",";
        auto it = file->entries.find(ien);
        if (it == file->entries.end()) {
            reply.Error("601", file->number, iens, "", {"FILE^" + file->number, "IENS^" + iens},
                        {"The entry does not exist."});
        } else {
            std::string flags = args["FLAGS"];
            const bool internal = flags.find('I') != std::string::npos;
            const bool external = flags.find('E') != std::string::npos || !internal;
            const TDbEntry& e = it->second;
            for (const auto& f : fields) {
                const std::string head = file->number + "^" + iens + "^" + f + "^";
                if (file->fields.at(f).type == "W") {
                    auto t = e.text.find(f);
                    const std::vector<std::string> none;
                    const auto& lines = t == e.text.end() ? none : t->second;
                    reply.data.push_back(head + "W^" + std::to_string(lines.size()));
                    reply.data.insert(reply.data.end(), lines.begin(), lines.end());
                } else if (internal && external) {
                    reply.data.push_back(head + "B");
                    reply.data.push_back(file->External(e, f));
                    reply.data.push_back(file->Internal(e, f));
                } else {
                    reply.data.push_back(head + (internal ? "I" : "E"));
                    reply.data.push_back(file->Value(e, f, internal));
                }
            }
        }
        if (args["OPTIONS"].find('?') != std::string::npos) reply.Help(*file, fields);
    }
    reply.data.push_back("[END_xqDATA]");
    return reply.Reply();
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

TMReply Finder(const TDatabase& db, TMCall& call) {
    const TArgs args(call);
    TReplyBuilder reply;
    const TDbFile* file = FileOf(db, args, reply);
    std::vector<std::string> fields;
    const std::string flags = args["FLAGS"];
    const bool every = flags.find('M') != std::string::npos;
    const std::string xref = args["XREF"].empty() ? "B" : args["XREF"];
    if (!file || !FieldsOf(*file, args["FIELDS"], fields, reply) || (!every && !IndexOf(*file, xref, reply))) {
        reply.data = {"[BEGIN_xqDATA]", "[END_xqDATA]"};
        return reply.Reply();
    }
    const std::string value = flags.find('Q') != std::string::npos ? args["VALUE"] : Upper(args["VALUE"]);
    const bool exactOnly = flags.find('X') != std::string::npos;
    const bool exactFirst = flags.find('O') != std::string::npos;
    std::vector<std::string> indexes;
    if (every)
        for (const auto& [name, f] : file->indexes) indexes.push_back(name);
    else
        indexes.push_back(xref);

    std::vector<const TDbEntry*> exact, partial;
    std::set<std::string> seen;
    auto add = [&](std::vector<const TDbEntry*>& into, const TDbEntry& e) {
        if (seen.insert(e.ien).second) into.push_back(&e);
    };
    if (flags.find('A') != std::string::npos && IsCanonicNumber(value)) {
        auto it = file->entries.find(value);
        if (it != file->entries.end()) add(exact, it->second);
    }
    for (const auto& name : indexes)
        for (const auto& [v, ien] : file->Index(name)) {
            const std::string key = flags.find('Q') != std::string::npos ? v : Upper(v);
            if (key == value) add(exact, file->entries.at(ien));
        }
    if (!exactOnly && !(exactFirst && !exact.empty()))
        for (const auto& name : indexes)
            for (const auto& [v, ien] : file->Index(name)) {
                const std::string key = flags.find('Q') != std::string::npos ? v : Upper(v);
                if (!value.empty() && key.compare(0, value.size(), value) == 0) add(partial, file->entries.at(ien));
            }
    std::vector<TListed> records;
    for (const auto* e : exact) records.push_back({"", e});
    for (const auto* e : partial) records.push_back({"", e});
    const long long max = MaxOf(args["MAX"]);
    if (max >= 0 && static_cast<long long>(records.size()) > max) {
        records.resize(static_cast<size_t>(max));
        reply.misc = {"[Misc]", "MORE"};
    }
    const std::vector<std::string> idFields = SplitList(args["ID"]);
    const std::string options = args["OPTIONS"];
    const bool wid = options.find("WID") != std::string::npos || !idFields.empty();
    if (options.find('?') != std::string::npos) reply.Help(*file, fields);
    Unpacked(*file, records, fields, false, false, wid, idFields, reply);
    return reply.Reply();
}

} // namespace

void TZubProcedures::Register(MServer& server) {
    auto db = std::make_shared<TDatabase>();
    for (const QJsonValue& f : server.Fixture().value("database").toObject().value("files").toArray())
        LoadFile(f.toObject(), *db);
    server.Register("ZUB LISTER", {TMAccess::Context, false, [db](TMCall& c) { return Lister(*db, c); }});
    server.Register("ZUB GETS ENTRY DATA", {TMAccess::Context, false, [db](TMCall& c) { return Gets(*db, c); }});
    server.Register("ZUB FINDER", {TMAccess::Context, false, [db](TMCall& c) { return Finder(*db, c); }});
}
