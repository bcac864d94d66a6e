// The byte format of requests: length-prefixed forms and the request encoders of the
// single-connection ("[PZK]") and callback ("{PZK}") formats.
#include "WsockcRequest.h"

#include "TrpcbError.h"

#include "Exceptions.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace orvel {

namespace {

const char EndByte = '\x04';
const std::string EmptyValueMark(1, '\x01');

size_t DecimalDigits(size_t n) {
    size_t digits = 1;
    while (n >= 10) {
        n /= 10;
        ++digits;
    }
    return digits;
}

// The decimal text of n, left-padded with "0" to width digits (longer texts are kept whole).
void AppendPadded(std::string& out, size_t n, size_t width) {
    char digits[24];
    char* end = digits + sizeof digits;
    char* p = end;
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    const size_t count = static_cast<size_t>(end - p);
    if (count < width) out.append(width - count, '0');
    out.append(p, count);
}

// Makes room for extra more bytes without giving up the doubling growth of the text.
void Reserve(std::string& out, size_t extra) {
    const size_t needed = out.size() + extra;
    if (needed > out.capacity()) out.reserve(std::max(needed, 2 * out.capacity()));
}

// A list that holds an empty subscript cannot be sent: the server reads the entries up to the
// first empty subscript, so every entry from there on would be lost without a word. Refused
// before anything is encoded.
void CheckSubscripts(const TMult& mult) {
    for (size_t i = 0; i < mult.EntryCount(); ++i)
        if (mult.SubscriptAt(i).empty())
            throw Exception("In generation of message to server, a list parameter has an entry with an empty "
                            "subscript (entry " + std::to_string(i + 1) + " of " + std::to_string(mult.EntryCount()) +
                            "); the server would lose it and every entry after it");
}

// The bytes that the entries of mult take when each field has a length of digits digits
// (empty values count as the one byte that replaces them), with between bytes between two
// entries.
size_t EntriesSize(const TMult& mult, size_t digits, size_t between) {
    size_t total = 0;
    for (size_t i = 0; i < mult.EntryCount(); ++i) {
        const size_t subscript = mult.SubscriptAt(i).size();
        const size_t value = mult.ValueAt(i).size();
        total += between + 2 * digits + subscript + (value ? value : 1);
    }
    return total;
}

// A length of size that does not fit width decimal digits raises the error of the packing form
// named form. StrPack keeps the check too: a length that does not fit its digits would make the
// server read the wrong number of bytes, so it is refused instead of cut to its last digits.
void CheckLength(size_t size, int width, const char* form) {
    const size_t digits = DecimalDigits(size);
    if (width < 0 || digits > static_cast<size_t>(width))
        throw Exception(std::string("In generation of message to server, call to ") + form +
                        " where Length of string of " + std::to_string(digits) +
                        " chars exceeds number of chars for output length (" + std::to_string(width) + ")");
}

// The length of head + str in width decimal digits, then head and str.
void AppendLengthPacked(std::string& out, std::string_view str, int width, const char* form,
                        std::string_view head = {}) {
    CheckLength(head.size() + str.size(), width, form);
    AppendPadded(out, head.size() + str.size(), static_cast<size_t>(width));
    out += head;
    out += str;
}

void AppendLPack(std::string& out, const std::string& str, int nDigits) { AppendLengthPacked(out, str, nDigits, "LPack"); }

void AppendStrPack(std::string& out, const std::string& n, int p) { AppendLengthPacked(out, n, p, "StrPack"); }

// One length byte, then str; a length above 255 raises the error of the form named form.
void AppendBytePacked(std::string& out, const std::string& str, const char* form) {
    if (str.size() > 255)
        throw Exception(std::string("In generation of message to server, call to ") + form +
                        " with Length of string of " + std::to_string(str.size()) + " chars which exceeds max of 255 chars");
    out += static_cast<char>(static_cast<unsigned char>(str.size()));
    out += str;
}

// The callback format's five-digit size field. A request whose size does not fit five digits
// is refused: cut to its last digits it would make the server read a wrong request.
std::string SizeField(size_t size) {
    if (size > kMaxCallbackRequestSize)
        throw Exception("In generation of message to server, the callback request of " + std::to_string(size) +
                        " bytes exceeds the limit of " + std::to_string(kMaxCallbackRequestSize) +
                        " bytes that its five-digit size field can carry");
    const std::string text = "00000" + std::to_string(size);
    return text.substr(text.size() - 5);
}

}  // namespace

// ------------------------------------------------------------------ length-prefixed forms

std::string LPack(const std::string& str, int nDigits) {
    std::string out;
    out.reserve(str.size() + static_cast<size_t>(std::max(nDigits, 0)));
    AppendLPack(out, str, nDigits);
    return out;
}

std::string SPack(const std::string& str) {
    std::string out;
    AppendBytePacked(out, str, "SPack");
    return out;
}

std::string TPZKRequestEncoder::StrPack(const std::string& n, int p) const {
    std::string out;
    out.reserve(n.size() + static_cast<size_t>(std::max(p, 0)));
    AppendStrPack(out, n, p);
    return out;
}

std::string TPZKRequestEncoder::VarPack(const std::string& n) const {
    std::string out = "|";
    AppendBytePacked(out, n.empty() ? std::string("0") : n, "VarPack");
    return out;
}

std::string TPZKRequestEncoder::BuildHdr(const std::string& wkid, const std::string& winh, const std::string& prch,
                                         const std::string& wish) const {
    return StrPack(wkid + ";" + winh + ";" + prch + ";" + wish + ";", 3);
}

std::string TPZKRequestEncoder::BuildApi(const std::string& n, const std::string& p, int f) const {
    std::string call = IntToStr(f) + n + "^";
    AppendStrPack(call, p, 5);
    return StrPack(call, 5);
}

// ------------------------------------------------------------------ single-connection format

// The entries of a list or global parameter in insertion order: LPack(subscript) LPack(value),
// "t" between two entries; "000" when there is none.
void TPZKRequestEncoder::AppendListEntries(std::string& out, TMult& mult) const {
    CheckSubscripts(mult);
    Reserve(out, EntriesSize(mult, static_cast<size_t>(FCountWidth), 1) + static_cast<size_t>(FCountWidth));
    bool any = false;
    for (size_t i = 0; i < mult.EntryCount(); ++i) {
        const std::string& subscript = mult.SubscriptAt(i);
        if (mult.ValueAt(i).empty()) mult.SetValueAt(i, EmptyValueMark);
        if (any) out += 't';
        AppendLPack(out, subscript, FCountWidth);
        AppendLPack(out, mult.ValueAt(i), FCountWidth);
        any = true;
    }
    if (!any) AppendLPack(out, std::string(), FCountWidth);
}

std::string TPZKRequestEncoder::BuildPar(const std::string& api, const std::string& rpcVer, TParams* parameters) {
    // The whole request is reserved at once: a parameter (encoded codes among them) is written
    // into its final block, never into one that growth would free with its bytes in it.
    const int count = parameters ? parameters->GetCount() : 0;
    size_t size = 32 + rpcVer.size() + api.size();
    for (int i = 0; i < count; ++i) {
        const TParamRecord* param = parameters->Slot(i);
        if (!param) continue;
        const size_t width = static_cast<size_t>(std::max(FCountWidth, 0));
        if (param->PType == list || param->PType == global)
            size += 2 + EntriesSize(param->Mult(), width, 1) + width;
        else
            size += 2 + width + param->Value.size();
    }
    std::string request;
    request.reserve(size);
    request += "[PZK]11" + std::to_string(FCountWidth) + "02";
    request += SPack(rpcVer);
    request += SPack(api);
    request += '5';  // the parameter part
    bool anyItem = false;
    for (int i = 0; i < count; ++i) {
        TParamRecord& param = (*parameters)[i];
        const TParamType type = param.PType;
        if (type == undefined) continue;
        if (IsBackwardsCompatible && (type == global || type == empty || type == stream)) {
            const char* name = type == global ? "global" : type == empty ? "empty" : "stream";
            throw EBrokerError(std::string("Use of ") + name +
                                   " parameter type requires setting the TZUZIrezav IsBackwardsCompatible property to FALSE",
                               "", 0, "");
        }
        switch (type) {
        case literal:
        case reference:
        case stream:
            request += type == literal ? '0' : type == reference ? '1' : '5';
            AppendLPack(request, param.Value, FCountWidth);
            request += 'f';
            break;
        case list:
        case global:
            request += type == list ? '2' : '3';
            AppendListEntries(request, param.Mult());
            request += 'f';
            break;
        case empty:
            request += "4f";
            break;
        case undefined:
            break;
        }
        anyItem = true;
    }
    if (!anyItem) request += "4f";
    request += EndByte;
    return request;
}

std::string TPZKRequestEncoder::BuildConnectRequest(const std::string& clientAddress,
                                                    const std::string& clientHostName) const {
    std::string request = "[PZK]10" + std::to_string(FCountWidth) + "04";
    request += SPack("TCPConnect");
    request += '5';
    for (const std::string& value : {clientAddress, std::string("0"), clientHostName}) {
        request += '0';
        AppendLPack(request, value, FCountWidth);
        request += 'f';
    }
    request += EndByte;
    return request;
}

std::string TPZKRequestEncoder::BuildCloseRequest() const {
    return "[PZK]10" + std::to_string(FCountWidth) + "04" + SPack("#BYE#") + EndByte;
}

// ------------------------------------------------------------------ callback format

// The entries of a list parameter: StrPack(subscript, 3) StrPack(value, 3) each, then "000".
void TPZKRequestEncoder::AppendCallbackListEntries(std::string& out, TMult& mult) const {
    Reserve(out, EntriesSize(mult, 3, 0) + 3);
    for (size_t i = 0; i < mult.EntryCount(); ++i) {
        const std::string& subscript = mult.SubscriptAt(i);
        if (mult.ValueAt(i).empty()) mult.SetValueAt(i, EmptyValueMark);
        AppendStrPack(out, subscript, 3);
        AppendStrPack(out, mult.ValueAt(i), 3);
    }
    out += "000";
}

std::string TPZKRequestEncoder::BuildPar1(const std::string& api, const std::string& rpcVer, TParams* parameters) {
    // The sizes first, then the request in one block reserved at once: a parameter (encoded
    // codes among them) is written into its final block, never into one that is freed with its
    // bytes in it. The length checks run in the order of the packing forms.
    std::vector<TParamRecord*> items;  // the parameters sent, in parameter order
    std::vector<TParamRecord*> lists;  // the list parameters, in parameter order
    size_t itemsSize = 0, entriesSize = 0;
    const int count = parameters ? parameters->GetCount() : 0;
    for (int i = 0; i < count; ++i) {
        TParamRecord& param = (*parameters)[i];
        switch (param.PType) {
        case list:
            CheckSubscripts(param.Mult());
            param.Value = ".x";
            lists.push_back(&param);
            entriesSize += EntriesSize(param.Mult(), 3, 0) + 3;
            [[fallthrough]];
        case literal:
        case reference:
            CheckLength(1 + param.Value.size(), 3, "StrPack");
            itemsSize += 4 + param.Value.size();
            items.push_back(&param);
            break;
        case global:
        case empty:
        case stream:
        case undefined:
            break;
        }
    }
    const std::string head = IntToStr(lists.empty() ? 0 : 1) + api + "^";
    CheckLength(itemsSize, 5, "StrPack");
    const size_t callSize = head.size() + 5 + itemsSize;
    CheckLength(callSize, 5, "StrPack");
    const std::string header = BuildHdr("PZK", "", "", "");
    const size_t packedSize = header.size() + 5 + callSize;
    CheckLength(packedSize, 5, "StrPack");
    const std::string version = VarPack(rpcVer);

    std::string request;
    request.reserve(10 + version.size() + 5 + packedSize + entriesSize);
    request += "{PZK}00000";
    request += version;
    AppendPadded(request, packedSize, 5);
    request += header;
    AppendPadded(request, callSize, 5);
    request += head;
    AppendPadded(request, itemsSize, 5);
    for (const TParamRecord* param : items)
        AppendLengthPacked(request, param->Value, 3, "StrPack",
                           param->PType == literal ? "0" : param->PType == reference ? "1" : "2");
    // The size field counts everything after it, so it is written once the list entries are in.
    for (TParamRecord* param : lists) AppendCallbackListEntries(request, param->Mult());
    request.replace(5, 5, SizeField(request.size() - 10));
    return request;
}

std::string TPZKRequestEncoder::BuildCallbackConnectRequest(const std::string& clientAddress, int listeningPort,
                                                            const std::string& clientHostName) const {
    const std::string x = "TCPconnect^" + clientAddress + "^" + std::to_string(listeningPort) + "^" + clientHostName + "^";
    return "{PZK}" + SizeField(x.size() + 7 + 5) + VarPack("1.108") + StrPack(x, 5);
}

std::string TPZKRequestEncoder::BuildCallbackCloseRequest() const {
    return "{PZK}" + StrPack(StrPack("#BYE#", 5), 5);
}

}  // namespace orvel

